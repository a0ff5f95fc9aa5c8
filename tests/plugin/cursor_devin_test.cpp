// Cursor and Devin: MCP settings, hook file and env file written through one writer.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "plugin/hosts/cursor_devin.h"
#include "plugin_test_util.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using nuvemo::testing::Holds;
using testutil::cliErr;
using testutil::opOf;
using testutil::Sandbox;

const WriteParams kParams{"agt_7", "nvt_cursor0123456789", "https://api.test"};

codec::Value parsed(const std::string& path) { return testutil::parsedFile(path); }

base::Result<WriteResult> install(Writer& w, const std::string& configPath) {
  return testutil::planAndCommit(w, configPath, kParams);
}

TEST(CursorDevinPaths, Table) {
  Sandbox sb;
  EXPECT_THAT(cursorConfigPath(), Holds(sb.path(".cursor/mcp.json")));
  EXPECT_EQ(cursorHooksPath(sb.path(".cursor/mcp.json")), sb.path(".cursor/hooks.json"));
  EXPECT_THAT(devinConfigPath(), Holds(sb.path(".config/devin/mcp_config.json")));
  EXPECT_EQ(devinLegacyConfigPaths(), std::vector<std::string>{sb.path(".codeium/windsurf/mcp_config.json")});
  EXPECT_EQ(devinHooksPath(sb.path(".config/devin/mcp_config.json")), sb.path(".codeium/windsurf/hooks.json"));
  EXPECT_EQ(devinHooksPath(sb.path(".codeium/windsurf/mcp_config.json")), sb.path(".codeium/windsurf/hooks.json"));
  EXPECT_EQ(devinHooksPath(sb.path("elsewhere/mcp_config.json")), sb.path("elsewhere/hooks.json"));

  sb.env.set("NUVCLI_CURSOR_CONFIG_DIR", sb.path("c"));
  sb.env.set("NUVCLI_DEVIN_CONFIG_DIR", sb.path("d"));
  EXPECT_THAT(cursorConfigPath(), Holds(sb.path("c/mcp.json")));
  EXPECT_THAT(devinConfigPath(), Holds(sb.path("d/mcp_config.json")));
  EXPECT_TRUE(devinLegacyConfigPaths().empty());
  EXPECT_EQ(devinHooksPath(sb.path(".config/devin/mcp_config.json")), sb.path(".config/devin/hooks.json"))
      << "with the override set, hooks sit beside the settings file";

  sb.env.set("NUVCLI_CURSOR_CONFIG_DIR", "");
  sb.env.set("NUVCLI_DEVIN_CONFIG_DIR", "");
  EXPECT_THAT(cursorConfigPath(), Holds(sb.path(".cursor/mcp.json"))) << "an empty override counts as unset";
  EXPECT_THAT(devinConfigPath(), Holds(sb.path(".config/devin/mcp_config.json")));
}

