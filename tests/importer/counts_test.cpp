#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "importer/scanner.h"
#include "importer/scanners/claude.h"
#include "importer/service.h"
#include "support/realworld.h"
#include "support/test_env.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

std::vector<ScannerPtr> allScanners() {
  std::vector<ScannerPtr> out = DefaultRegistry().scanners();
  out.push_back(NewClaudeDesktopScanner());
  return out;
}

// What the scan view shows, as a full read gives it.
Item fromFullRead(const Conversation& conv) {
  Item want = conv.item;
  for (const auto& m : conv.Messages) {
    ++want.MessageCount;
    want.ToolCallCount += static_cast<int64_t>(m.ToolCalls.size());
    if (m.Role == "tool") ++want.ToolResultCount;
  }
  return want;
}

// Counting `path` with every scanner, whole and in parts, gives what a full read gives.
void expectCountsMatchFullRead(const fs::path& path, const std::vector<unsigned>& partCounts) {
  for (const auto& scanner : allScanners()) {
    Item item{.Platform = scanner->Platform(), .Path = path.string()};
    auto full = scanner->Read(item);
    for (unsigned parts : partCounts) {
      SCOPED_TRACE(scanner->Platform() + " " + path.string() + " in " + std::to_string(parts) + " parts");
      auto counted = scanner->Count(item, parts);
      ASSERT_EQ(bool(counted), bool(full)) << (full ? counted.error().text() : full.error().text());
      if (!full) continue;
      ASSERT_EQ(bool(*counted), bool(*full));
      if (!*full) continue;
      Item want = fromFullRead(**full);
      Item got = item;
      (*counted)->applyTo(got);
      EXPECT_EQ(got.MessageCount, want.MessageCount);
      EXPECT_EQ(got.ToolCallCount, want.ToolCallCount);
      EXPECT_EQ(got.ToolResultCount, want.ToolResultCount);
      EXPECT_EQ(got.StartedAt, want.StartedAt);
    }
  }
}

void setMtime(const fs::path& p, int64_t unixSeconds) {
  struct timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

const std::string kTimedUser =
    R"({"type":"user","timestamp":"2025-03-04T05:06:07Z","message":{"role":"user","content":"hi"}})";
const std::string kUntimedUser = R"({"type":"user","message":{"role":"user","content":"no time"}})";
const std::string kToolUse =
    R"({"type":"assistant","timestamp":"2025-03-04T05:06:09Z","message":{"role":"assistant","content":[{"type":"text","text":"ok"},{"type":"tool_use","id":"t1","name":"Read","input":{}},{"type":"tool_use","name":"Bash"}]}})";
const std::string kToolResult =
    R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"out"},{"type":"tool_result"}]}})";
const std::string kCodexCall =
    R"({"type":"response_item","payload":{"type":"function_call","call_id":"c1","name":"sh","arguments":"{}"}})";
const std::string kCodexOutput =
    R"({"timestamp":"2024-12-31T23:59:59Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"done"}})";

