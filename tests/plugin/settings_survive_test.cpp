// What the user keeps through install and uninstall: their original in "<file>-bak",
// the values an install took over given back, bytes that are not UTF-8 left alone,
// linked env files written through, and backups that never tear.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <memory>

#include "plugin/hosts/claude_desktop.h"
#include "plugin/hosts/hermes.h"
#include "plugin/hosts/openclaw.h"
#include "plugin/hosts/tansy.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/config_io.h"
#include "plugin_test_util.h"

namespace nuvemo::plugin {
namespace {

using testutil::opOf;
using testutil::planAndCommit;
using testutil::Sandbox;

// Both installs use the same agent and server and differ in the token alone, so the second run
// stands for a rotated token. Both tokens start with "nvt_", so one search for that prefix finds
// either of them in a backup.
const WriteParams kFirst{"agt_1", "nvt_first_token", "https://api.test"};
const WriteParams kSecond{"agt_1", "nvt_second_token", "https://api.test"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each host file as the user had it, installed twice (the token rotates), then removed.
TEST(SettingsSurvive, UninstallGivesBackTheUsersFileAndBackup) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Writer>()> writer;
    const char* file;
    const char* original;
    const char* after;  // the file after uninstall; the original when empty
  } cases[] = {
      {"claude desktop", [] { return newClaudeDesktopWriter(); }, "claude/claude_desktop_config.json",
       "{\n  \"globalShortcut\": \"Ctrl+Space\",\n  \"mcpServers\": {}\n}", ""},
      {"openclaw engine and memory slot", [] { return newOpenClawWriter(); }, "openclaw/openclaw.json",
       "{\n  \"plugins\": {\n    \"slots\": {\n      \"contextEngine\": \"lossless-claw\"\n    }\n  }\n}", ""},
      {"openclaw without plugins", [] { return newOpenClawWriter(); }, "openclaw2/openclaw.json",
       "{\n  \"agents\": {\n    \"defaults\": {\n      \"model\": \"local/qwen\"\n    }\n  }\n}", ""},
      {"openclaw own memory off already", [] { return newOpenClawWriter(); }, "openclaw3/openclaw.json",
       "{\n  \"plugins\": {\n    \"slots\": {\n      \"memory\": \"none\"\n    }\n  }\n}", ""},
      {"tansy backend", [] { return std::make_shared<tansyWriter>(); }, "tansy/config.json",
       "{\n  \"memory\": {\n    \"backend\": \"sqlite\",\n    \"limit\": 5\n  },\n  \"model\": \"local\"\n}", ""},
      {"tansy without memory", [] { return std::make_shared<tansyWriter>(); }, "tansy2/config.json",
       "{\n  \"model\": \"local\"\n}", ""},
      {"hermes provider", [] { return std::make_shared<hermesWriter>(); }, "hermes/config.yaml",
       "# my Hermes setup\nmodel: local-7b  # the fast one\nmemory:\n  provider: builtin  # before Nuvemo\n", ""},
      {"hermes without memory", [] { return std::make_shared<hermesWriter>(); }, "hermes2/config.yaml",
       "model: local-7b\n", ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    const std::string path = sb.path(c.file);
    writeFile(path, c.original, 0600);
    auto w = c.writer();
    ASSERT_TRUE(planAndCommit(*w, path, kFirst)) << c.name;
    EXPECT_EQ(readFile(path + "-bak"), c.original) << c.name;
    // By now the file holds the first token. Copying it to "-bak" again would replace the user's
    // text with our own entries, so the backup has to be byte for byte the same after the second
    // run.
    auto again = planAndCommit(*w, path, kSecond);
    ASSERT_TRUE(again) << c.name << ": " << again.error().text();
    EXPECT_EQ(readFile(path + "-bak"), c.original) << c.name << ": a reinstall keeps the user's original";

    auto removed = w->Remove(kCtx, path);
    ASSERT_TRUE(removed) << c.name << ": " << removed.error().text();
    EXPECT_TRUE(removed->Removed) << c.name;
    // The comparison is on raw text, not on parsed values: indentation, the missing final newline
    // of the JSON cases and YAML comments such as "# the fast one" have to come back too. Keys the
    // install created, like "memory" in "tansy without memory", must be gone.
    EXPECT_EQ(readFile(path), *c.after ? c.after : c.original) << c.name;
    EXPECT_EQ(readFile(path + "-bak"), c.original) << c.name << ": uninstall keeps it too";
    EXPECT_FALSE(contains(readFile(path + "-bak"), "nvt_")) << c.name;
  }
}

// A value the user set after the install is theirs: uninstall leaves it.
TEST(SettingsSurvive, ASlotTheUserChangedSinceStaysTheirs) {
  // The install takes contextEngine over from "lossless-claw", and the user then picks another
  // engine. Giving the old value back is right only while the slot still holds what the install
  // wrote; restoring it here without looking would overwrite "other-engine".
  Sandbox sb;
  const std::string path = sb.path("openclaw/openclaw.json");
  writeFile(path, R"({"plugins":{"slots":{"contextEngine":"lossless-claw"}}})");
  auto w = newOpenClawWriter();
  ASSERT_TRUE(planAndCommit(*w, path, kFirst));
  auto tree = testutil::parsedFile(path);
  tree["plugins"]["slots"]["contextEngine"] = "other-engine";
  tree["plugins"]["slots"]["memory"] = "memory-core";
  writeFile(path, jsonMarshalIndent(tree));
  ASSERT_TRUE(w->Remove(kCtx, path));
  auto after = testutil::parsedFile(path);
  EXPECT_EQ(after["plugins"]["slots"].getString("contextEngine"), "other-engine");
  EXPECT_EQ(after["plugins"]["slots"].getString("memory"), "memory-core");
  EXPECT_EQ(after["plugins"].find("entries"), nullptr) << "the entries object we added goes again";
}

// Each obstacle sits where the backup would go. Plan has to fail there, before a commit could
// touch the config, because an install with no place for the user's original could not keep it.
TEST(SettingsSurvive, BackupTargetThatIsNoRegularFileIsRefusedAtPlan) {
  Sandbox sb;
  const std::string path = sb.path("claude/claude_desktop_config.json");
  const std::string original = R"({"mcpServers":{}})";
  writeFile(path, original);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
      {"link", [](const std::string& p) { fs::create_symlink("/etc/hostname", p); }},
  };
  auto w = newClaudeDesktopWriter();
  for (const auto& c : cases) {
    c.make(path + "-bak");
    auto plan = w->Plan(kCtx, path);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(opOf(plan.error()), "write-backup") << c.name;
    EXPECT_TRUE(contains(plan.error().text(), "not a regular file")) << c.name << ": " << plan.error().text();
    EXPECT_EQ(readFile(path), original) << c.name;
    // The name has to be free again, or the next callback could not create its own obstacle there.
    fs::remove(path + "-bak");
  }
}

// A run killed before its write is finished leaves the temporary file behind, here with a token
// inside. A later writeFileAtomic in the same folder deletes such leftovers as a side effect, also
// those of other targets: writing claude_desktop_config.json removes the old one of nuvemo.env.
TEST(SettingsSurvive, StaleTempsOfAKilledRunGoWithTheNextWrite) {
  Sandbox sb;
  const std::string dir = sb.path("claude");
  fs::create_directories(dir);
  auto age = [](const std::string& p, int seconds) {
    struct timeval old[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimes(p.c_str(), old), 0);
  };
  // The temporary names are the target's name, ".tmp-" and six characters, as in "Ab12Cd".
  // "notes.tmp-old" has only three after the dash, so it must stay although it is made just as
  // old.
  const std::string stale = dir + "/nuvemo.env.tmp-Ab12Cd";
  const std::string staleConfig = dir + "/claude_desktop_config.json.tmp-XyZ789";
  const std::string fresh = dir + "/claude_desktop_config.json.tmp-Fresh1";
  const std::string usersOwn = dir + "/notes.tmp-old";
  for (const auto& p : {stale, staleConfig, fresh, usersOwn}) writeFile(p, "NUVEMO_AGENT_TOKEN=nvt_leaked\n");
  // fresh is left out and keeps the time of its creation a moment ago. Its name has the same
  // pattern as the stale ones, so its age is what protects it.
  for (const auto& p : {stale, staleConfig, usersOwn}) age(p, 600);
  const std::string fifo = dir + "/pipe.tmp-Pipe99";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  ASSERT_TRUE(writeFileAtomic(dir + "/claude_desktop_config.json", "{}", 0600));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(staleConfig));
  EXPECT_TRUE(fs::exists(fresh)) << "a write still in progress elsewhere keeps its file";
  EXPECT_TRUE(fs::exists(usersOwn)) << "not one of our temporary names";
  EXPECT_TRUE(fs::exists(fifo)) << "only regular files";
}

