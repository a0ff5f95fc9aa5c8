#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/strings.h"
#include "codec/json.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/copy_tree.h"
#include "plugin/toolkit/env_file.h"
#include "plugin/toolkit/host_json.h"
#include "plugin/toolkit/snapshot.h"
#include "plugin/toolkit/tree_nav.h"
#include "plugin_test_util.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using nuvemo::testing::Holds;
using testutil::cliErr;
using testutil::opOf;
using testutil::Sandbox;

TEST(ReadConfig, ContentsTable) {
  Sandbox sb;
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool ok;
    bool exists;
    bool hasTree;
  };
  const Case cases[] = {
      {"missing", std::nullopt, true, false, false}, {"empty", "", true, true, true},
      {"null", "null", true, true, false},           {"object", R"({"a":1})", true, true, true},
      {"array", "[]", false, true, false},           {"string", "\"x\"", false, true, false},
      {"number", "3", false, true, false},           {"garbage", "{not json", false, true, false},
  };
  for (const auto& c : cases) {
    std::string path = sb.path(std::string(c.name) + ".json");
    if (c.content) writeFile(path, *c.content);
    auto doc = readConfig(path);
    ASSERT_EQ(doc.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(opOf(doc.error()), "parse-json") << c.name;
      EXPECT_EQ(cliErr(doc.error()).hint, "Config is not valid JSON; fix it manually before re-running");
      EXPECT_EQ(cliErr(doc.error()).message.rfind("parse-json failed on " + path + ": ", 0), 0u) << c.name;
      continue;
    }
    EXPECT_EQ(doc->exists, c.exists) << c.name;
    EXPECT_EQ(doc->tree.has_value(), c.hasTree) << c.name;
  }
  auto empty = readConfig(sb.path("empty.json"));
  ASSERT_TRUE(empty && empty->tree);
  EXPECT_EQ(*empty->tree, codec::Value::object());
}

TEST(ReadConfig, UnreadableIsReadError) {
  Sandbox sb;
  fs::create_directories(sb.path("dir.json"));
  auto doc = readConfig(sb.path("dir.json"));
  ASSERT_FALSE(doc);
  EXPECT_EQ(opOf(doc.error()), "read");
}

TEST(HostJSON, LayoutOfRewrittenFiles) {
  auto tree = codec::parseJSON(
      R"({"z":"a&b <c>","a":{"two":2.0,"tiny":1e-7,"big":1e21,"exact":9007199254740993,"huge":123456789012345678901234567890,)"
      R"("neg":-0.5,"list":[],"obj":{}},"sep":"\u2028"})");
  ASSERT_TRUE(tree);
  EXPECT_EQ(hostJSON(*tree),
            "{\n"
            "  \"a\": {\n"
            "    \"big\": 1e+21,\n"
            "    \"exact\": 9007199254740993,\n"
            "    \"huge\": 123456789012345678901234567890,\n"
            "    \"list\": [],\n"
            "    \"neg\": -0.5,\n"
            "    \"obj\": {},\n"
            "    \"tiny\": 1e-7,\n"
            "    \"two\": 2\n"
            "  },\n"
            "  \"sep\": \"\\u2028\",\n"
            "  \"z\": \"a\\u0026b \\u003cc\\u003e\"\n"
            "}");
}

TEST(WriteConfig, ModesAndTightenedNote) {
  Sandbox sb;
  std::string path = sb.path("c.json");
  auto tree = *codec::parseJSON(R"({"k":"v"})");

  writeFile(path, "{}", 0644);
  ASSERT_TRUE(writeConfigAtomic(path, tree, true));
  EXPECT_EQ(fileMode(path), 0600);
  EXPECT_EQ(sb.notices.str(), "note: tightened " + path + " to 0600 — it stores an Nuvemo agent token\n");
  EXPECT_EQ(readFile(path), "{\n  \"k\": \"v\"\n}");

  sb.notices.str("");
  ASSERT_TRUE(writeConfigAtomic(path, tree, true));
  EXPECT_EQ(sb.notices.str(), "") << "a 0600 file is not tightened again";

  chmod(path.c_str(), 0644);
  ASSERT_TRUE(writeConfigAtomic(path, tree, false));
  EXPECT_EQ(fileMode(path), 0644) << "a removal keeps the file's bits";
  EXPECT_EQ(sb.notices.str(), "");
  EXPECT_EQ(configWriteMode(sb.path("absent.json"), false), 0600u);
}

