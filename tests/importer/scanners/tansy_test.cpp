#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.h"
#include "importer/scanners/scan_json.h"
#include "importer/scanners/tansy.h"
#include "read_session.h"
#include "support/realworld.h"
#include "support/test_env.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

using testutil::readSession;
using testutil::text;

Conversation readFile(const fs::path& p) {
  return readSession(TansyScanner(),
                     Item{.Platform = kTansy, .Path = p.string(), .OriginID = tansySessionID(p.string())});
}

// TZ for the scope, as the C library reads it.
class ScopedTZ {
 public:
  explicit ScopedTZ(const std::string& tz) {
    env_.emplace();
    env_->set("TZ", tz);
    tzset();
  }
  ~ScopedTZ() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<testing::ScopedEnv> env_;
};

TEST(TansyTimestampTest, LocalTimesWithoutZone) {
  ScopedTZ tz("XYZ-9");  // nine hours east of UTC, no daylight saving
  struct Case {
    std::string json;
    int64_t want;
  } cases[] = {
      {R"("2025-01-02T03:04:05")", 1735787045000 - 9 * 3600 * 1000},
      {R"("2025-01-02T03:04:05.123456789999")", 1735787045123 - 9 * 3600 * 1000},
      {R"("2025-01-02T03:04:05Z")", 1735787045000},
      {R"("2025-01-02T03:04:05+01:00")", 1735787045000 - 3600 * 1000},
      {R"("2025-01-02 03:04:05")", 7},
      {R"("2025-02-30T03:04:05")", 7},
      {"1735787045", 1735787045000},
      {"1735787045123", 1735787045123},
      {"0", 7},
      {"true", 7},
  };
  for (const auto& c : cases) {
    auto v = codec::parseJSON(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(normalizeTimestampTansy(scanjson::Node::ofTree(&*v), 7), c.want) << c.json;
  }
  EXPECT_EQ(normalizeTimestampTansy(scanjson::Node(), 7), 7);
}

TEST(TansyReadTest, ConversionRules) {
  testing::TempDir dir;
  fs::path p = dir / "workspace/sessions/chats/abc.jsonl";
  testing::writeFile(
      p,
      R"({"_type":"metadata","role":"user","content":"skipped"})"
      "\n"
      R"({"role":"system","content":"sys"})"
      "\n"
      R"({"role":"user","timestamp":"2025-01-02T03:04:05Z","content":[{"type":"text","text":"a"},"loose",{"type":"text","text":"b"}]})"
      "\n"
      R"({"role":"assistant","content":"","tool_calls":[{"id":"","type":"function","function":{"name":"read","arguments":{"p":1}}},{"function":{"arguments":"{}"},"name":"outer"},7,{"name":"flat","arguments":"ghp_abcdefghijklmnopqrstuvwxyz"}]})"
      "\n"
      R"({"role":"tool","toolCallId":"tansy_tool_4","content":""})"
      "\n"
      R"({"role":"tool","content":"orphan"})"
      "\n"
      R"({"role":"assistant","content":[{"type":"text","text":"done"}],"tool_calls":"none"})"
      "\n"
      R"({"role":"assistant","content":""})"
      "\n");
  Conversation c = readFile(p);
  EXPECT_EQ(c.ID, "import-tansy-chats-abc");
  ASSERT_EQ(c.Messages.size(), 4u);
  EXPECT_EQ(text(c.Messages[0]), "a\nb");
  EXPECT_EQ(c.Messages[0].Timestamp, 1735787045000);
  const auto& a = c.Messages[1];
  EXPECT_FALSE(a.Content);
  ASSERT_EQ(a.ToolCalls.size(), 2u);
  EXPECT_EQ(a.ToolCalls[0], (AgentMemoryToolCall{"tansy_tool_4", "function", "read", R"({"p":1})"}));
  EXPECT_EQ(a.ToolCalls[1], (AgentMemoryToolCall{"tansy_tool_4", "function", "flat", "[redacted]"}));
  EXPECT_EQ(c.Messages[2].Role, "tool");
  EXPECT_EQ(c.Messages[2].ToolCallID, "tansy_tool_4");
  EXPECT_EQ(text(c.Messages[2]), "tool result");
  EXPECT_EQ(text(c.Messages[3]), "done");
  EXPECT_TRUE(c.Messages[3].ToolCalls.empty());
  EXPECT_EQ(c.Warnings, (std::vector<std::string>{"line 4: tool_call missing function.name, skipped",
                                                  "line 4: non-object tool_call entry, skipped",
                                                  "line 6: tool message missing tool_call_id, skipped"}));
}

TEST(TansyScanTest, SessionIdsFromFolderAndName) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/h/.tansy/workspace/sessions/chats/abc.jsonl", "chats:abc"},
      {"/h/.tansy/workspace/sessions/chats/.jsonl", ""},
      {"abc.jsonl", ""},
      {"/abc.jsonl", ""},
      {"dm/x.y.jsonl", "dm:x.y"},
  };
  for (const auto& c : cases) EXPECT_EQ(tansySessionID(c.path), c.want) << c.path;

  testing::TempDir dir;
  fs::path root = dir / "sessions";
  testing::writeFile(root / "chats/b.jsonl", "{}\n");
  testing::writeFile(root / "chats/a.jsonl", "{}\n");
  testing::writeFile(root / "chats/a.json", "{}\n");
  auto items = TansyScanner().Scan({(dir / "absent").string(), root.string()});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].OriginID, "chats:a");
  EXPECT_EQ((*items)[1].Path, (root / "chats/b.jsonl").string());
}

// Chat-completions style logs of two other agents, the record shape Tansy writes.
TEST(TansyRealWorldTest, SamplesReadWithExpectedCounts) {
  NUVEMO_REALWORLD_OR_SKIP(realworld);
  struct Case {
    std::string file;
    size_t messages, toolCalls, toolResults, warnings;
  } cases[] = {
      {"agentsview_vibe_session_with_tools_messages.jsonl", 4, 1, 1, 0},
      // Its tool lines name no call, so they are not tool results.
      {"agentsview_gptme_conversation.jsonl", 4, 0, 0, 2},
  };
  testing::TempDir home;
  fs::path chats = home / ".tansy/workspace/sessions/chats";
  fs::create_directories(chats);
  for (const auto& c : cases) fs::copy_file(realworld / "other" / c.file, chats / c.file);
  auto items = TansyScanner().Scan({(home / ".tansy/workspace/sessions").string()});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Conversation conv = readFile(chats / c.file);
    size_t calls = 0, results = 0;
    for (const auto& m : conv.Messages) {
      calls += m.ToolCalls.size();
      results += m.Role == "tool";
    }
    EXPECT_EQ(conv.Messages.size(), c.messages);
    EXPECT_EQ(calls, c.toolCalls);
    EXPECT_EQ(results, c.toolResults);
    EXPECT_EQ(conv.Warnings.size(), c.warnings);
  }
}

}  // namespace
}  // namespace nuvemo::importer