TEST(SettingsSurvive, RoomForTheBackupIsCheckedBeforeRegistering) {
  Sandbox sb;
  const std::string path = sb.path("file.json");
  writeFile(path, "{}");
  EXPECT_TRUE(checkRoomFor(path, 1));
  // 1 << 62 bytes is 4 EiB, more than the disk under the sandbox can have free. The shift starts
  // from a uint64_t because a plain int is too narrow for it.
  auto st = checkRoomFor(path, uint64_t{1} << 62);
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "check-space");
  EXPECT_EQ(testutil::cliErr(st.error()).hint, "Free some disk space, then retry install");
}

TEST(SettingsSurvive, JsonThatIsNotUtf8IsRefusedAndLeftAlone) {
  Sandbox sb;
  struct Case {
    std::string content;
    // Counted in bytes from zero up to the first bad one. In the third case the accented letter is
    // the valid pair C3 A9 at 9 and 10; the lone C3 at 18 is bad because a quote follows where a
    // continuation byte is needed.
    size_t offset;
  } cases[] = {
      {"{\"mcpServers\":{\"files\":{\"args\":[\"/home/jos\xe9/docs\"]}}}", 42},
      {"\xff{}", 0},
      {"{\"a\":\"caf\xc3\xa9\",\"b\":\"\xc3\"}", 18},
  };
  auto w = newClaudeDesktopWriter();
  for (const auto& c : cases) {
    const std::string path = sb.path("claude/claude_desktop_config.json");
    writeFile(path, c.content);
    auto doc = readConfig(path);
    ASSERT_FALSE(doc) << c.offset;
    EXPECT_EQ(opOf(doc.error()), "parse-json");
    EXPECT_TRUE(contains(doc.error().text(), "invalid UTF-8 at byte offset " + std::to_string(c.offset)))
        << doc.error().text();
    EXPECT_FALSE(w->Plan(kCtx, path)) << c.offset;
    EXPECT_FALSE(w->Remove(kCtx, path)) << c.offset;
    EXPECT_EQ(readFile(path), c.content);
    EXPECT_FALSE(fs::exists(path + "-bak"));
  }
}

