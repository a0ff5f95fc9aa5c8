// OpenCode and OpenClaw: integrations that live in one JSON settings file each.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "plugin/agenttoken/resolve.h"
#include "plugin/hosts/openclaw.h"
#include "plugin/hosts/opencode.h"
#include "plugin_test_util.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using nuvemo::testing::Holds;
using testutil::cliErr;
using testutil::opOf;
using testutil::Sandbox;

// Calls the OpenCode and OpenClaw writers directly on files in a sandbox and compares the results
// as exact bytes or as compact JSON. Plan reads the file, refuses shapes it can't extend and says
// whether it would create or replace; Commit then writes the entry with the real id and token, and
// Remove takes it out again. The detectors are asked before and after to show what counts as
// installed. Paths come from environment variables, so each test sets up its Sandbox first. The
// id, token and address in kParams reappear literally in the wanted texts.
const WriteParams kParams{"agt_9", "nvt_json0123456789", "https://api.test"};

// Leaves indentation out of the comparison. Where the exact bytes matter, the tests use readFile
// instead.
std::string compactFile(const std::string& path) { return codec::writeJSON(testutil::parsedFile(path)); }

// Plan and Commit in one call, for tests that don't look at the plan in between.
base::Result<WriteResult> install(Writer& w, const std::string& path) {
  return testutil::planAndCommit(w, path, kParams);
}

// The host's own variable wins over XDG_CONFIG_HOME, which wins over ~/.config. The first names
// the folder that holds the file, while the other two get an opencode/ folder added. An empty
// value counts as unset: with "" and an xdg folder, the result is xdg/opencode/opencode.json.
TEST(OpenCodePath, Rules) {
  Sandbox sb;
  struct Case {
    std::optional<std::string> override_;
    std::optional<std::string> xdg;
    std::string want;
  };
  const Case cases[] = {
      {sb.path("oc"), sb.path("xdg"), sb.path("oc/opencode.json")},
      {"", sb.path("xdg"), sb.path("xdg/opencode/opencode.json")},
      {std::nullopt, "/x", "/x/opencode/opencode.json"},
      {std::nullopt, "", sb.path(".config/opencode/opencode.json")},
      {std::nullopt, std::nullopt, sb.path(".config/opencode/opencode.json")},
  };
  // Both variables are set or cleared in each round, so no case inherits a value from the one
  // before.
  for (const auto& c : cases) {
    sb.env.set("NUVCLI_OPENCODE_CONFIG_DIR", c.override_);
    sb.env.set("XDG_CONFIG_HOME", c.xdg);
    EXPECT_THAT(opencodeConfigPath(), Holds(c.want));
  }
}

