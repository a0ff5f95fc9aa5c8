#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "codec/json.h"
#include "importer/hermes_export.h"
#include "importer/scanners/hermes.h"
#include "support/test_env.h"
#include "sys/stat_time.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

const std::string kFakeHermes = std::string(NUVEMO_SOURCE_DIR) + "/tests/fakes/hermes-export";

int64_t mtimeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return nuvemo::sys::modTimeNs(st) / 1'000'000'000;
}

int64_t mtimeMsOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return nuvemo::sys::modTimeNs(st) / 1'000'000;
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HermesExportTest, WritesOnlyEndedSessionsBeforeTheCutoff) {
  testing::TempDir dir;
  // 2025-05-31T23:59:59Z and 2025-06-01T00:00:00Z around a cut-off of 2025-06-01.
  std::string bigText(200000, 'x');
  std::string stream = R"({"id":"open","ended_at":null,"messages":[]})"
                       "\n"
                       R"({"id":"noend","messages":[]})"
                       "\n"
                       "not json\n"
                       "[1,2]\n"
                       R"({"id":"","ended_at":1})"
                       "\n"
                       R"({"id":"textend","ended_at":"1748735999"})"
                       "\n"
                       "\n"
                       R"({"id":"late","ended_at":1748736000})"
                       "\n"
                       R"({"id":"dup","ended_at":1748735000,"title":"first"})"
                       "\n"
                       R"({"id":"dup","ended_at":1748735000.9,"title":"second"})"
                       "\n"
                       R"({"id":"big","ended_at":1748735999,"messages":[{"role":"user","content":")" +
                       bigText + R"("}]})";
  std::istringstream in(stream);  // the last line has no line feed
  auto n = splitHermesExport(in, dir.str(), "2025-06-01");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 3);  // dup twice, big once
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{hermesSessionFileName("big"), hermesSessionFileName("dup")}));

  fs::path dup = dir / hermesSessionFileName("dup");
  auto v = codec::parseJSON(testing::readFile(dup));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->getString("title"), "second");
  EXPECT_EQ(v->getString("session_id"), "dup");
  EXPECT_EQ(testing::fileMode(dup), 0600);
  EXPECT_EQ(mtimeOf(dup), 1748735000);
  EXPECT_EQ(mtimeOf(dir / hermesSessionFileName("big")), 1748735999);
  EXPECT_NE(testing::readFile(dir / hermesSessionFileName("big")).find(bigText), std::string::npos);
}

TEST(HermesExportTest, NoCutoffAndBadCutoff) {
  testing::TempDir dir;
  std::istringstream in(R"({"id":"late","ended_at":1748736000})");
  auto n = splitHermesExport(in, dir.str(), "");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  std::istringstream again("");
  auto bad = splitHermesExport(again, dir.str(), "2025-02-30");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("invalid --until \"2025-02-30\" (want YYYY-MM-DD): "))
      << bad.error().text();
}

TEST(HermesExportTest, WriteFailureStopsTheSplit) {
  testing::TempDir dir;
  std::istringstream in(R"({"id":"a","ended_at":5})"
                        "\n"
                        R"({"id":"b","ended_at":6})");
  auto n = splitHermesExport(in, (dir / "missing").string(), "");
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().text().starts_with("write session \"a\": ")) << n.error().text();
}

TEST(HermesExportTest, ShouldBridge) {
  std::map<PlatformID, std::vector<std::string>> none, own{{"hermes", {}}}, other{{"codex", {"/x"}}};
  EXPECT_TRUE(ShouldBridgeHermes({"codex", "hermes"}, none));
  EXPECT_TRUE(ShouldBridgeHermes({"hermes"}, other));
  EXPECT_FALSE(ShouldBridgeHermes({"hermes"}, own));
  EXPECT_FALSE(ShouldBridgeHermes({"codex"}, none));
}

class MaterializeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(hermesHome());
    testing::writeFile(hermesHome() / "state.db", "");
    fs::create_directories(tmp());
    testing::writeFile(home_ / "export.jsonl",
                       R"({"id":"s1","ended_at":1700000000,"messages":[{"role":"user","content":"hi"}]})"
                       "\n"
                       R"({"id":"s2","ended_at":null})"
                       "\n");
    env_.set("HOME", home_.str());
    env_.set("HERMES_HOME", hermesHome().string());
    env_.set("NUVCLI_HERMES_CONFIG_DIR", std::nullopt);
    env_.set("NUVCLI_HERMES_CMD", kFakeHermes);
    env_.set("TMPDIR", tmp().string());
    env_.set("FAKE_HERMES_EXPORT_SRC", (home_ / "export.jsonl").string());
    env_.set("FAKE_HERMES_MODE", std::nullopt);
  }
  fs::path hermesHome() const { return home_ / ".hermes"; }
  fs::path tmp() const { return home_ / "tmp"; }
  testing::TempDir home_;
  testing::ScopedEnv env_;
};