TEST(Cursor, InstallKeepsUserSettingsAndIsStable) {
  Sandbox sb;
  const std::string dir = sb.path(".cursor");
  const std::string mcp = dir + "/mcp.json";
  const std::string hooks = dir + "/hooks.json";
  const std::string env = dir + "/nuvemo.env";
  const std::string userMcp = R"({"mcpServers":{"github":{"command":"gh-mcp"}},"theme":"x&y"})";
  const std::string userHooks = R"({"version":2,"hooks":{"stop":[{"command":"./audit.sh"}]}})";
  writeFile(mcp, userMcp, 0644);
  writeFile(hooks, userHooks, 0640);

  cursorDetector det;
  auto before = det.Detect(kCtx);
  ASSERT_FALSE(before.err);
  EXPECT_TRUE(before.detection->installed) << "~/.cursor exists";
  EXPECT_FALSE(before.detection->hasNuvemoEntry);

  auto w = newCursorWriter();
  auto plan = w->Plan(kCtx, mcp);
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_EQ(plan->auxiliaryFiles.size(), 2u);
  EXPECT_EQ(plan->auxiliaryFiles[0].Path, hooks);
  EXPECT_EQ(plan->auxiliaryFiles[1].Path, env);
  EXPECT_FALSE(plan->auxiliaryFiles[1].Exists);
  auto res = w->Commit(kCtx, &*plan, kParams);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_TRUE(res->WroteNewEntry);
  EXPECT_EQ(res->BackupPath, mcp + "-bak");
  EXPECT_TRUE(res->NextSteps.empty());

  EXPECT_EQ(readFile(mcp + "-bak"), userMcp);
  EXPECT_EQ(readFile(hooks + "-bak"), userHooks);
  EXPECT_EQ(fileMode(hooks + "-bak"), 0640);
  EXPECT_EQ(fileMode(mcp), 0600);
  EXPECT_EQ(fileMode(hooks), 0640) << "the hook file holds no secret and keeps its bits";
  EXPECT_EQ(fileMode(env), 0600);
  EXPECT_EQ(readFile(env),
            "# Managed by nuvcli plugin install cursor — do not edit by hand.\n"
            "# Re-run `nuvcli plugin install cursor` to refresh the token.\n"
            "# To remove: run `nuvcli plugin uninstall cursor --yes`.\n"
            "# Host-managed registries may still require: remove the nuvemo plugin from the host.\n"
            "NUVEMO_API_BASE=https://api.test\nNUVEMO_AGENT_ID=agt_7\nNUVEMO_AGENT_TOKEN=nvt_cursor0123456789\n");
  auto m = parsed(mcp);
  EXPECT_EQ(m.find("mcpServers")->find("github")->getString("command"), "gh-mcp");
  EXPECT_EQ(m.find("mcpServers")->find("nuvemo-memory")->find("env")->getString("NUVEMO_AGENT_TOKEN"),
            "nvt_cursor0123456789");
  EXPECT_NE(readFile(mcp).find("x\\u0026y"), std::string::npos);
  const std::string hooksAfterFirst = readFile(hooks);
  EXPECT_EQ(hooksAfterFirst,
            "{\n  \"hooks\": {\n"
            "    \"postToolUse\": [\n      {\n        \"command\": \"npx -y @nuvemo/cursor@latest hook postToolUse\"\n "
            "     }\n    ],\n"
            "    \"preCompact\": [\n      {\n        \"command\": \"npx -y @nuvemo/cursor@latest hook preCompact\"\n   "
            "   }\n    ],\n"
            "    \"sessionStart\": [\n      {\n        \"command\": \"npx -y @nuvemo/cursor@latest hook "
            "sessionStart\"\n      }\n    ],\n"
            "    \"stop\": [\n      {\n        \"command\": \"./audit.sh\"\n      },\n"
            "      {\n        \"command\": \"npx -y @nuvemo/cursor@latest hook stop\"\n      }\n    ]\n"
            "  },\n  \"version\": 2\n}");
  EXPECT_TRUE(det.Detect(kCtx).detection->hasNuvemoEntry);

  // A second install rotates the token and leaves the same shape.
  const std::string mcpAfterFirst = readFile(mcp);
  auto again = w->Plan(kCtx, mcp);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->WillReplace);
  EXPECT_TRUE(again->auxiliaryFiles[1].Exists);
  auto second = w->Commit(kCtx, &*again, WriteParams{"agt_8", "nvt_rotated", "https://api.test"});
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->WroteNewEntry);
  EXPECT_EQ(readFile(hooks), hooksAfterFirst);
  EXPECT_FALSE(fs::exists(env + "-bak")) << "the old token is not kept in a copy";
  EXPECT_NE(readFile(env).find("NUVEMO_AGENT_TOKEN=nvt_rotated\n"), std::string::npos);
  EXPECT_EQ(parsed(mcp).find("mcpServers")->asObject().size(), 2u);
  EXPECT_EQ(readFile(mcp + "-bak"), userMcp) << "the backup stays the user's file from before the install";
  EXPECT_EQ(readFile(hooks + "-bak"), userHooks);

  // Removal takes out the entry, the env file and the managed hooks, nothing else.
  auto removed = w->Remove(kCtx, mcp);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(removed->Removed);
  EXPECT_FALSE(fs::exists(env));
  EXPECT_EQ(parsed(mcp).find("mcpServers")->find("nuvemo-memory"), nullptr);
  EXPECT_EQ(parsed(mcp).find("mcpServers")->find("github")->getString("command"), "gh-mcp");
  EXPECT_EQ(parsed(hooks), *codec::parseJSON(userHooks)) << "the event lists we added go again";
  EXPECT_EQ(fileMode(hooks), 0640);
  auto nothing = w->Remove(kCtx, mcp);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->Removed);
}