TEST(OpenCode, InstallKeepsUserSettingsReplaceAndRemove) {
  Sandbox sb;
  const std::string path = sb.path(".config/opencode/opencode.json");
  opencodeDetector det;
  EXPECT_FALSE(det.Detect(kCtx).detection->installed);
  // Holds a foreign server, a top-level key and an entry under our name that has no token. That
  // last one is present but incomplete, which is what the detector and the plan are tested on.
  const std::string user =
      R"({"$schema":"https://opencode.ai/config.json","mcp":{"search":{"type":"remote","url":"https://s.test"},)"
      R"("nuvemo-memory":{"type":"local","command":["old"]}},"theme":"tokyonight"})";
  writeFile(path, user, 0644);
  auto d = det.Detect(kCtx);
  ASSERT_FALSE(d.err);
  EXPECT_TRUE(d.detection->installed);
  EXPECT_TRUE(d.detection->configExists);
  EXPECT_FALSE(d.detection->hasNuvemoEntry) << "an entry without a token does not count";

  auto w = newOpenCodeWriter();
  auto plan = w->Plan(kCtx, path);
  ASSERT_TRUE(plan) << plan.error().text();
  // For the same reason the plan doesn't call this a replacement, and the commit reports a new
  // entry, although the key already exists and its old command is overwritten.
  EXPECT_FALSE(plan->WillReplace);
  // The agent id isn't known until the commit, so the preview shows a placeholder.
  EXPECT_EQ(plan->PreviewEntry->find("environment")->getString("NUVEMO_AGENT_ID"), "agt_<assigned-on-commit>");
  auto res = w->Commit(kCtx, &*plan, kParams);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_TRUE(res->WroteNewEntry);
  EXPECT_EQ(readFile(path + "-bak"), user);
  // The file was created with 0644 but now contains a token, so the commit narrows it to the
  // owner.
  EXPECT_EQ(fileMode(path), 0600);
  // Fixes the exact layout: two-space indentation, sorted keys and no newline at the end. The old
  // ["old"] command is gone because the entry is replaced as a whole, not merged.
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"$schema\": \"https://opencode.ai/config.json\",\n"
            "  \"mcp\": {\n"
            "    \"nuvemo-memory\": {\n"
            "      \"command\": [\n        \"npx\",\n        \"-y\",\n        \"@nuvemo/memory-mcp@latest\"\n      ],\n"
            "      \"enabled\": true,\n"
            "      \"environment\": {\n"
            "        \"NUVEMO_AGENT_ID\": \"agt_9\",\n"
            "        \"NUVEMO_AGENT_TOKEN\": \"nvt_json0123456789\",\n"
            "        \"NUVEMO_API_BASE\": \"https://api.test\"\n"
            "      },\n"
            "      \"type\": \"local\"\n"
            "    },\n"
            "    \"search\": {\n      \"type\": \"remote\",\n      \"url\": \"https://s.test\"\n    }\n"
            "  },\n"
            "  \"theme\": \"tokyonight\"\n"
            "}");
  EXPECT_TRUE(det.Detect(kCtx).detection->hasNuvemoEntry);

  const std::string once = readFile(path);
  // The entry now has a token, so this time the plan announces a replacement and the commit
  // reports no new entry.
  auto again = w->Plan(kCtx, path);
  ASSERT_TRUE(again->WillReplace);
  auto second = w->Commit(kCtx, &*again, kParams);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->WroteNewEntry);
  EXPECT_EQ(readFile(path), once) << "installing twice leaves the same file";

  // A mode that the commit would not choose, to show that Remove keeps the one it finds instead of
  // setting 0600.
  chmod(path.c_str(), 0640);
  auto removed = w->Remove(kCtx, path);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->Removed);
  EXPECT_EQ(fileMode(path), 0640);
  EXPECT_EQ(
      compactFile(path),
      R"({"$schema":"https://opencode.ai/config.json","mcp":{"search":{"type":"remote","url":"https://s.test"}},"theme":"tokyonight"})");
  // Remove goes by the key alone, so even a plain string under our name is dropped. Here that
  // empties mcp, which is then removed as well; above, mcp stayed because the search server was
  // still in it. The next call finds nothing and returns false without an error.
  writeFile(path, R"({"mcp":{"nuvemo-memory":"anything"}})");
  ASSERT_TRUE(w->Remove(kCtx, path)->Removed);
  EXPECT_EQ(compactFile(path), "{}") << "the emptied mcp goes too";
  EXPECT_FALSE(w->Remove(kCtx, path)->Removed);
}

