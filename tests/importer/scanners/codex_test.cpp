/*
 * Checks how CodexScanner turns rollout files into conversations and which files it lists. The
 * read tests write a file, read it through readFile and compare messages, tool calls, times and
 * warnings; the scan test builds a dated folder tree and compares the listed paths. The last test
 * copies sample rollouts into such a tree, compares their totals with a table, and then reads them
 * from several threads to show that concurrent reads agree with a single-threaded one. Expected
 * times for records without a timestamp are built from the file's modification time, so that is
 * taken after the file is written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "importer/scanners/codex.h"
#include "read_session.h"
#include "support/realworld.h"
#include "support/test_env.h"
#include "sys/stat_time.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

using testutil::readSession;
using testutil::text;

// Cuts nanoseconds down to whole milliseconds, the unit of message timestamps. The stat is checked
// with EXPECT since ASSERT cannot be used in a function that returns a value; the zeroed struct
// makes a failed stat give 0.
int64_t mtimeMs(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return nuvemo::sys::modTimeNs(st) / 1'000'000;
}

// The item carries just the platform and path, so a read cannot lean on the size or time a scan
// would have filled in. Each call makes a new scanner, so nothing is carried over from an earlier
// read.
Conversation readFile(const fs::path& p, ReadMode mode = ReadMode::Full) {
  return readSession(CodexScanner(), Item{.Platform = kCodex, .Path = p.string()}, mode);
}

TEST(CodexReadTest, ConversionRules) {
  testing::TempDir dir;
  fs::path p = dir / "sessions/2025/01/02/rollout-a.jsonl";
  testing::writeFile(
      p,
      R"({"timestamp":"2025-01-02T03:04:05Z","type":"session_meta","payload":{"id":"s1"}})"
      "\n"
      R"({"timestamp":"2025-01-02T03:04:05Z","type":"turn_context","payload":{}})"
      "\n"
      R"({"type":"event_msg","payload":{"type":"agent_message","message":"x"}})"
      "\n"
      R"({"type":"event_msg","payload":{"type":"brand_new_event"}})"
      "\n"
      "\n"
      R"({"timestamp":"2025-01-02T03:04:06.5Z","type":"response_item","payload":{"type":"message","role":"developer","content":[{"type":"input_text","text":"rules"},"",{"type":"image","text":"no"}]}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"system","content":"dropped"}})"
      "\n"
      R"({"timestamp":1735787047,"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":" key sk-abcdefghijklmnop1234 "}]}})"
      "\n"
      R"({"timestamp":1735787048000,"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"cmd\":\"ls\"}"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","output":"lost"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"custom_tool_call","call_id":"c2","input":{"patch":"x"}}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"c2","output":[{"type":"output_text","text":"done"}]}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c3","output":{"content":[{"type":"output_text","text":"hidden"}]}}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"web_search_call","action":{"query":"q"}}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"reasoning","summary":[]}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"ghost_item"}})"
      "\n"
      R"({"type":"response_item","payload":{"role":"user"}})"
      "\n"
      R"({"type":"response_item","payload":"text"})"
      "\n"
      "{broken\n");
  int64_t base = mtimeMs(p);
  Conversation c = readFile(p);

  // The system message, the reasoning item, the payload with no type and the payload that is a
  // plain string give no message, and no warning either.
  ASSERT_EQ(c.Messages.size(), 7u);
  EXPECT_EQ(c.Messages[0].Role, "user");  // developer
  // Of the three content parts just the first counts: the empty string and the image part add
  // nothing, even though the image part has a "text" field.
  EXPECT_EQ(text(c.Messages[0]), "rules");
  EXPECT_EQ(c.Messages[0].Timestamp, 1735787046500);
  EXPECT_EQ(c.Messages[1].Role, "assistant");
  EXPECT_EQ(text(c.Messages[1]), "key [redacted]");
  EXPECT_EQ(c.Messages[1].Timestamp, 1735787047000);
  ASSERT_EQ(c.Messages[2].ToolCalls.size(), 1u);
  // A message that carries a call has no content at all, which differs from having an empty
  // string.
  EXPECT_FALSE(c.Messages[2].Content);
  // With no call_id the id is built from the record's time. The arguments arrive as a string that
  // already holds JSON and must not be encoded a second time; the custom call after it passes an
  // object, which is turned into JSON.
  EXPECT_EQ(c.Messages[2].ToolCalls[0],
            (AgentMemoryToolCall{"codex_tool_1735787048000", "function", "shell", R"({"cmd":"ls"})"}));
  EXPECT_EQ(c.Messages[3].ToolCalls[0], (AgentMemoryToolCall{"c2", "function", "unknown", R"({"patch":"x"})"}));
  EXPECT_EQ(c.Messages[4].Role, "tool");
  EXPECT_EQ(c.Messages[4].ToolCallID, "c2");
  EXPECT_EQ(text(c.Messages[4]), "done");
  // Record 11 has no timestamp, so it gets the file time plus 11 milliseconds.
  EXPECT_EQ(c.Messages[4].Timestamp, base + 11);
  // Only a string or a list output gives text.
  EXPECT_EQ(text(c.Messages[5]), "tool result");
  // The search call is record 13 and has neither a time nor an id. Its number therefore appears
  // twice: added to the file time, and again as the suffix.
  EXPECT_EQ(c.Messages[6].ToolCalls[0], (AgentMemoryToolCall{"codex_web_search_" + std::to_string(base + 13) + "_13",
                                                             "function", "web_search", R"({"query":"q"})"}));

  ASSERT_EQ(c.Warnings.size(), 4u);
  // Record 3, an agent_message event, is skipped in silence as a known type; an unknown event type
  // is skipped with a warning.
  EXPECT_EQ(c.Warnings[0], "line 4: unknown event_msg payload type \"brand_new_event\", skipped");
  EXPECT_EQ(c.Warnings[1], "line 9: function_call_output missing call_id, dropped");
  EXPECT_EQ(c.Warnings[2], "line 15: unknown response_item payload type \"ghost_item\", skipped");
  EXPECT_EQ(c.Warnings[3].rfind("line 18: json decode error: ", 0), 0u) << c.Warnings[3];
  // Taken from the first message, not from the session_meta record one second earlier.
  // 1735787046500 is cut down to the second, giving 03:04:06.
  EXPECT_EQ(c.item.StartedAt, "2025-01-02T03:04:06Z");
  // Always the path hash, whatever the session says about itself.
  EXPECT_EQ(c.ID.size(), std::string("import-codex-").size() + 12);
  EXPECT_EQ(c.ID, readFile(p).ID);

  Conversation counted = readFile(p, ReadMode::Count);
  ASSERT_EQ(counted.Messages.size(), c.Messages.size());
  for (size_t i = 0; i < c.Messages.size(); ++i) {
    EXPECT_EQ(counted.Messages[i].Role, c.Messages[i].Role);
    EXPECT_EQ(counted.Messages[i].ToolCalls.size(), c.Messages[i].ToolCalls.size());
    EXPECT_EQ(counted.Messages[i].Timestamp, c.Messages[i].Timestamp);
  }
  // The warnings must match in full too, so counting has to go through the same checks on each
  // record as a full read.
  EXPECT_EQ(counted.Warnings, c.Warnings);
}

TEST(CodexReadTest, BookkeepingOnlyAndFailures) {
  testing::TempDir dir;
  fs::path p = dir / "r.jsonl";
  testing::writeFile(p, R"({"type":"session_meta","payload":{}})"
                        "\n"
                        R"({"type":"event_msg","payload":{"type":"token_count"}})"
                        "\n");
  // Known bookkeeping records produce neither messages nor warnings, and the file still reads as
  // an empty conversation.
  Conversation c = readFile(p);
  EXPECT_TRUE(c.Messages.empty());
  EXPECT_TRUE(c.Warnings.empty());

  auto missing = CodexScanner().Read(Item{.Platform = kCodex, .Path = (dir / "gone.jsonl").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + (dir / "gone.jsonl").string() + ": no such file or directory");
}

TEST(CodexScanTest, ListsRolloutsButNotTrajectories) {
  testing::TempDir dir;
  fs::path root = dir / "sessions";
  testing::writeFile(root / "2025/01/02/rollout-b.jsonl", "{}\n");
  testing::writeFile(root / "2025/01/01/rollout-a.jsonl", "{}\n");
  testing::writeFile(root / "2025/01/01/x.trajectory.jsonl", "{}\n");
  testing::writeFile(root / "2025/01/01/notes.json", "{}\n");
  // The absent root is skipped without failing the scan.
  auto items = CodexScanner().Scan({(dir / "absent").string(), root.string()});
  ASSERT_TRUE(items);
  std::vector<std::string> got;
  for (const auto& i : *items) {
    got.push_back(i.Path.substr(root.string().size()));
    EXPECT_EQ(i.Platform, kCodex);
    // Three bytes: two braces and the line feed.
    EXPECT_EQ(i.SizeBytes, 3);
    EXPECT_TRUE(i.OriginID.empty());
  }
  // Sorted by path although "rollout-b" was written first. The trajectory file is left out even
  // though its name also ends in ".jsonl".
  EXPECT_EQ(got, (std::vector<std::string>{"/2025/01/01/rollout-a.jsonl", "/2025/01/02/rollout-b.jsonl"}));
}

// Rollouts written by Codex (and one by a Codex-derived agent), counted by reading them.
// The oldest layout has no envelope: its response items stand at the top level.
TEST(CodexRealWorldTest, SamplesReadWithExpectedCounts) {
  NUVEMO_REALWORLD_OR_SKIP(realworld);
  struct Case {
    std::string file;
    size_t messages, toolCalls, toolResults, warnings;
  } cases[] = {
      {"agentsview_traex_rollout_subagent.jsonl", 8, 3, 3, 2},
      {"localpush_rollout-2026-02-23T12-40-23-019c8a4c-ed82-79a1-aa28-7738fc5ab61a.head.jsonl", 79, 30, 29, 0},
      {"localpush_rollout-2026-02-23T13-19-38-019c8a70-dda7-7f33-98ea-f30553347322.jsonl", 10, 1, 0, 0},
      {"localpush_rollout-2026-02-23T20-34-25-019c8bfe-ec25-79e0-97d7-bda6a9c575ff.jsonl", 23, 5, 5, 0},
      {"openai-codex_tui_fixtures_rollout-newlines.jsonl", 2, 0, 0, 0},
  };
  const fs::path src = realworld / "codex";
  ASSERT_TRUE(fs::exists(src)) << src;
  testing::TempDir home;
  fs::path day = home / ".codex/sessions/2026/02/23";
  fs::create_directories(day);
  for (const auto& e : fs::directory_iterator(src)) fs::copy_file(e.path(), day / e.path().filename());
  auto items = CodexScanner().Scan({(home / ".codex/sessions").string()});
  ASSERT_TRUE(items);
  // ASSERT, so a sample without a row in the table, or a row without its sample, stops the test
  // here.
  ASSERT_EQ(items->size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Conversation conv = readFile(day / c.file);
    size_t calls = 0, results = 0;
    // Calls and results are tallied separately, as a call may have no result: the second sample
    // has 30 calls and 29 results.
    for (const auto& m : conv.Messages) {
      calls += m.ToolCalls.size();
      results += m.Role == "tool";
      EXPECT_TRUE(m.Content || !m.ToolCalls.empty());
    }
    EXPECT_EQ(conv.Messages.size(), c.messages);
    EXPECT_EQ(calls, c.toolCalls);
    EXPECT_EQ(results, c.toolResults);
    EXPECT_EQ(conv.Warnings.size(), c.warnings);
  }

  // Reads on several threads at once give what one thread gives.
  std::vector<Conversation> want;
  // Filled completely before any thread starts, in the order of the items, so index i means the
  // same file in both lists and the threads only read them.
  for (const auto& item : *items) want.push_back(readFile(item.Path));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // Four threads make five rounds over five files, 100 reads in all. Each thread adds to an
    // atomic counter and the main thread checks it after the joins; a failed or empty read counts
    // as a mismatch and is tested first, before the result is dereferenced.
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < items->size(); ++i) {
          auto got = CodexScanner().Read((*items)[i]);
          if (!got || !*got || (*got)->Messages != want[i].Messages || (*got)->Warnings != want[i].Warnings)
            ++mismatches;
        }
      }
    });
  }
  // The threads hold references to local variables, so they must be joined before the counter is
  // read and the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace nuvemo::importer