TEST(WriteFileAtomic, IgnoresOtherTempFilesAndLeavesNoneOnFailure) {
  Sandbox sb;
  std::string path = sb.path("f.json");
  // Another writer's temporary file neither blocks the write nor is removed by it.
  writeFile(path + ".tmp", "another writer's");
  ASSERT_TRUE(writeFileAtomic(path, "fresh", 0600));
  EXPECT_EQ(readFile(path), "fresh");
  EXPECT_EQ(readFile(path + ".tmp"), "another writer's");

  // The target is a directory: the rename fails, the temporary file goes away.
  fs::create_directories(sb.path("d/x.json"));
  writeFile(sb.path("d/x.json/inner"), "keep");
  EXPECT_FALSE(writeFileAtomic(sb.path("d/x.json"), "data", 0600));
  for (const auto& e : fs::directory_iterator(sb.path("d"))) {
    EXPECT_EQ(e.path().filename(), "x.json") << "left behind: " << e.path();
  }
  auto st = writeConfigFileAtomic(sb.path("d/x.json"), "data", true);
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "write-config");
}

TEST(WriteFileAtomic, ConfigWritesAndBackupsGoThroughLinks) {
  Sandbox sb;
  std::string real = sb.path("dotfiles/settings.json");
  writeFile(real, R"({"old":true})", 0644);
  std::string link = sb.path("host/settings.json");
  fs::create_directories(sb.path("host"));
  fs::create_symlink(real, link);
  auto backup = backupUserFile(link, false, true);
  ASSERT_TRUE(backup) << backup.error().text();
  EXPECT_EQ(*backup, real + "-bak");
  ASSERT_TRUE(writeConfigAtomic(link, codec::Value::object(), true));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(real), "{}");
  EXPECT_EQ(readFile(real + "-bak"), R"({"old":true})");
  EXPECT_EQ(fileMode(real), 0600);

  fs::create_symlink(sb.path("dotfiles/missing.json"), sb.path("host/dangling.json"));
  auto st = writeConfigAtomic(sb.path("host/dangling.json"), codec::Value::object(), true);
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "symlink");
  EXPECT_FALSE(fs::exists(sb.path("dotfiles/missing.json")));
}

TEST(Backups, TheUsersFileOnlyAndNeverAPlantedLink) {
  Sandbox sb;
  std::string path = sb.path("cfg.json");
  writeFile(path, "original", 0644);

  auto own = backupUserFile(path, false, false);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, path + "-bak");
  EXPECT_EQ(readFile(*own), "original");
  EXPECT_EQ(fileMode(*own), 0644);
  ASSERT_TRUE(backupUserFile(path, false, true));
  EXPECT_EQ(fileMode(*own), 0600);

  // While the file does not carry Nuvemo yet it is still the user's: backed up again.
  writeFile(path, "second generation", 0644);
  ASSERT_TRUE(backupUserFile(path, false, true));
  EXPECT_EQ(readFile(path + "-bak"), "second generation");
  // Once it does, the user's backup stays.
  writeFile(path, "ours now", 0644);
  auto kept = backupUserFile(path, true, true);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, path + "-bak");
  EXPECT_EQ(readFile(path + "-bak"), "second generation");
  fs::remove(path + "-bak");
  EXPECT_EQ(*backupUserFile(path, true, true), "") << "nothing of ours is copied";
  EXPECT_FALSE(fs::exists(path + "-bak"));

  auto missing = backupUserFile(sb.path("nope.json"), false, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(opOf(missing.error()), "read-for-backup");

  // A planted link in place of the backup is not followed.
  writeFile(sb.path("victim"), "untouched");
  fs::create_symlink(sb.path("victim"), path + "-bak");
  auto planted = backupUserFile(path, false, true);
  ASSERT_FALSE(planted);
  EXPECT_EQ(opOf(planted.error()), "write-backup");
  EXPECT_EQ(readFile(sb.path("victim")), "untouched");
}