TEST(OpenCode, CommandOnWindowsAndPresenceByExecutable) {
  // The sandbox pretends to run on Windows, where npx is started through its npx.cmd script.
  Sandbox sb("windows");
  EXPECT_EQ(codec::writeJSON(*buildOpenCodeEntry("u", "a", "t").find("command")),
            R"(["npx.cmd","-y","@nuvemo/memory-mcp@latest"])");
  sb.setGOOS("linux");
  // The private runtime is not used for this host.
  writeFile(sb.path(".nuvemo/bin/nuvemo-runtime"), "#!/bin/sh\n", 0755);
  EXPECT_EQ(codec::writeJSON(*buildOpenCodeEntry("u", "a", "t").find("command")),
            R"(["npx","-y","@nuvemo/memory-mcp@latest"])");
  // The executable alone is enough to count as installed, even with no settings file. PATH is cut
  // down to this folder so that an opencode on the developer's machine can't affect the result.
  writeFile(sb.path("bin/opencode"), "#!/bin/sh\n", 0755);
  sb.env.set("PATH", sb.path("bin"));
  auto d = opencodeDetector().Detect(kCtx);
  EXPECT_TRUE(d.detection->installed);
  EXPECT_FALSE(d.detection->configExists);
}

TEST(OpenClaw, NewFileGetsEveryKey) {
  Sandbox sb;
  // Names the folder that holds openclaw.json directly; no further folder is added.
  sb.env.set("OPENCLAW_CONFIG_DIR", sb.path("oc"));
  openclawDetector det;
  auto before = det.Detect(kCtx);
  EXPECT_FALSE(before.detection->installed) << "only the settings file shows an installation";
  EXPECT_EQ(before.detection->configPath, sb.path("oc/openclaw.json"));
  auto w = newOpenClawWriter();
  auto plan = w->Plan(kCtx, before.detection->configPath);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->WillCreate);
  EXPECT_EQ(
      codec::writeJSON(*plan->PreviewEntry->find("config")),
      R"({"agentId":"\u003cassigned-on-commit\u003e","agentToken":"\u003cassigned-on-commit\u003e","apiBase":"https://api.nuvemo.com",)"
      R"("flushEveryTurns":5,"flushMaxBytes":65536,"topK":5})");
  ASSERT_TRUE(w->Commit(kCtx, &*plan, kParams));
  EXPECT_EQ(fileMode(sb.path("oc/openclaw.json")), 0600);
  // With no slots to respect, memory is set to "none". MergeTable shows that a memory slot already
  // in the file is left as it is.
  EXPECT_EQ(
      compactFile(sb.path("oc/openclaw.json")),
      R"({"plugins":{"allow":["@nuvemo/openclaw"],"entries":{"@nuvemo/openclaw":{"config":{"agentId":"agt_9",)"
      R"("agentToken":"nvt_json0123456789","apiBase":"https://api.test","flushEveryTurns":5,"flushMaxBytes":65536,)"
      R"("topK":5},"enabled":true}},"slots":{"contextEngine":"@nuvemo/openclaw","memory":"none"}}})");
  auto after = det.Detect(kCtx);
  EXPECT_TRUE(after.detection->installed);
  EXPECT_TRUE(after.detection->hasNuvemoEntry);
  // The token resolver reads back what the writer wrote.
  auto token = agenttoken::Resolve("openclaw");
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, "nvt_json0123456789");
}