// Dotfiles kept in a repository: the env file stays a link and its target is written.
TEST(SettingsSurvive, LinkedEnvFileIsWrittenThrough) {
  Sandbox sb;
  const std::string home = sb.path("hermes");
  const std::string target = sb.path("dotfiles/hermes.env");
  writeFile(target, "");
  fs::create_directories(home);
  // The link is there before the install, so the writer meets it instead of creating the env file.
  // Renaming a new file over nuvemo.env would turn the link into a plain file and leave the
  // repository's copy without the token, hence the checks on both ends.
  fs::create_symlink(target, home + "/nuvemo.env");
  writeFile(home + "/config.yaml", "model: local\n");
  hermesWriter w;
  ASSERT_TRUE(planAndCommit(w, home + "/config.yaml", kFirst));
  EXPECT_TRUE(fs::is_symlink(home + "/nuvemo.env"));
  EXPECT_TRUE(contains(readFile(target), "NUVEMO_AGENT_TOKEN=nvt_first_token"));
  EXPECT_EQ(nuvemo::testing::fileMode(target), 0600);
  ASSERT_TRUE(w.Remove(kCtx, home + "/config.yaml"));
  EXPECT_TRUE(fs::is_symlink(home + "/nuvemo.env"));
  EXPECT_EQ(readFile(target), "") << "no token stays behind in the target";
  EXPECT_FALSE(fs::exists(home + "/nuvemo.env-bak"));

  // A loop is refused before anything is written, and stays a loop.
  fs::remove(home + "/nuvemo.env");
  // create_symlink does not need its target to exist, so the first link can point at loop.env
  // before that is made. Following either one leads back to the other without end.
  fs::create_symlink(home + "/loop.env", home + "/nuvemo.env");
  fs::create_symlink(home + "/nuvemo.env", home + "/loop.env");
  auto plan = w.Plan(kCtx, home + "/config.yaml");
  ASSERT_FALSE(plan);
  EXPECT_EQ(opOf(plan.error()), "symlink");
  EXPECT_TRUE(fs::is_symlink(home + "/nuvemo.env"));
  // The earlier Remove had already put this text back, so equality here shows that the refused
  // Plan wrote nothing to the config.
  EXPECT_EQ(readFile(home + "/config.yaml"), "model: local\n");
}

}  // namespace
}  // namespace nuvemo::plugin