TEST(Cursor, FreshHomeCreatesAllThreeFiles) {
  Sandbox sb;
  auto w = newCursorWriter();
  auto res = install(*w, sb.path(".cursor/mcp.json"));
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->BackupPath, "");
  EXPECT_EQ(codec::writeJSON(*parsed(sb.path(".cursor/hooks.json")).find("version")), "1");
  EXPECT_EQ(fileMode(sb.path(".cursor/hooks.json")), 0600);
  EXPECT_TRUE(fs::exists(sb.path(".cursor/nuvemo.env")));
  for (const char* f : {"mcp.json-bak", "hooks.json-bak", "nuvemo.env-bak"})
    EXPECT_FALSE(fs::exists(sb.path(std::string(".cursor/") + f))) << f;
}

TEST(Cursor, BadInputLeavesEveryFileAsItWas) {
  Sandbox sb;
  struct Case {
    const char* name;
    std::string mcp;    // "" = absent
    std::string hooks;  // "" = absent
    std::string wantType;
    std::string wantMessage;  // a part of it
  };
  const Case cases[] = {
      {"hooks is an array", "{}", R"({"hooks":[]})", "invalid_args",
       "has an unsupported shape: hooks must be an object"},
      {"event is an object", "", R"({"hooks":{"stop":{"command":"x"}}})", "invalid_args",
       "has an unsupported shape: hooks.stop must be an array"},
      {"hook file is an array", "{}", "[]", "io", "parse-json failed on "},
      {"hook file is not JSON", "{}", "{\"hooks\":", "io", "parse-json failed on "},
      {"servers of the wrong type", R"({"mcpServers":["x"]})", "{}", "invalid_args",
       "has a shape collision under mcp.*: config has mcpServers with type array"},
      {"settings not JSON", "{,}", "", "io", "parse-json failed on "},
  };
  for (const auto& c : cases) {
    std::string dir = sb.path(c.name);
    sb.env.set("NUVCLI_CURSOR_CONFIG_DIR", dir);
    fs::create_directories(dir);
    if (!c.mcp.empty()) writeFile(dir + "/mcp.json", c.mcp);
    if (!c.hooks.empty()) writeFile(dir + "/hooks.json", c.hooks);
    auto before = fs::directory_iterator(dir);
    size_t filesBefore = std::distance(before, fs::directory_iterator());
    auto plan = newCursorWriter()->Plan(kCtx, *cursorConfigPath());
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(cliErr(plan.error()).type, c.wantType) << c.name;
    EXPECT_NE(cliErr(plan.error()).message.find(c.wantMessage), std::string::npos) << cliErr(plan.error()).message;
    if (c.wantType == "invalid_args" && c.wantMessage.find("hook") != std::string::npos) {
      EXPECT_EQ(cliErr(plan.error()).message.rfind("hook config at " + dir + "/hooks.json", 0), 0u);
      EXPECT_EQ(cliErr(plan.error()).hint, "Fix the hook config shape manually, then retry install");
    }
    if (!c.mcp.empty()) {
      EXPECT_EQ(readFile(dir + "/mcp.json"), c.mcp) << c.name;
    }
    if (!c.hooks.empty()) {
      EXPECT_EQ(readFile(dir + "/hooks.json"), c.hooks) << c.name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), static_cast<long>(filesBefore))
        << c.name << ": no backup, env or temporary file appeared";
  }
}