TEST(CountTest, CountsMatchFullReadWholeAndInParts) {
  testing::TempDir dir;
  std::string longText(3 << 20, 'x');  // longer than the line buffer starts
  std::string longLine = R"({"type":"user","message":{"role":"user","content":")" + longText + R"("}})";
  struct Case {
    std::string name;
    std::string body;
    int64_t mtime;  // Unix seconds
  } cases[] = {
      {"mixed",
       kTimedUser + "\n" + kUntimedUser + "\n\n   \n" + kToolUse + "\n" + kToolResult + "\n" + kCodexCall + "\n" +
           kCodexOutput + "\n",
       1'000'000'000},
      // Untimed records are the earliest when the file is old; the first one is in a later part.
      {"untimed-late",
       std::string(200, '\n') + kTimedUser + "\n" + kTimedUser + "\n" + kUntimedUser + "\n" + kUntimedUser + "\n",
       1'000'000'000},
      {"crlf-no-final-newline", kUntimedUser + "\r\n" + kToolUse + "\r\n" + kToolResult, 1'700'000'000},
      {"truncated-last-line", kToolUse + "\n" + kTimedUser.substr(0, 40), 1'700'000'000},
      {"undecodable", "not json\n[1,2]\n" + kTimedUser + "\n{\"type\":\"user\",\"content\":\"caf\xe9\"}\n",
       1'700'000'000},
      {"long-line", kUntimedUser + "\n" + longLine + "\n" + kToolUse + "\n" + longLine + "\n" + kUntimedUser + "\n",
       1'000'000'000},
      {"before-1970", kUntimedUser + "\n" + kTimedUser + "\n" + kUntimedUser + "\n", -300'000'000},
      {"blank-only", "\n \n\t\n", 1'700'000'000},
      {"empty", "", 1'700'000'000},
  };
  for (const auto& c : cases) {
    fs::path p = dir / (c.name + ".jsonl");
    testing::writeFile(p, c.body);
    setMtime(p, c.mtime);
    expectCountsMatchFullRead(p, {1, 2, 3, 7});
  }
}

TEST(CountTest, CountsMatchFullReadOnRealWorldSamples) {
  NUVEMO_REALWORLD_OR_SKIP(samples);
  for (const auto& entry : fs::recursive_directory_iterator(samples)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    expectCountsMatchFullRead(entry.path(), {1, 2, 5});
  }
}

// Lines where counting without texts could part from a full read: repeated and escaped
// keys, blank and Unicode-blank texts, a blank text long enough to be cut (the cut adds a
// marker), members of the wrong kind, ids only in the later members, numbers past 64 bits.
TEST(CountTest, TrickyClaudeLinesCountAsTheFullReadDoes) {
  testing::TempDir dir;
  const std::string longBlank(9000, ' ');
  const std::string nbsp = "\u00a0\u3000";
  const std::vector<std::string> lines = {
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + longBlank +
          R"("}]}})",
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
          std::string(7000, ' ') + R"("}]}})",
      R"({"type":"user","message":{"role":"user","content":[")" + longBlank + R"("]}})",
      R"({"type":"user","message":{"role":"user","content":[" ","",{"type":"text","text":")" + nbsp + R"("}]}})",
      R"({"type":"user","message":{"role":"user","content":[" ",{"type":"text","text":"x"}]}})",
      R"({"type":"user","message":{"role":"user","content":")" + nbsp + R"( \n"}})",
      R"({"role":"assistant","role":"user","content":"the last role wins"})",
      R"({"type":"user","message":{"role":"assistant"},"message":{"role":"user","content":"last message"}})",
      R"({"\u0074ype":"user","content":"escaped key"})",
      R"({"type":" user ","content":"role is not trimmed"})",
      R"({"type":"user","message":"not an object","content":"top level"})",
      R"({"type":"user","message":{"role":"user","content":null},"content":"message content is null"})",
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_call_id":" t9 "},)"
      R"({"type":"tool_result","tool_use_id":" ","toolCallId":""},{"type":"tool_result","content":7}]}})",
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"thinking","thinking":"x"},)"
      R"({"type":"text","text":""},{"type":"toolCall","arguments":{"a":1}},{"type":"tool_use","input":null},)"
      R"("loose string",{"type":"text","text":7}]}})",
      R"({"type":"assistant","message":{"role":"assistant","content":{"type":"text","text":"object content"}}})",
      R"({"type":"assistant","timestamp":123456789012345678901234567890,"content":"a number past 64 bits"})",
      R"({"type":"user","timestamp":null,"message":{"timestamp":1700000000,"role":"user","content":"t"}})",
      R"({"type":"user","content":"ok"} trailing)",
      R"({"type":"user","content":"a \q bad escape"})",
      R"({"type":"user","content":[1,2,]})",
  };
  std::string body;
  for (const auto& l : lines) body += l + "\n";
  fs::path p = dir / "tricky.jsonl";
  testing::writeFile(p, body);
  setMtime(p, 1'700'000'000);
  expectCountsMatchFullRead(p, {1, 2, 5});
  // The long blank text is cut, and its marker makes the first line a message.
  auto full = NewClaudeCodeScanner()->Read(Item{.Platform = kClaudeCode, .Path = p.string()});
  ASSERT_TRUE(full && *full);
  ASSERT_FALSE((*full)->Messages.empty());
  EXPECT_EQ((*full)->Messages[0].Role, "assistant");
  EXPECT_NE((*full)->Messages[0].Content->asString().find("trimmed"), std::string::npos);
}

TEST(CountTest, ReadCountsSplitsLargeSessions) {
  testing::TempDir dir;
  // Past the size at which all processors share one file.
  std::string body;
  int64_t lines = 0;
  while (static_cast<int64_t>(body.size()) < kSplitCountBytes + (1 << 20)) {
    body += (lines % 7 == 3 ? kUntimedUser : kToolUse) + "\n";
    ++lines;
  }
  fs::path big = dir / "big.jsonl";
  testing::writeFile(big, body);
  setMtime(big, 1'000'000'000);
  fs::path small = dir / "small.jsonl";
  testing::writeFile(small, kTimedUser + "\n");

  auto scanner = NewClaudeCodeScanner();
  std::vector<Item> items{
      {.Platform = kClaudeCode, .Path = big.string(), .SizeBytes = static_cast<int64_t>(body.size())},
      {.Platform = kClaudeCode, .Path = small.string(), .SizeBytes = 100}};
  readCounts(*scanner, items);
  auto full = scanner->Read(Item{.Platform = kClaudeCode, .Path = big.string()});
  ASSERT_TRUE(full && *full);
  Item want = fromFullRead(**full);
  EXPECT_EQ(items[0].MessageCount, want.MessageCount);
  EXPECT_EQ(items[0].ToolCallCount, want.ToolCallCount);
  EXPECT_EQ(items[0].StartedAt, want.StartedAt);
  EXPECT_EQ(items[0].StartedAt, "2001-09-09T01:46:40Z");  // the file time plus four milliseconds
  EXPECT_EQ(items[1].MessageCount, 1);
  EXPECT_EQ(items[1].StartedAt, "2025-03-04T05:06:07Z");
}

}  // namespace
}  // namespace nuvemo::importer
