/*
 * Checks how KimicodeScanner finds wire logs under a sessions folder and turns their JSON lines
 * into a Conversation. The read test builds one log by hand, with `loop` wrapping the step events,
 * and compares roles, texts, ids and warnings. The scan test compares pairs of path and origin id,
 * and the last test copies sample files into the expected folder layout, scans it and reads what
 * was listed. Each test works in its own temporary folder, so the order they run in does not
 * matter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "importer/scanners/kimicode.h"
#include "read_session.h"
#include "support/realworld.h"
#include "support/test_env.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

using testutil::readSession;
using testutil::text;

// With an origin the conversation id is the platform prefix plus that origin; when it is left
// empty, the id ends in a 12-character suffix instead.
Conversation readFile(const fs::path& p, const std::string& origin = "") {
  return readSession(KimicodeScanner(), Item{.Platform = kKimicode, .Path = p.string(), .OriginID = origin});
}

// `event` must be a complete JSON object, since it is pasted in unquoted. The newline ends the
// record, so one call adds one line to the log and shifts the line numbers that warnings and
// generated tool ids carry.
std::string loop(const std::string& event, int64_t time) {
  return R"({"type":"context.append_loop_event","time":)" + std::to_string(time) + R"(,"event":)" + event + "}\n";
}

TEST(KimicodeReadTest, TurnsStepsAndTools) {
  testing::TempDir dir;
  fs::path p = dir / "wire.jsonl";
  testing::writeFile(
      p,
      R"({"type":"metadata","protocol_version":"1.1"})"
      "\n"
      R"({"type":"context.append_message","time":1735787045000,"message":{"role":"user","content":[{"type":"text","text":"hi"},{"type":"text","text":"there"}]}})"
      "\n"
      R"({"type":"context.append_message","message":{"role":"user","origin":{"kind":"system"},"content":"injected"}})"
      "\n"
      R"({"type":"context.append_message","message":{"role":"user","origin":{"kind":""},"content":"  typed  "}})"
      "\n"
      R"({"type":"context.append_message","message":{"role":"assistant","content":"not from here"}})"
      "\n" +
          loop(R"({"type":"content.part","turnId":"t1","step":1,"part":{"type":"text","text":"Hel"}})", 1735787046000) +
          loop(R"({"type":"content.part","turnId":"t1","step":1,"part":{"type":"text","text":"lo "}})", 1735787047000) +
          loop(R"({"type":"content.part","turnId":"t1","step":1,"part":{"type":"think","text":"x"}})", 1735787047000) +
          loop(R"({"type":"content.part","turnId":"t1","step":1,"part":{"type":"text","text":"world"}})",
               1735787048000) +
          loop(R"({"type":"tool.call","turnId":"t1","step":1,"name":"Read","args":{"path":"/a"}})", 1735787049000) +
          loop(
              R"({"type":"tool.result","turnId":"t1","step":1,"parentUuid":"u-1","result":{"output":"  file body  "}})",
              1735787050000) +
          loop(R"({"type":"step.end","turnId":"t1","step":1})", 1735787051000) +
          loop(R"({"type":"content.part","turnId":"t1","step":2,"part":{"type":"text","text":"step two"}})",
               1735787052000) +
          loop(R"({"type":"tool.call","turnId":"t1","step":3,"toolCallId":"tc-3"})", 1735787053000) +
          loop(R"({"type":"tool.result","turnId":"t1","step":3,"result":{"output":1}})", 1735787054000) +
          loop(R"({"type":"tool.result","turnId":"t1","step":3,"toolCallId":"tc-3","result":{"output":""}})",
               1735787055000) +
          loop(R"({"type":"content.part","turnId":"t2","part":{"type":"text","text":"unclosed"}})", 1735787056000));

  Conversation c = readFile(p, "session_abc");
  EXPECT_EQ(c.ID, "import-kimicode-session_abc");
  std::vector<std::string> roles, texts;
  for (const auto& m : c.Messages) {
    roles.push_back(m.Role);
    texts.push_back(text(m));
  }
  // Texts still pending at the end of the file come last.
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "user", "assistant", "assistant", "tool", "tool", "assistant",
                                             "assistant"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"hi\nthere", "typed", "Hello world", "<none>", "file body", "tool result",
                                             "step two", "unclosed"}));
  // The step's text keeps the time of its first part.
  EXPECT_EQ(c.Messages[2].Timestamp, 1735787046000);
  ASSERT_EQ(c.Messages[3].ToolCalls.size(), 1u);
  EXPECT_EQ(c.Messages[3].ToolCalls[0],
            (AgentMemoryToolCall{"kimicode_tool_10", "function", "Read", R"({"path":"/a"})"}));
  // This result has no toolCallId either, and parentUuid takes its place.
  EXPECT_EQ(c.Messages[4].ToolCallID, "u-1");
  EXPECT_EQ(c.Messages[5].ToolCallID, "tc-3");
  EXPECT_EQ(c.Warnings, (std::vector<std::string>{"line 14: tool.call missing name, skipped",
                                                  "line 15: tool.result missing toolCallId, skipped"}));
  EXPECT_EQ(c.item.StartedAt, "2025-01-02T03:04:05Z");
}

// A log is listed when it is named exactly wire.jsonl and sits one folder below `agents`. The
// origin is the session folder's name, with "__coder" added for an agent other than main. "run1"
// does not start with "session_", so its log is listed with an empty origin, which differs from
// "-".
TEST(KimicodeScanTest, WireLogsUnderAgentsWithSessionIds) {
  testing::TempDir dir;
  fs::path root = dir / "sessions";
  struct Case {
    std::string rel, origin;  // origin "-" means not listed
  } cases[] = {
      {"h1/session_abc/agents/coder/wire.jsonl", "session_abc__coder"},
      {"h1/session_abc/agents/main/wire.jsonl", "session_abc"},
      {"h1/session_abc/agents/main/other.jsonl", "-"},
      {"h1/session_abc/agents/wire.jsonl", "-"},
      {"h1/session_abc/agents/main/sub/wire.jsonl", "-"},
      {"run1/agents/main/wire.jsonl", ""},
      {"run1/agents/main/xwire.jsonl", "-"},
  };
  for (const auto& c : cases) testing::writeFile(root / c.rel, "{}\n");
  // A root that does not exist must be passed over without failing the scan of the others.
  auto items = KimicodeScanner().Scan({(dir / "absent").string(), root.string()});
  ASSERT_TRUE(items);
  std::vector<std::pair<std::string, std::string>> got, want;
  for (const auto& i : *items) got.emplace_back(i.Path, i.OriginID);
  for (const auto& c : cases) {
    if (c.origin != "-") want.emplace_back((root / c.rel).string(), c.origin);
  }
  // The vectors are compared in order, so the listed rows of the table must stay in path order.
  EXPECT_EQ(got, want);

  Conversation noOrigin = readFile(root / "run1/agents/main/wire.jsonl");
  EXPECT_EQ(noOrigin.ID.size(), std::string("import-kimicode-").size() + 12);
}

// Wire logs written by Kimi Code, and legacy kimi-cli files of the older ~/.kimi layout
// (another record shape: read without error, nothing in it is a Kimi Code record).
TEST(KimicodeRealWorldTest, SamplesReadWithExpectedCounts) {
  NUVEMO_REALWORLD_OR_SKIP(realworld);
  struct Case {
    std::string file;
    size_t users, assistants;
  } cases[] = {
      {"kimi-code_vis_sample-main_agents_main_wire.jsonl", 1, 1},
      {"kimi-code_vis_sample-main_agents_agent-0_wire.jsonl", 0, 0},
      // Only user turns come from appended messages; the assistant reply there is context.
      {"kimi-code_vis_sample-compaction_agents_main_wire.jsonl", 2, 0},
      {"kimi-cli-legacy_with-tool-calls_wire.jsonl", 0, 0},
      {"kimi-cli-legacy_with-tool-calls_context.jsonl", 0, 0},
      {"kimi-cli-legacy_legacy-protocol-1.3_wire.jsonl", 0, 0},
      {"kimi-cli-legacy_legacy-protocol-1.3_context.jsonl", 0, 0},
      {"kimi-cli-legacy_recent-protocol-1.10_wire.jsonl", 0, 0},
  };
  testing::TempDir home;
  // The folder names follow the table index, and the checks below pair items[i] with cases[i].
  // Eight rows keep name order and table order the same; with more than ten, "session_10" would
  // sort before "session_2".
  fs::path sessions = home / ".kimi-code/sessions/wd1";
  int n = 0;
  for (const auto& c : cases) {
    fs::path dst = sessions / ("session_" + std::to_string(n++)) / "agents/main/wire.jsonl";
    fs::create_directories(dst.parent_path());
    fs::copy_file(realworld / "kimi" / c.file, dst);
  }
  // The session's state file sits beside its agents and is not a wire log.
  fs::copy_file(realworld / "kimi/kimi-code_vis_sample-main_state.json", sessions / "session_0/state.json");
  auto items = KimicodeScanner().Scan({(home / ".kimi-code/sessions").string()});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    const Item& item = (*items)[i];
    EXPECT_EQ(item.OriginID, "session_" + std::to_string(i));
    auto conv = KimicodeScanner().Read(item);
    // Read can fail, or succeed with nothing inside; both stop the test here, and only the first
    // has an error text to print.
    ASSERT_TRUE(conv && *conv) << (conv ? "" : conv.error().text());
    size_t users = 0, assistants = 0;
    for (const auto& m : (*conv)->Messages) {
      users += m.Role == "user";
      assistants += m.Role == "assistant";
    }
    EXPECT_EQ(users, cases[i].users);
    EXPECT_EQ(assistants, cases[i].assistants);
    // Proves that no message has a third role, such as "tool".
    EXPECT_EQ((*conv)->Messages.size(), users + assistants);
    EXPECT_TRUE((*conv)->Warnings.empty());
  }
}

}  // namespace
}  // namespace nuvemo::importer