TEST(Cursor, CommitRefusesChangesSincePlan) {
  Sandbox sb;
  auto w = newCursorWriter();
  const std::string mcp = sb.path(".cursor/mcp.json");
  const std::string hooks = sb.path(".cursor/hooks.json");
  writeFile(mcp, "{}");
  writeFile(hooks, R"({"version":1})");

  auto plan = w->Plan(kCtx, mcp);
  ASSERT_TRUE(plan);
  writeFile(hooks, R"({"version":33})");
  auto edited = w->Commit(kCtx, &*plan, kParams);
  ASSERT_FALSE(edited);
  EXPECT_EQ(opOf(edited.error()), "concurrent-edit");
  EXPECT_EQ(cliErr(edited.error()).detail.getString("path"), hooks);
  EXPECT_EQ(readFile(mcp), "{}") << "nothing written";
  EXPECT_FALSE(fs::exists(mcp + "-bak"));

  auto plan2 = w->Plan(kCtx, mcp);
  ASSERT_TRUE(plan2);
  writeFile(sb.path(".cursor/nuvemo.env"), "NUVEMO_AGENT_TOKEN=someone-else\n");
  auto created = w->Commit(kCtx, &*plan2, kParams);
  ASSERT_FALSE(created);
  EXPECT_EQ(opOf(created.error()), "concurrent-create");
  EXPECT_EQ(readFile(sb.path(".cursor/nuvemo.env")), "NUVEMO_AGENT_TOKEN=someone-else\n");

  auto plan3 = w->Plan(kCtx, mcp);
  ASSERT_TRUE(plan3);
  fs::remove(mcp);
  EXPECT_EQ(opOf(w->Commit(kCtx, &*plan3, kParams).error()), "concurrent-remove");

  auto plan4 = w->Plan(kCtx, mcp);
  ASSERT_TRUE(plan4);
  auto bad = w->Commit(kCtx, &*plan4, WriteParams{"agt\nX=1", "nvt_x", "https://api.test"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(cliErr(bad.error()).type, "internal");
  EXPECT_NE(bad.error().text().find("NUVEMO_AGENT_ID contains illegal control characters"), std::string::npos);
  EXPECT_FALSE(fs::exists(mcp)) << "a refused env value writes nothing";
  EXPECT_EQ(cliErr(w->Commit(kCtx, nullptr, kParams).error()).type, "internal");
}

TEST(Devin, DefaultPathsSplitAcrossTwoFolders) {
  Sandbox sb;
  devinDetector det;
  auto d = det.Detect(kCtx);
  ASSERT_FALSE(d.err);
  EXPECT_FALSE(d.detection->installed);
  EXPECT_EQ(d.detection->configPath, sb.path(".config/devin/mcp_config.json"));
  writeFile(
      sb.path(".codeium/windsurf/hooks.json"),
      R"({"hooks":{"post_run_command":[{"command":"npx -y @nuvemo/windsurf@latest hook post_run_command"},{"command":"mine"}]}})");

  auto w = newDevinWriter();
  auto res = install(*w, d.detection->configPath);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->platform, "devin");
  auto mcp = parsed(sb.path(".config/devin/mcp_config.json"));
  EXPECT_EQ(mcp.find("mcpServers")->find("nuvemo-memory")->find("env")->getString("NUVEMO_AGENT_ID"), "agt_7");
  auto hooks = parsed(sb.path(".codeium/windsurf/hooks.json"));
  EXPECT_EQ(
      codec::writeJSON(*hooks.find("hooks")->find("post_run_command")),
      R"([{"command":"mine"},{"command":"npx -y @nuvemo/devin@latest hook post_run_command","show_output":false}])");
  EXPECT_NE(readFile(sb.path(".config/devin/nuvemo.env")).find("nuvcli plugin install devin —"), std::string::npos);
  EXPECT_FALSE(fs::exists(sb.path(".config/devin/hooks.json")));
  EXPECT_FALSE(fs::exists(sb.path(".codeium/windsurf/nuvemo.env")));

  // An older install in the legacy folder is cleaned as well on removal.
  writeFile(sb.path(".codeium/windsurf/mcp_config.json"),
            R"({"mcpServers":{"nuvemo-memory":{"command":"old"},"x":{}}})");
  writeFile(sb.path(".codeium/windsurf/nuvemo.env"), "NUVEMO_AGENT_TOKEN=old\n");
  auto removed = w->Remove(kCtx, sb.path(".config/devin/mcp_config.json"));
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(removed->Removed);
  EXPECT_EQ(readFile(sb.path(".codeium/windsurf/mcp_config.json")), "{\n  \"mcpServers\": {\n    \"x\": {}\n  }\n}");
  EXPECT_FALSE(fs::exists(sb.path(".codeium/windsurf/nuvemo.env")));
  EXPECT_FALSE(fs::exists(sb.path(".config/devin/nuvemo.env")));
  EXPECT_EQ(codec::writeJSON(*parsed(sb.path(".codeium/windsurf/hooks.json")).find("hooks")->find("post_run_command")),
            R"([{"command":"mine"}])");
}

TEST(Devin, LegacyFileHoldingTheEntryWins) {
  Sandbox sb;
  std::string savedApp = devinSystemAppPath;
  devinSystemAppPath = sb.path("System/Devin.app");
  writeFile(sb.path(".config/devin/mcp_config.json"), R"({"mcpServers":{}})");
  writeFile(sb.path(".codeium/windsurf/mcp_config.json"), R"({"mcpServers":{"nuvemo-memory":{"command":"old"}}})");
  devinDetector det;
  auto d = det.Detect(kCtx);
  ASSERT_FALSE(d.err);
  EXPECT_EQ(d.detection->configPath, sb.path(".codeium/windsurf/mcp_config.json"));
  EXPECT_TRUE(d.detection->configExists);
  EXPECT_TRUE(d.detection->hasNuvemoEntry);
  EXPECT_FALSE(d.detection->installed);

  auto res = install(*newDevinWriter(), d.detection->configPath);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_FALSE(res->WroteNewEntry);
  for (const char* f : {"mcp_config.json", "hooks.json", "nuvemo.env"}) {
    EXPECT_TRUE(fs::exists(sb.path(std::string(".codeium/windsurf/") + f))) << f;
  }
  EXPECT_EQ(readFile(sb.path(".config/devin/mcp_config.json")), R"({"mcpServers":{}})")
      << "the current file is left alone";

  // Presence: application bundles, the settings file or the executable.
  const std::vector<std::function<void()>> signs = {
      [&] { fs::create_directories(sb.path("Applications/Devin.app")); },
      [&] { fs::create_directories(devinSystemAppPath); },
      [&] { writeFile(sb.path(".config/devin/config.json"), "{}"); },
      [&] {
        writeFile(sb.path("bin/devin"), "#!/bin/sh\n", 0755);
        sb.env.set("PATH", sb.path("bin"));
      },
  };
  for (size_t i = 0; i < signs.size(); ++i) {
    fs::remove_all(sb.path("Applications"));
    fs::remove_all(sb.path("System"));
    fs::remove(sb.path(".config/devin/config.json"));
    sb.env.set("PATH", "/usr/bin:/bin");
    EXPECT_FALSE(det.Detect(kCtx).detection->installed) << i;
    signs[i]();
    EXPECT_TRUE(det.Detect(kCtx).detection->installed) << i;
  }

  writeFile(sb.path(".codeium/windsurf/mcp_config.json"), "not json");
  auto broken = det.Detect(kCtx);
  EXPECT_EQ(opOf(broken.err), "parse-json") << "a broken legacy file is reported";
  devinSystemAppPath = savedApp;
}

}  // namespace
}  // namespace nuvemo::plugin
