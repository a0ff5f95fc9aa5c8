/*
 * Checks how OpenClawScanner lists trajectory files and rebuilds a conversation from the message
 * snapshots inside them. A snapshot holds the whole conversation so far, so the reader takes the
 * last usable one instead of adding them up; `completed` writes such a record. The tests cover the
 * conversion of one crowded snapshot, a file without any, the listing, and sample files that are
 * scanned and then read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "importer/scanners/openclaw.h"
#include "read_session.h"
#include "support/realworld.h"
#include "support/test_env.h"
#include "sys/stat_time.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

using testutil::readSession;
using testutil::text;

// No origin is passed, because the conversation id comes from the sessionId inside the file.
Conversation readFile(const fs::path& p) {
  return readSession(OpenClawScanner(), Item{.Platform = kOpenClaw, .Path = p.string()});
}

// `snapshot` is pasted in as raw JSON and must be an array. The session id "later" is there to
// show that it does not replace the one from the metadata record.
std::string completed(const std::string& snapshot) {
  return R"({"type":"model.completed","sessionId":"later","data":{"messagesSnapshot":)" + snapshot + "}}\n";
}

TEST(OpenClawReadTest, LastNonEmptySnapshotWins) {
  testing::TempDir dir;
  fs::path p = dir / "agents/main/sessions/s.trajectory.jsonl";
  testing::writeFile(
      p,
      R"({"type":"trace.metadata","sessionId":"sess-1"})"
      "\n" +
          completed(R"([{"role":"user","content":"first"}])") +
          completed(
              R"([{"role":"user","content":"second"},{"role":"assistant","content":[{"type":"text","text":"ok"}]}])") +
          "not json\n" +
          completed(
              "["
              R"({"role":"user","timestamp":"2025-01-02T03:04:05Z","content":[{"type":"text","text":"third"},"  ",{"type":"image","text":"caption"}]},)"
              R"("stray",)"
              R"({"role":"user","content":[{"type":"image"}]},)"
              R"({"role":"assistant","content":"plain string"},)"
              R"({"role":"assistant","timestamp":1735787046,"content":[{"type":"thinking","text":"t"},{"type":"toolCall","name":"read","arguments":{"p":1}},{"type":"text","text":"a"},{"type":"text","text":"b"}]},)"
              R"({"role":"toolResult","tool_call_id":"tc-1","content":[]},)"
              R"({"role":"toolResult","content":"x"},)"
              R"({"role":"system","content":"s"},)"
              R"({"content":"no role"},)"
              R"({"role":"assistant","content":[{"type":"toolCall","id":"id-9","name":"","arguments":"{\"q\":\"nvk_abcdefghij\"}"}]})"
              "]") +
          completed("[]") +
          R"({"type":"model.completed","data":{"truncated":true}})"
          "\n");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // Entries without a timestamp are dated from the file's modification time in milliseconds, so it
  // is read after the file is written.
  int64_t base = nuvemo::sys::modTimeNs(st) / 1'000'000;

  Conversation c = readFile(p);
  EXPECT_EQ(c.ID, "import-openclaw-sess-1");
  ASSERT_EQ(c.Messages.size(), 4u);
  // User parts are joined by one newline. A bare string counts as a part even when blank, and so
  // does the text of an image part.
  EXPECT_EQ(text(c.Messages[0]), "third\n  \ncaption");
  EXPECT_EQ(c.Messages[0].Timestamp, 1735787045000);
  const auto& a = c.Messages[1];
  // Assistant text parts are joined by a blank line instead, and the thinking part is left out.
  EXPECT_EQ(text(a), "a\n\nb");
  ASSERT_EQ(a.ToolCalls.size(), 1u);
  // The generated id is made of the message time, the entry's index 4 and the part's index 1. The
  // time was given as 1735787046 seconds and is scaled to milliseconds.
  EXPECT_EQ(a.ToolCalls[0], (AgentMemoryToolCall{"oc_tool_1735787046000_4_1", "function", "read", R"({"p":1})"}));
  EXPECT_EQ(c.Messages[2].Role, "tool");
  EXPECT_EQ(c.Messages[2].ToolCallID, "tc-1");
  EXPECT_EQ(text(c.Messages[2]), "tool result");
  // File time plus the entry's index in the snapshot, 5, not its index among the kept messages, 2.
  EXPECT_EQ(c.Messages[2].Timestamp, base + 5);
  EXPECT_FALSE(c.Messages[3].Content);
  // An empty tool name becomes "unknown". Arguments given as a string are kept as that string,
  // with the key-like value redacted.
  EXPECT_EQ(c.Messages[3].ToolCalls[0], (AgentMemoryToolCall{"id-9", "function", "unknown", R"({"q":"[redacted]"})"}));

  ASSERT_EQ(c.Warnings.size(), 6u);
  // Only the start is compared, since the rest is the JSON parser's own wording.
  EXPECT_EQ(c.Warnings[0].rfind("line 4: json decode error: ", 0), 0u) << c.Warnings[0];
  EXPECT_EQ(
      std::vector<std::string>(c.Warnings.begin() + 1, c.Warnings.end()),
      (std::vector<std::string>{
          "snapshot[1]: not an object, skipped", "snapshot[2]: user message with no text, skipped",
          "snapshot[3]: assistant message with no content, skipped",
          "snapshot[6]: toolResult missing toolCallId, dropped", "snapshot[7]: unknown role \"system\", skipped"}));
  EXPECT_EQ(c.item.StartedAt, "2025-01-02T03:04:05Z");
}

// The metadata has no sessionId, so the id falls back to a 12-character suffix. A missing snapshot
// is a warning and not a read error.
TEST(OpenClawReadTest, NoSnapshot) {
  testing::TempDir dir;
  fs::path p = dir / "a.trajectory.jsonl";
  testing::writeFile(p, R"({"type":"trace.metadata"})"
                        "\n"
                        R"({"type":"model.completed","data":{}})"
                        "\n");
  Conversation c = readFile(p);
  EXPECT_TRUE(c.Messages.empty());
  EXPECT_EQ(c.Warnings, std::vector<std::string>{"no model.completed snapshot found"});
  EXPECT_EQ(c.ID.size(), std::string("import-openclaw-").size() + 12);
}

TEST(OpenClawScanTest, ListsTrajectoriesOnly) {
  testing::TempDir dir;
  fs::path root = dir / "agents";
  // Written as b before a, while the scan must return a first. The plain a.jsonl beside them must
  // not be listed.
  testing::writeFile(root / "main/sessions/b.trajectory.jsonl", "{}\n");
  testing::writeFile(root / "main/sessions/a.trajectory.jsonl", "{}\n");
  testing::writeFile(root / "main/sessions/a.jsonl", "{}\n");
  auto items = OpenClawScanner().Scan({(dir / "absent").string(), root.string()});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].Path, (root / "main/sessions/a.trajectory.jsonl").string());
  EXPECT_EQ((*items)[1].Platform, kOpenClaw);
}

// Trimmed trajectories written by OpenClaw, and a pi session (the record shape of
// OpenClaw's own session log, not a trajectory): all read, only one holds a snapshot.
TEST(OpenClawRealWorldTest, SamplesReadWithExpectedCounts) {
  NUVEMO_REALWORLD_OR_SKIP(realworld);
  struct Case {
    std::string dir, file;
    size_t messages;
    std::vector<std::string> warnings;  // prefixes
  } cases[] = {
      {"openclaw", "usage-tracker_sample-codex.trajectory.jsonl", 2, {}},
      {"openclaw", "usage-tracker_sample-no-snapshot.trajectory.jsonl", 0, {"no model.completed snapshot found"}},
      {"openclaw", "usage-tracker_sample-truncated.trajectory.jsonl", 0, {"no model.completed snapshot found"}},
      {"other",
       "agentsview_pi_session.jsonl",
       0,
       {"line 10: json decode error: ", "no model.completed snapshot found"}},
  };
  testing::TempDir home;
  fs::path sessions = home / ".openclaw/agents/main/sessions";
  fs::create_directories(sessions);
  for (const auto& c : cases) {
    // The scan lists only names ending in .trajectory.jsonl, so the pi session is renamed to be
    // picked up. The read loop below repeats this expression, and the two must agree.
    std::string name = c.file.ends_with(".trajectory.jsonl") ? c.file : "pi.trajectory.jsonl";
    fs::copy_file(realworld / c.dir / c.file, sessions / name);
  }
  auto items = OpenClawScanner().Scan({(home / ".openclaw/agents").string()});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), std::size(cases));
  // Files are read by name, not through the scanned items, so the table need not follow the scan's
  // order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string name = c.file.ends_with(".trajectory.jsonl") ? c.file : "pi.trajectory.jsonl";
    Conversation conv = readFile(sessions / name);
    EXPECT_EQ(conv.Messages.size(), c.messages);
    // Must stop the test on a mismatch, because the loop below indexes conv.Warnings by the
    // expected count.
    ASSERT_EQ(conv.Warnings.size(), c.warnings.size());
    for (size_t i = 0; i < c.warnings.size(); ++i)
      EXPECT_EQ(conv.Warnings[i].rfind(c.warnings[i], 0), 0u) << conv.Warnings[i];
  }
}

}  // namespace
}  // namespace nuvemo::importer