TEST_F(MaterializeTest, ExportsIntoAPrivateFolderRemovedByCleanup) {
  auto m = MaterializeHermes(base::Context::background(), "");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->SessionCount, 1);
  EXPECT_EQ(fs::path(m->Dir).parent_path(), tmp());
  EXPECT_TRUE(fs::path(m->Dir).filename().string().starts_with("nuvemo-hermes-import-"));
  EXPECT_EQ(testing::fileMode(m->Dir), 0700);
  EXPECT_EQ(filesIn(m->Dir), std::vector<std::string>{hermesSessionFileName("s1")});  // export.jsonl is gone

  // A second export at the same time gets its own folder.
  auto other = MaterializeHermes(base::Context::background(), "");
  ASSERT_TRUE(other);
  EXPECT_NE(other->Dir, m->Dir);
  { HermesCleanup guard(std::move(*other)); }
  m->Cleanup();
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(MaterializeTest, FailuresLeaveNoFolder) {
  struct Case {
    std::string name, mode, cmd;
    bool removeDb;
    std::string wantPrefix;
  };
  const std::vector<Case> cases = {
      {"no db", "", kFakeHermes, true,
       "no hermes session db at " + (hermesHome() / "state.db").string() + " (set HERMES_HOME or run hermes first)"},
      {"missing cli", "", "no-such-hermes-cli", false, "hermes CLI not found (no-such-hermes-cli): exec: "},
      {"export fails", "fail", kFakeHermes, false,
       "hermes sessions export failed: exit status 3: export: database is locked"},
      {"no export file", "nofile", kFakeHermes, false, "open export: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.removeDb) fs::remove(hermesHome() / "state.db");
    env_.set("NUVCLI_HERMES_CMD", c.cmd);
    env_.set("FAKE_HERMES_MODE", c.mode);
    auto m = MaterializeHermes(base::Context::background(), "");
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().text().starts_with(c.wantPrefix)) << m.error().text();
    EXPECT_TRUE(fs::is_empty(tmp()));
    testing::writeFile(hermesHome() / "state.db", "");
  }
}