TEST(OpenClaw, MergeTable) {
  Sandbox sb;
  // The entry as each case must end up with it. It stands before "lossless" in the wanted text
  // because "@" sorts before letters.
  const std::string ours =
      R"("@nuvemo/openclaw":{"config":{"agentId":"agt_9","agentToken":"nvt_json0123456789",)"
      R"("apiBase":"https://api.test","flushEveryTurns":5,"flushMaxBytes":65536,"topK":5},"enabled":true})";
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The null memory slot counts as set, so it isn't turned into "none"; null containers, by
  // contrast, are filled in. In the last case topK goes from 50 back to 5, the extra key
  // disappears and enabled becomes true, yet the allow list keeps both mentions and the stray 3
  // because it already names us.
  const Case cases[] = {
      {"user plugins, slots and keys stay; another engine is replaced",
       R"({"gateway":{"port":1},"plugins":{"allow":["lossless"],"entries":{"lossless":{"enabled":true}},)"
       R"("slots":{"contextEngine":"lossless","memory":"memory-core"}}})",
       R"({"gateway":{"port":1},"plugins":{"allow":["lossless","@nuvemo/openclaw"],"entries":{)" + ours +
           R"(,"lossless":{"enabled":true}},"slots":{"contextEngine":"@nuvemo/openclaw","memory":"memory-core"}}})"},
      {"a null memory slot stays, null containers become objects",
       R"({"plugins":{"entries":null,"allow":null,"slots":{"memory":null}}})",
       R"({"plugins":{"allow":["@nuvemo/openclaw"],"entries":{)" + ours +
           R"(},"slots":{"contextEngine":"@nuvemo/openclaw","memory":null}}})"},
      {"an allow list naming us twice is not rewritten; hand-tuned values are reset",
       R"({"plugins":{"allow":["@nuvemo/openclaw",3,"@nuvemo/openclaw"],"entries":{"@nuvemo/openclaw":)"
       R"({"config":{"topK":50,"extra":1},"enabled":false}}}})",
       R"({"plugins":{"allow":["@nuvemo/openclaw",3,"@nuvemo/openclaw"],"entries":{)" + ours +
           R"(},"slots":{"contextEngine":"@nuvemo/openclaw","memory":"none"}}})"},
  };
  auto w = newOpenClawWriter();
  for (const auto& c : cases) {
    // The case's name serves as its folder, so names must be unique and may not contain a slash.
    std::string path = sb.path(std::string(c.name) + "/openclaw.json");
    writeFile(path, c.in);
    auto res = install(*w, path);
    ASSERT_TRUE(res) << c.name << ": " << res.error().text();
    EXPECT_EQ(compactFile(path), c.want) << c.name;
    // A file already carrying our entry is not copied: the backup is the user's own file.
    bool ours = c.in.find("\"entries\":{\"@nuvemo/openclaw\"") != std::string::npos;
    // The flag comes from a plain text search, which works because the inputs are written without
    // spaces and our entry comes first in entries. It is true only for the last case, where a
    // backup would be a copy of our own entry.
    EXPECT_EQ(fs::exists(path + "-bak"), !ours) << c.name;
    if (!ours) {
      EXPECT_EQ(readFile(path + "-bak"), c.in) << c.name;
    }
    std::string once = readFile(path);
    ASSERT_TRUE(install(*w, path)) << c.name;
    EXPECT_EQ(readFile(path), once) << c.name << ": installing twice leaves the same file";
  }
}

// Plan itself fails, so nothing is committed. A string in allow is refused even when it is our own
// id; it is not turned into a one-element list. Null in these places is no collision, as
// MergeTable shows.
TEST(OpenClaw, ShapeCollisionsLeaveTheFileAlone) {
  Sandbox sb;
  struct Case {
    std::string in;
    std::string cause;
  };
  const Case cases[] = {
      {R"({"plugins":"on"})", "config has plugins with type string; expected an object"},
      {R"({"plugins":{"entries":[]}})", "config has plugins.entries with type array; expected an object"},
      {R"({"plugins":{"slots":true}})", "config has plugins.slots with type bool; expected an object"},
      {R"({"plugins":{"allow":"@nuvemo/openclaw"}})", "config has plugins.allow with type string; expected an array"},
  };
  auto w = newOpenClawWriter();
  int i = 0;
  for (const auto& c : cases) {
    std::string path = sb.path("case" + std::to_string(i++) + "/openclaw.json");
    writeFile(path, c.in);
    auto plan = w->Plan(kCtx, path);
    ASSERT_FALSE(plan) << c.in;
    auto e = cliErr(plan.error());
    EXPECT_EQ(e.type, "invalid_args");
    // The message contains the full path, so the wanted text is put together for each case. Only
    // the cause at the end of the first sentence differs between them.
    EXPECT_EQ(e.message, "config at " + path + " has a shape collision under plugins.*: " + c.cause +
                             " — refuse to overwrite, please fix the config manually");
    EXPECT_EQ(e.hint,
              "Fix the config file's shape manually (a plugins.* path collides with an unexpected non-object value), "
              "then retry install");
    EXPECT_EQ(readFile(path), c.in);
    EXPECT_FALSE(fs::exists(path + "-bak"));
  }
}

