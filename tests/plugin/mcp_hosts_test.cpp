/*
 * Checks the hosts that keep the memory server as one entry under mcpServers in a JSON settings
 * file, along with the registry that finds detectors and writers by platform name. Plan inspects
 * the settings file, Commit refuses to go on if the file changed since then, and otherwise backs
 * it up and merges the entry in. Remove takes out that entry and leaves the other settings. Tests
 * open their own Sandbox for home folder, environment and system name, and steps within a test
 * depend on the files left by earlier steps.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "codec/json.h"
#include "plugin/hosts/claude_desktop.h"
#include "plugin/hosts/workbuddy.h"
#include "plugin/registry.h"
#include "plugin/toolkit/host_json.h"
#include "plugin_test_util.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using nuvemo::testing::Holds;
using testutil::cliErr;
using testutil::opOf;
using testutil::Sandbox;

// entryJSON repeats these three values as literal text, so a change here needs the same change
// there.
const WriteParams kParams{"agt_42", "nvt_abcdef123456", "https://api.test"};

// Builds the exact text expected for the written entry, with sorted keys and the indentation of an
// entry two levels deep. The args text is pasted in as it is, so it must already carry its own
// indentation.
std::string entryJSON(const std::string& command, const std::string& args) {
  return "\"nuvemo-memory\": {\n      \"args\": " + args + ",\n      \"command\": \"" + command +
         "\",\n      \"env\": {\n        \"NUVEMO_AGENT_ID\": \"agt_42\",\n        \"NUVEMO_AGENT_TOKEN\": "
         "\"nvt_abcdef123456\",\n        \"NUVEMO_API_BASE\": \"https://api.test\"\n      }\n    }";
}

// The items are indented by eight spaces and the closing bracket by six to fit inside entryJSON.
// The same list on its own is indented by two, as the MemoryEntry test shows.
const std::string kNpxArgs = "[\n        \"-y\",\n        \"@nuvemo/memory-mcp@latest\"\n      ]";

TEST(ClaudeDesktopPath, PerSystemRules) {
  Sandbox sb;
  struct Case {
    const char* goos;
    std::optional<std::string> appData;
    std::string want;
  };
  // Windows follows APPDATA when it is set, so Roam gives Roam/Claude, and falls back to
  // AppData/Roaming under the home folder when it is not. A system without a rule of its own, such
  // as freebsd, gets the same path as linux.
  const Case cases[] = {
      {"darwin", std::nullopt, "Library/Application Support/Claude/claude_desktop_config.json"},
      {"windows", sb.path("Roam"), "Roam/Claude/claude_desktop_config.json"},
      {"windows", std::nullopt, "AppData/Roaming/Claude/claude_desktop_config.json"},
      {"linux", std::nullopt, ".config/claude-desktop/claude_desktop_config.json"},
      {"freebsd", std::nullopt, ".config/claude-desktop/claude_desktop_config.json"},
  };
  for (const auto& c : cases) {
    sb.setGOOS(c.goos);
    // Passing nullopt also clears the value left by the previous case, without which the second
    // windows row would still see Roam.
    sb.env.set("APPDATA", c.appData);
    EXPECT_THAT(claudeDesktopConfigPath(), Holds(sb.path(c.want))) << c.goos;
  }
  for (const char* goos : {"darwin", "windows", "linux"}) {
    sb.setGOOS(goos);
    // The override names the folder, and the file name is still appended. It wins over the rule of
    // each system tried here.
    sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", "/tmp/x");
    EXPECT_THAT(claudeDesktopConfigPath(), Holds("/tmp/x/claude_desktop_config.json")) << goos;
    sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", std::nullopt);
  }
}

TEST(ClaudeDesktop, DetectPlanCommitRemove) {
  Sandbox sb;
  sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", sb.path("Claude"));
  claudeDesktopDetector det;
  auto before = det.Detect(kCtx);
  ASSERT_FALSE(before.err);
  EXPECT_FALSE(before.detection->installed) << "no settings directory yet";

  std::string path = sb.path("Claude/claude_desktop_config.json");
  // The foreign server and the theme key are there to show that Commit merges into the document
  // instead of replacing it.
  writeFile(path, R"({"theme":"dark","mcpServers":{"other":{"command":"x"}}})", 0644);
  auto found = det.Detect(kCtx);
  ASSERT_TRUE(found.detection->installed);
  EXPECT_TRUE(found.detection->configExists);
  EXPECT_FALSE(found.detection->hasNuvemoEntry);
  EXPECT_EQ(found.detection->configPath, path);

  auto w = newClaudeDesktopWriter();
  auto plan = w->Plan(kCtx, path);
  ASSERT_TRUE(plan) << plan.error().text();
  // The file exists, so nothing is created, and it has no Nuvemo entry yet, so nothing is
  // replaced. The two flags answer separate questions.
  EXPECT_FALSE(plan->WillCreate);
  EXPECT_FALSE(plan->WillReplace);
  EXPECT_EQ(plan->BackupPath, path + "-bak");
  EXPECT_NE(plan->SnapshotModTime, 0);
  // Plan is not given the write parameters, so the preview can only show a placeholder where the
  // token will go.
  EXPECT_EQ(plan->PreviewEntry->find("env")->getString("NUVEMO_AGENT_TOKEN"), "nvt_<assigned-on-commit>");
  EXPECT_FALSE(fs::exists(path + "-bak")) << "planning writes nothing";

  auto res = w->Commit(kCtx, &*plan, kParams);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_TRUE(res->WroteNewEntry);
  EXPECT_TRUE(res->NextSteps.empty());
  EXPECT_EQ(readFile(path + "-bak"), R"({"theme":"dark","mcpServers":{"other":{"command":"x"}}})");
  // The file began as 0644 and is narrowed to the owner because it now contains the token.
  EXPECT_EQ(fileMode(path), 0600);
  // The output is sorted and indented afresh: theme came first in the input and ends up after
  // mcpServers.
  EXPECT_EQ(readFile(path), "{\n  \"mcpServers\": {\n    " + entryJSON("npx", kNpxArgs) +
                                ",\n    \"other\": {\n      \"command\": \"x\"\n    }\n  },\n  \"theme\": \"dark\"\n}");
  EXPECT_TRUE(det.Detect(kCtx).detection->hasNuvemoEntry);

  // Planning again on the written file finds the entry, so this Commit reports a replacement and
  // not a new entry.
  auto again = w->Plan(kCtx, path);
  ASSERT_TRUE(again->WillReplace);
  EXPECT_FALSE(w->Commit(kCtx, &*again, kParams)->WroteNewEntry);

  // The mode is moved away from the 0600 that Commit set, so the check after removal can tell
  // preserved bits from freshly applied ones.
  chmod(path.c_str(), 0640);
  auto removed = w->Remove(kCtx, path);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->Removed);
  EXPECT_EQ(fileMode(path), 0640) << "removal keeps the file's bits";
  EXPECT_EQ(
      readFile(path),
      "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    }\n  },\n  \"theme\": \"dark\"\n}");
  EXPECT_FALSE(w->Remove(kCtx, path)->Removed);
}

TEST(ClaudeDesktop, ShapesOfTheSettingsFile) {
  Sandbox sb;
  auto w = newClaudeDesktopWriter();
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::string wantType;  // "" = the install succeeds
    std::string wantMessagePart;
  };
  // A missing or empty file, a null document and null servers all count as having no settings yet.
  // A value of another type, such as a string under mcpServers or an array at the top, is refused,
  // since merging would mean throwing the user's data away.
  const Case cases[] = {
      {"missing file", std::nullopt, "", ""},
      {"empty file", "", "", ""},
      {"null document", "null", "", ""},
      {"null servers", R"({"mcpServers":null})", "", ""},
      {"string servers", R"({"mcpServers":"oops"})", "invalid_args",
       "has a shape collision under mcp.*: config has mcpServers with type string; expected an object"},
      {"array document", "[]", "io", "parse-json failed on "},
      {"not json", "{\"a\":", "io", "parse-json failed on "},
  };
  for (const auto& c : cases) {
    std::string path = sb.path(std::string(c.name) + "/claude_desktop_config.json");
    // The missing-file case skips this write, so its folder does not exist either until Plan
    // creates it.
    if (c.content) writeFile(path, *c.content);
    auto plan = w->Plan(kCtx, path);
    if (!c.wantType.empty()) {
      ASSERT_FALSE(plan) << c.name;
      EXPECT_EQ(cliErr(plan.error()).type, c.wantType) << c.name;
      EXPECT_NE(cliErr(plan.error()).message.find(c.wantMessagePart), std::string::npos)
          << cliErr(plan.error()).message;
      // A refused plan must leave the user's file byte for byte as it was, even when it cannot be
      // parsed.
      EXPECT_EQ(readFile(path), *c.content) << c.name;
      continue;
    }
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().text();
    ASSERT_TRUE(w->Commit(kCtx, &*plan, kParams)) << c.name;
    auto doc = codec::parseJSON(readFile(path));
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(doc->find("mcpServers")->find("nuvemo-memory")->find("env")->getString("NUVEMO_AGENT_ID"), "agt_42")
        << c.name;
  }
  EXPECT_EQ(cliErr(w->Plan(kCtx, "").error()).message, "configPath is required");
  // A null plan is a caller's mistake and comes back as an internal error, not as a crash.
  EXPECT_EQ(cliErr(w->Commit(kCtx, nullptr, kParams).error()).type, "internal");
}

TEST(ClaudeDesktop, CommitRefusesConcurrentChanges) {
  Sandbox sb;
  auto w = newClaudeDesktopWriter();
  std::string path = sb.path("cd/claude_desktop_config.json");
  writeFile(path, "{}");
  auto plan = w->Plan(kCtx, path);
  ASSERT_TRUE(plan);
  // The edit falls between Plan and Commit. Writing from the old plan would lose it, so Commit
  // must stop and leave this text in place.
  writeFile(path, R"({"edited":true})");
  auto edited = w->Commit(kCtx, &*plan, kParams);
  ASSERT_FALSE(edited);
  EXPECT_EQ(opOf(edited.error()), "concurrent-edit");
  EXPECT_EQ(readFile(path), R"({"edited":true})");
  EXPECT_FALSE(fs::exists(path + "-bak")) << "the check comes before the backup";

  std::string fresh = sb.path("new/claude_desktop_config.json");
  auto createPlan = w->Plan(kCtx, fresh);
  ASSERT_TRUE(createPlan);
  EXPECT_TRUE(createPlan->WillCreate);
  // Unlike the settings file, the parent folder is already made by Plan.
  EXPECT_TRUE(fs::is_directory(sb.path("new")));
  // The plan expected to create this file. Its sudden appearance is reported under an operation
  // name of its own, apart from an edit to a file that was known.
  writeFile(fresh, "{}");
  EXPECT_EQ(opOf(w->Commit(kCtx, &*createPlan, kParams).error()), "concurrent-create");

  writeFile(sb.path("blocker"), "a file where a directory should be");
  // The parent path is a regular file, so no folder can be made there, and the failure already
  // shows up in Plan.
  EXPECT_EQ(opOf(w->Plan(kCtx, sb.path("blocker/claude_desktop_config.json")).error()), "mkdir-parent");
}

TEST(ClaudeDesktop, FollowsLinkedSettingsAndKeepsTheLink) {
  Sandbox sb;
  auto w = newClaudeDesktopWriter();
  // A dotfiles checkout holds the real file; the host's folder holds a chain of links to it.
  std::string real = sb.path("dotfiles/claude/settings.json");
  writeFile(real, R"({"theme":"dark"})", 0644);
  fs::create_directories(sb.path("Claude"));
  // The relative target is resolved from the Claude folder. The full chain is
  // claude_desktop_config.json to hop.json to the real settings.json in dotfiles.
  fs::create_symlink("../dotfiles/claude/settings.json", sb.path("Claude/hop.json"));
  std::string link = sb.path("Claude/claude_desktop_config.json");
  fs::create_symlink("hop.json", link);

  auto plan = w->Plan(kCtx, link);
  ASSERT_TRUE(plan) << plan.error().text();
  // The plan keeps the link path the caller gave, while the backup is placed beside the real file
  // at the end of the chain.
  EXPECT_EQ(plan->ConfigPath, link);
  EXPECT_EQ(plan->BackupPath, real + "-bak");
  auto res = w->Commit(kCtx, &*plan, kParams);
  ASSERT_TRUE(res) << res.error().text();
  // Renaming a new file over the link path would turn the link into a plain file and cut it off
  // from the dotfiles, so both hops must survive.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(sb.path("Claude/hop.json")));
  EXPECT_EQ(readFile(real + "-bak"), R"({"theme":"dark"})");
  EXPECT_EQ(fileMode(real), 0600);
  auto doc = codec::parseJSON(readFile(link));
  ASSERT_TRUE(doc) << readFile(link);
  EXPECT_EQ(doc->find("mcpServers")->find("nuvemo-memory")->find("env")->getString("NUVEMO_AGENT_TOKEN"),
            "nvt_abcdef123456");
  for (const auto& e : fs::directory_iterator(sb.path("Claude"))) {
    EXPECT_TRUE(e.is_symlink()) << "nothing written beside the link: " << e.path();
  }
  auto removed = w->Remove(kCtx, link);
  ASSERT_TRUE(removed && removed->Removed);
  EXPECT_TRUE(fs::is_symlink(link));
  auto left = codec::parseJSON(readFile(real));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->getString("theme"), "dark");
  // Either outcome is accepted here: the servers object may be gone altogether or remain without
  // the Nuvemo entry.
  const codec::Value* servers = left->find("mcpServers");
  EXPECT_TRUE(servers == nullptr || servers->find("nuvemo-memory") == nullptr) << readFile(real);

  // Links that lead nowhere usable are refused before anything is written.
  ASSERT_EQ(::mkfifo(sb.path("dotfiles/fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string target;
    std::string messagePart;
  } cases[] = {
      {"dangling", sb.path("dotfiles/missing.json"),
       "is a symbolic link that cannot be followed: no such file or directory"},
      {"to a pipe", sb.path("dotfiles/fifo"), "which is not a regular file"},
      {"to a folder", sb.path("dotfiles/claude"), "which is not a regular file"},
  };
  for (const auto& c : cases) {
    std::string bad = sb.path(std::string("bad/") + c.name + "/claude_desktop_config.json");
    fs::create_directories(fs::path(bad).parent_path());
    fs::create_symlink(c.target, bad);
    // A dangling link is an error although a plainly missing file is not. For the pipe, the type
    // has to be checked before opening, since an ordinary open for reading would wait for a writer
    // and hang.
    auto refused = w->Plan(kCtx, bad);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(opOf(refused.error()), "symlink") << c.name;
    EXPECT_NE(cliErr(refused.error()).message.find(c.messagePart), std::string::npos)
        << cliErr(refused.error()).message;
    EXPECT_TRUE(fs::is_symlink(bad)) << c.name;
  }
}

TEST(MemoryEntry, PrivateRuntimeOrNpx) {
  Sandbox sb;
  EXPECT_EQ(hostJSON(buildEntry("u", "a", "t").asObject().at("args")),
            "[\n  \"-y\",\n  \"@nuvemo/memory-mcp@latest\"\n]");
  EXPECT_EQ(buildEntry("u", "a", "t").getString("command"), "npx");
  sb.setGOOS("windows");
  EXPECT_EQ(buildEntry("u", "a", "t").getString("command"), "npx.cmd");

  // The system name is still windows at this point, so the private runtime is shown to win over
  // npx.cmd as well. The command becomes its full path, and the single argument mcp replaces the
  // npx package arguments.
  std::string runtime = sb.path(".nuvemo/bin/nuvemo-runtime");
  writeFile(runtime, "#!/bin/sh\n", 0755);
  auto entry = buildEntry("u", "a", "t");
  EXPECT_EQ(entry.getString("command"), runtime);
  EXPECT_EQ(entry.asObject().at("args"), codec::Value::strings({"mcp"}));
}

// Tries the signs of an installation one at a time, undoing each before the next so that a
// positive answer has a single cause.
TEST(WorkBuddy, PresenceRules) {
  Sandbox sb;
  // This path is a global that outlives the test, so it is restored on the last line. The checks
  // in between use EXPECT, because a failing ASSERT would return early and leave the sandbox path
  // behind.
  std::string saved = workBuddySystemAppPath;
  workBuddySystemAppPath = sb.path("System/WorkBuddy.app");
  std::string dir = sb.path(".workbuddy");
  EXPECT_FALSE(workBuddyInstalled(dir));

  fs::create_directories(workBuddySystemAppPath);
  sb.setGOOS("linux");
  EXPECT_FALSE(workBuddyInstalled(dir)) << "the application folder counts on macOS only";
  sb.setGOOS("darwin");
  EXPECT_TRUE(workBuddyInstalled(dir));
  fs::remove_all(workBuddySystemAppPath);

  fs::create_directories(sb.path("Applications/WorkBuddy.app"));
  EXPECT_TRUE(workBuddyInstalled(dir));
  fs::remove_all(sb.path("Applications"));

  // Setting the override to a path that does not exist is not enough; the folder itself has to be
  // there.
  sb.env.set("NUVCLI_WORKBUDDY_APP_PATH", sb.path("wb-app"));
  EXPECT_FALSE(workBuddyInstalled(dir));
  fs::create_directories(sb.path("wb-app"));
  EXPECT_TRUE(workBuddyInstalled(dir));
  sb.env.set("NUVCLI_WORKBUDDY_APP_PATH", std::nullopt);

  writeFile(sb.path("bin/workbuddy"), "#!/bin/sh\n", 0755);
  sb.env.set("PATH", sb.path("bin"));
  EXPECT_TRUE(workBuddyInstalled(dir));
  // The folder with the sandbox executable is taken off PATH again, so the settings folder is the
  // sign tested next.
  sb.env.set("PATH", "/usr/bin:/bin");

  fs::create_directories(dir);
  EXPECT_TRUE(workBuddyInstalled(dir));
  workBuddySystemAppPath = saved;
}

TEST(WorkBuddy, InstallCarriesTrustStep) {
  Sandbox sb;
  sb.env.set("NUVCLI_WORKBUDDY_CONFIG_DIR", sb.path("wb"));
  workBuddyDetector det;
  auto d = det.Detect(kCtx);
  ASSERT_FALSE(d.err);
  EXPECT_EQ(d.detection->configPath, sb.path("wb/mcp.json"));
  auto w = newWorkBuddyWriter();
  auto plan = w->Plan(kCtx, d.detection->configPath);
  ASSERT_TRUE(plan);
  auto res = w->Commit(kCtx, &*plan, kParams);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->platform, "workbuddy");
  // There was no settings file before, so there is nothing to back up.
  EXPECT_EQ(res->BackupPath, "");
  // This host needs the user to act after the install, whereas the Claude Desktop result carries
  // no next steps.
  EXPECT_EQ(res->NextSteps, std::vector<std::string>{kWorkBuddyTrustStep});
  EXPECT_EQ(readFile(sb.path("wb/mcp.json")), "{\n  \"mcpServers\": {\n    " + entryJSON("npx", kNpxArgs) + "\n  }\n}");
  EXPECT_TRUE(det.Detect(kCtx).detection->hasNuvemoEntry);
  auto removed = w->Remove(kCtx, sb.path("wb/mcp.json"));
  ASSERT_TRUE(removed->Removed);
  EXPECT_FALSE(fs::exists(sb.path("wb/mcp.json"))) << "a settings file the install created goes again";
  EXPECT_FALSE(fs::exists(sb.path("wb/mcp.json-bak")));
}

TEST(Registry, KnownPlatformsAndRecords) {
  auto reg = DefaultRegistry();
  // The whole list is compared in order, so adding, dropping or reordering a platform in the
  // registry means updating it here.
  const std::vector<Platform> want{"claude-code", "claude-desktop", "codex",    "cursor",   "devin", "dsh",
                                   "hermes",      "kimicode",       "openclaw", "opencode", "tansy", "workbuddy"};
  EXPECT_EQ(reg->SupportedPlatforms(), want);
  for (const auto& p : want) {
    ASSERT_TRUE(reg->Has(p));
    // The platform name is stored as the registry key and also reported by the detector and
    // writer, and the three must agree.
    EXPECT_EQ(reg->detector(p)->Platform(), p);
    EXPECT_EQ(reg->writer(p)->Platform(), p);
  }
  // Lookup is exact: case matters, a shortened name is not matched, and an empty name is unknown.
  for (const char* p : {"claude", "Codex", "CLAUDE-DESKTOP", ""}) EXPECT_FALSE(reg->Has(p)) << p;
  EXPECT_EQ(displayNameOf("opencode"), "opencode");
  EXPECT_EQ(displayNameOf("dsh"), "DeepSeek Harness");

  // The JSON has no configPath key for this record, while the three flags are written out even
  // when false.
  Detection d{"workbuddy", "WorkBuddy", false, "", false, false};
  EXPECT_EQ(
      codec::writeJSON(toValue(d)),
      R"({"platform":"workbuddy","displayName":"WorkBuddy","installed":false,"configExists":false,"hasNuvemoEntry":false})");
}

}  // namespace
}  // namespace nuvemo::plugin