TEST_F(MaterializeTest, HangingExportEndsWithTheContext) {
  env_.set("FAKE_HERMES_MODE", "hang");
  auto [ctx, cancel] = base::Context::background().withTimeout(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto m = MaterializeHermes(ctx, "");
  cancel();
  ASSERT_FALSE(m);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(m.error().text().starts_with("hermes sessions export failed: ")) << m.error().text();
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(MaterializeTest, UnsetTmpdirUsesSlashTmp) {
  env_.set("TMPDIR", std::nullopt);
  auto m = MaterializeHermes(base::Context::background(), "");
  ASSERT_TRUE(m);
  HermesCleanup guard(*m);
  EXPECT_EQ(fs::path(m->Dir).parent_path(), fs::path("/tmp"));
}

// ---- the scanner ----

Conversation readFile(const fs::path& p, const std::string& content) {
  testing::writeFile(p, content);
  Item item;
  item.Platform = kHermes;
  item.Path = p.string();
  auto conv = HermesScanner().Read(item);
  EXPECT_TRUE(conv) << (conv ? "" : conv.error().text());
  return conv && *conv ? **conv : Conversation{};
}

TEST(HermesScannerTest, ConversionRules) {
  testing::TempDir dir;
  Conversation c = readFile(dir / "s.json", R"({"session_id":"abc","messages":[
    {"role":"system","content":"sys"},
    {"role":"user","content":"  hello nvt_abcdefghijkl  ","timestamp":1700000000},
    {"role":"user","content":[{"text":"part one"},"",{"content":"part two"},{"type":"image"}],"timestamp":1700000001},
    {"role":"user","content":"   "},
    7,
    {"role":"assistant","content":{"content":"obj text"},"tool_calls":[
      {"id":"c1","function":{"name":"read","arguments":{"path":"/a"}}},
      "skip me",
      {"call_id":"c2","function":{"arguments":"ignored"},"name":"top","arguments":"{\"q\":1}"},
      {"function":{}}]},
    {"role":"assistant","content":""},
    {"role":"tool","toolCallId":"c1","content":{"n":5},"timestamp":"2023-11-14T22:13:22Z"},
    {"role":"tool_result","tool_call_id":"c2"},
    {"role":"tool","tool_call_id":"  ","toolCallId":""},
    {"role":"critic","content":"x"},
    {"content":"no role"}
  ]})");
  EXPECT_EQ(c.item.OriginID, "abc");
  EXPECT_EQ(c.ID, "import-hermes-abc");
  EXPECT_EQ(c.item.StartedAt, "2023-11-14T22:13:20Z");
  EXPECT_EQ(c.Warnings,
            (std::vector<std::string>{"msg[3]: user message with no text, skipped", "msg[4]: not an object, skipped",
                                      "msg[6]: assistant message with no content, skipped",
                                      "msg[9]: tool message missing tool_call_id, dropped",
                                      "msg[10]: unknown role \"critic\", skipped"}));
  ASSERT_EQ(c.Messages.size(), 5u);
  EXPECT_EQ(c.Messages[0].Content, codec::Value("hello [redacted]"));
  EXPECT_EQ(c.Messages[0].Timestamp, 1700000000000);
  EXPECT_EQ(c.Messages[1].Content, codec::Value("part one\n\npart two"));
  const auto& a = c.Messages[2];
  EXPECT_EQ(a.Role, "assistant");
  EXPECT_EQ(a.Content, codec::Value("obj text"));
  ASSERT_EQ(a.ToolCalls.size(), 3u);
  EXPECT_EQ(a.ToolCalls[0], (AgentMemoryToolCall{"c1", "function", "read", R"({"path":"/a"})"}));
  // No name in the function object: name and arguments both come from the top level.
  EXPECT_EQ(a.ToolCalls[1], (AgentMemoryToolCall{"c2", "function", "top", R"({"q":1})"}));
  EXPECT_EQ(a.ToolCalls[2],
            (AgentMemoryToolCall{"hermes_tool_" + std::to_string(a.Timestamp) + "_3", "function", "unknown", "{}"}));
  EXPECT_EQ(c.Messages[3].Role, "tool");
  EXPECT_EQ(c.Messages[3].ToolCallID, "c1");
  EXPECT_EQ(c.Messages[3].Content, codec::Value(R"({"n":5})"));
  EXPECT_EQ(c.Messages[3].Timestamp, 1700000002000);
  EXPECT_EQ(c.Messages[4].Content, codec::Value("tool result"));
}

TEST(HermesScannerTest, BareListAndFailures) {
  testing::TempDir dir;
  Conversation c = readFile(dir / "list.json", R"([{"role":"user","content":"hi"}])");
  EXPECT_EQ(c.item.OriginID, "");
  EXPECT_TRUE(c.ID.starts_with("import-hermes-")) << c.ID;
  EXPECT_EQ(c.ID.size(), std::string("import-hermes-").size() + 12);
  // Without a timestamp the file time plus the index stands in.
  EXPECT_EQ(c.Messages.at(0).Timestamp, mtimeMsOf(dir / "list.json"));

  struct Case {
    std::string file, content, want;
  };
  const std::vector<Case> cases = {
      {"obj.json", R"({"session_id":"x","messages":{}})", "no messages array found in " + (dir / "obj.json").string()},
      {"num.json", "42", "no messages array found in " + (dir / "num.json").string()},
      {"bad.json", "{", "json decode: "},
  };
  for (const auto& k : cases) {
    testing::writeFile(dir / k.file, k.content);
    Item item{.Platform = kHermes, .Path = (dir / k.file).string()};
    auto r = HermesScanner().Read(item);
    ASSERT_FALSE(r) << k.file;
    EXPECT_TRUE(r.error().text().starts_with(k.want)) << r.error().text();
  }
  auto missing = HermesScanner().Read(Item{.Platform = kHermes, .Path = (dir / "none.json").string()});
  EXPECT_FALSE(missing);
}

TEST(HermesScannerTest, ScanFindsJsonFilesInLexicalOrder) {
  testing::TempDir dir;
  testing::writeFile(dir / "b.json", "[]");
  testing::writeFile(dir / "a/z.json", "[]");
  testing::writeFile(dir / "notes.txt", "x");
  fs::last_write_time(dir / "b.json",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}}));
  auto items = HermesScanner().Scan({dir.str(), (dir / "missing").string()});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].Path, (dir / "a/z.json").string());
  EXPECT_EQ((*items)[1].Path, (dir / "b.json").string());
  EXPECT_EQ((*items)[1].UpdatedAt, "2023-11-14T22:13:20Z");
  EXPECT_EQ((*items)[1].SizeBytes, 2);
  EXPECT_EQ((*items)[1].Platform, "hermes");
}

}  // namespace
}  // namespace nuvemo::importer