TEST(ReadOptionalFile, AbsentPresentAndError) {
  Sandbox sb;
  auto absent = readOptionalFile(sb.path("none"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->found);
  writeFile(sb.path("some"), "text");
  EXPECT_EQ(readOptionalFile(sb.path("some"))->text, "text");
  fs::create_directories(sb.path("dir"));
  auto bad = readOptionalFile(sb.path("dir"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(opOf(bad.error()), "read");
}

// Moves a file's modification time without changing its size.
void touchLater(const std::string& path) {
  auto t = fs::last_write_time(path);
  fs::last_write_time(path, t + std::chrono::seconds(5));
}

TEST(Snapshots, AssertFileSnapshotTable) {
  Sandbox sb;
  struct Case {
    const char* name;
    bool existsAtPlan;
    std::function<void(const std::string&)> change;
    std::string wantOp;  // "" = passes
  };
  const Case cases[] = {
      {"unchanged", true, [](const std::string&) {}, ""},
      {"touched", true, touchLater, "concurrent-edit"},
      {"grown", true, [](const std::string& p) { writeFile(p, "{\"longer\":1}"); }, "concurrent-edit"},
      {"removed", true, [](const std::string& p) { fs::remove(p); }, "concurrent-remove"},
      {"created", false, [](const std::string& p) { writeFile(p, "{}"); }, "concurrent-create"},
      {"still absent", false, [](const std::string&) {}, ""},
  };
  for (const auto& c : cases) {
    std::string path = sb.path(std::string("aux-") + c.name);
    if (c.existsAtPlan) writeFile(path, "{}");
    auto snap = captureFileSnapshot(path);
    ASSERT_TRUE(snap) << c.name;
    EXPECT_EQ(snap->Exists, c.existsAtPlan);
    c.change(path);
    auto st = assertFileSnapshot(*snap);
    if (c.wantOp.empty()) {
      EXPECT_TRUE(st) << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(opOf(st.error()), c.wantOp) << c.name;
    EXPECT_EQ(cliErr(st.error()).message, c.wantOp + " failed on " + path + ": file changed between Plan and Commit");
    EXPECT_EQ(cliErr(st.error()).hint,
              "Another process changed the file; re-run `nuvcli plugin install` to re-plan against the latest content");
  }
}

TEST(Snapshots, MainFileOfPlan) {
  Sandbox sb;
  std::string path = sb.path("main.json");
  writeFile(path, "{}");
  auto captured = captureFileSnapshot(path);
  ASSERT_TRUE(captured) << captured.error().text();
  auto snap = *captured;
  WritePlan plan;
  plan.ConfigPath = path;
  plan.SnapshotModTime = snap.ModTime;
  plan.SnapshotSize = snap.Size;
  EXPECT_TRUE(assertNoConcurrentChange(plan));

  touchLater(path);
  auto edited = assertNoConcurrentChange(plan);
  ASSERT_FALSE(edited);
  EXPECT_EQ(cliErr(edited.error()).message,
            "concurrent-edit failed on " + path + ": config was modified between Plan and Commit (mtime/size changed)");

  fs::remove(path);
  EXPECT_TRUE(assertNoConcurrentChange(plan)) << "a deleted main file passes";

  WritePlan create;
  create.ConfigPath = path;
  create.WillCreate = true;
  EXPECT_TRUE(assertNoConcurrentChange(create));
  writeFile(path, "{}");
  auto created = assertNoConcurrentChange(create);
  ASSERT_FALSE(created);
  EXPECT_EQ(opOf(created.error()), "concurrent-create");
  EXPECT_EQ(cliErr(created.error()).hint,
            "Another process created the file; re-run `nuvcli plugin install` so we merge into the new content "
            "instead of overwriting it");
}

TEST(TreeNav, MembersOfTheWrongType) {
  auto doc = *codec::parseJSON(R"({"o":{"x":1},"n":null,"s":"str","a":[1,"b"],"num":3})");
  codec::Object& root = doc.asObject();

  EXPECT_EQ((*ensureObject(root, "o"))->size(), 1u);
  ASSERT_TRUE(ensureObject(root, "n"));
  EXPECT_TRUE(root["n"].isObject());
  ASSERT_TRUE(ensureObject(root, "new"));
  EXPECT_TRUE(root.count("new"));
  EXPECT_EQ(ensureObject(root, "s").error().text(), "s must be an object");

  EXPECT_EQ(eventEntries(root, "a")->size(), 2u);
  EXPECT_TRUE(eventEntries(root, "missing")->empty());
  EXPECT_EQ(eventEntries(root, "s").error().text(), "hooks.s must be an array");

  EXPECT_EQ(ensureObjectAt(root, "s").error().text(),
            "config has plugins.s with type string; expected an object — refuse to overwrite, please fix the config "
            "manually");
  EXPECT_EQ(ensureStringSlice(root, "a")->size(), 2u);
  EXPECT_TRUE(ensureStringSlice(root, "absent")->empty());
  EXPECT_EQ(ensureStringSlice(root, "num").error().text(),
            "config has plugins.num with type number; expected an array — refuse to overwrite, please fix the config "
            "manually");
}

TEST(TreeNav, NestedServersEntry) {
  const std::vector<std::string> path{"mcp", "servers"};
  auto doc = *codec::parseJSON(R"({"mcp":{"servers":{"nuvemo-memory":{},"other":{}}}})");
  EXPECT_TRUE(nestedMcpServersHasEntry(doc, path, "nuvemo-memory"));
  ASSERT_TRUE(nestedMcpDeleteEntry(doc, path, "nuvemo-memory"));
  EXPECT_EQ(hostJSON(doc), "{\n  \"mcp\": {\n    \"servers\": {\n      \"other\": {}\n    }\n  }\n}");
  ASSERT_TRUE(nestedMcpDeleteEntry(doc, path, "other"));
  EXPECT_EQ(hostJSON(doc), "{}") << "emptied containers are pruned, the top level stays";

  auto collide = *codec::parseJSON(R"({"mcp":{"servers":[1]}})");
  auto st = nestedMcpUpsertEntry(collide, path, "nuvemo-memory", codec::Value::object());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "config has mcp.servers with type array; expected an object — refuse to overwrite, please fix the config "
            "manually");
}

TEST(CopyTree, SkipsGitAndLinksAndReplacesDest) {
  Sandbox sb;
  std::string src = sb.path("bundle");
  writeFile(src + "/package.json", "{}");
  writeFile(src + "/lib/a.js", "a");
  writeFile(src + "/.git/HEAD", "ref");
  writeFile(src + "/lib/.git/config", "x");
  fs::create_symlink(src + "/package.json", src + "/link.json");
  std::string dest = sb.path("staged");
  writeFile(dest + "/stale.txt", "old");

  ASSERT_TRUE(copyTreeAtomic(src, dest));
  EXPECT_EQ(readFile(dest + "/lib/a.js"), "a");
  EXPECT_EQ(fileMode(dest + "/lib/a.js"), 0644);
  EXPECT_FALSE(fs::exists(dest + "/.git"));
  EXPECT_FALSE(fs::exists(dest + "/lib/.git"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/link.json")));
  EXPECT_FALSE(fs::exists(dest + "/stale.txt"));

  auto notDir = copyTreeAtomic(src + "/package.json", dest);
  ASSERT_FALSE(notDir);
  EXPECT_EQ(cliErr(notDir.error()).type, "invalid_args");
  EXPECT_EQ(cliErr(notDir.error()).message, "plugin bundle source " + src + "/package.json is not a directory");
  EXPECT_EQ(opOf(copyTreeAtomic(sb.path("nothing"), dest).error()), "stat-bundle");
}

TEST(EnvFile, BodyPerPlatform) {
  WriteParams p{"agt_1", "nvt_secret", "https://api.example"};
  auto body = buildEnvFileBody("codex", p);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body,
            "# Managed by nuvcli plugin install codex — do not edit by hand.\n"
            "# Re-run `nuvcli plugin install codex` to refresh the token.\n"
            "# To remove: run `nuvcli plugin uninstall codex --yes`.\n"
            "# Host-managed registries may still require: run `codex plugin uninstall nuvemo@nuvemo` and remove the "
            "Nuvemo MCP entry.\n"
            "NUVEMO_API_BASE=https://api.example\n"
            "NUVEMO_AGENT_ID=agt_1\n"
            "NUVEMO_AGENT_TOKEN=nvt_secret\n");
  const std::pair<const char*, const char*> steps[] = {
      {"claude-code", "run `claude plugin uninstall nuvemo`"},
      {"kimicode", "remove the nuvemo plugin from Kimi Code (`/plugins remove nuvemo`)"},
      {"dsh", "restart DeepSeek Harness after removing the managed patch"},
      {"cursor", "remove the nuvemo plugin from the host"},
  };
  for (const auto& [platform, step] : steps) {
    auto body = buildEnvFileBody(platform, p);
    ASSERT_TRUE(body) << platform << ": " << body.error().text();
    auto lines = base::split(*body, "\n");
    EXPECT_EQ(lines[3], std::string("# Host-managed registries may still require: ") + step + ".") << platform;
  }
}

TEST(EnvFile, RefusesControlCharacters) {
  const std::pair<WriteParams, const char*> cases[] = {
      {{"agt_1", "nvt_a\nNUVEMO_API_BASE=evil", "https://x"}, "NUVEMO_AGENT_TOKEN"},
      {{"agt\r1", "nvt", "https://x"}, "NUVEMO_AGENT_ID"},
      {{"agt", "nvt", std::string("https://x\0y", 11)}, "NUVEMO_API_BASE"},
  };
  for (const auto& [params, name] : cases) {
    auto body = buildEnvFileBody("claude-code", params);
    ASSERT_FALSE(body) << name;
    EXPECT_EQ(body.error().text(),
              std::string(name) + " contains illegal control characters; refusing to write env file");
  }
}

}  // namespace
}  // namespace nuvemo::plugin