TEST(OpenCode, ShapeCollisionLeavesTheFileAlone) {
  Sandbox sb;
  const std::string path = sb.path("oc/opencode.json");
  writeFile(path, R"({"mcp":["x"]})");
  auto plan = newOpenCodeWriter()->Plan(kCtx, path);
  ASSERT_FALSE(plan);
  auto e = cliErr(plan.error());
  EXPECT_EQ(e.type, "invalid_args");
  EXPECT_EQ(e.message, "config at " + path +
                           " has a shape collision under mcp: config has mcp with type array; expected an object — "
                           "refuse to overwrite, please fix the config manually");
  EXPECT_EQ(e.hint,
            "Fix the config file's shape manually (the `mcp` key exists with a non-object value), then retry install");
  EXPECT_EQ(readFile(path), R"({"mcp":["x"]})");
  // Valid JSON, but the root is an array, so there is no object in which to look for mcp. This is
  // reported as a parse failure, not as a shape collision.
  writeFile(path, "[1]");
  EXPECT_EQ(opOf(newOpenCodeWriter()->Plan(kCtx, path).error()), "parse-json");
}

TEST(OpenClaw, RemoveTable) {
  Sandbox sb;
  struct Case {
    const char* name;
    std::string in;
    bool removed;
    std::string want;  // compact JSON after
  };
  // Every mention in allow goes, and contextEngine goes only if it names us; "lossless" stays. The
  // memory slot keeps "none", and emptied lists and objects remain, unlike OpenCode's mcp.
  // Unexpected types, such as a string for allow or an array for plugins, mean there is nothing to
  // remove and are not errors.
  const Case cases[] = {
      {"full install",
       R"({"plugins":{"allow":["a","@nuvemo/openclaw","@nuvemo/openclaw"],"entries":{"@nuvemo/openclaw":{},"a":{}},)"
       R"("slots":{"contextEngine":"@nuvemo/openclaw","memory":"none"}}})",
       true, R"({"plugins":{"allow":["a"],"entries":{"a":{}},"slots":{"memory":"none"}}})"},
      {"only the allow list names us", R"({"plugins":{"allow":["@nuvemo/openclaw"]}})", true,
       R"({"plugins":{"allow":[]}})"},
      {"another engine stays",
       R"({"plugins":{"slots":{"contextEngine":"lossless"},"entries":{"@nuvemo/openclaw":{}}}})", true,
       R"({"plugins":{"entries":{},"slots":{"contextEngine":"lossless"}}})"},
      {"nothing of ours", R"({"plugins":{"allow":"x","slots":{"contextEngine":"lossless"}}})", false,
       R"({"plugins":{"allow":"x","slots":{"contextEngine":"lossless"}}})"},
      {"plugins not an object", R"({"plugins":[1]})", false, R"({"plugins":[1]})"},
  };
  auto w = newOpenClawWriter();
  for (const auto& c : cases) {
    std::string path = sb.path(std::string(c.name) + "/openclaw.json");
    // Written with 0644 so that the last check can tell a kept mode from one narrowed to 0600.
    writeFile(path, c.in, 0644);
    auto res = w->Remove(kCtx, path);
    ASSERT_TRUE(res) << c.name;
    // Removed is true even if only the allow list named us, with no entry present.
    EXPECT_EQ(res->Removed, c.removed) << c.name;
    EXPECT_EQ(compactFile(path), c.want) << c.name;
    EXPECT_FALSE(fs::exists(path + "-bak")) << c.name << ": no copy of our entry (and its token) is kept";
    EXPECT_EQ(fileMode(path), 0644) << c.name;
  }
}

}  // namespace
}  // namespace nuvemo::plugin
