#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "importer/scanners/workbuddy.h"
#include "read_session.h"
#include "support/test_env.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

using testutil::readSession;
using testutil::text;

Conversation readFile(const fs::path& p) {
  return readSession(WorkBuddyScanner(), Item{.Platform = kWorkBuddy, .Path = p.string()});
}

TEST(WorkBuddyCleanTest, UserQueryAndInjectedBlocks) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<system-reminder>r</system-reminder>\n<user_query> hello </user_query>", "hello"},
      {"<user_query>first</user_query><user_query>second</user_query>", "first"},
      {"<system-reminder kind=\"x\">a\nb</system-reminder> Do it. <additional_data>\nd\n</additional_data>"
       "<working_memory_reminder>w</working_memory_reminder>",
       "Do it."},
      {"<system-reminder>only</system-reminder>\n<additional_data>x</additional_data>", ""},
      {"  plain words  ", "plain words"},
  };
  for (const auto& c : cases) EXPECT_EQ(workBuddyCleanUserText(c.in), c.want) << c.in;
}

TEST(WorkBuddyReadTest, ConversionRules) {
  testing::TempDir dir;
  fs::path p = dir / "projects/p1/s1.jsonl";
  std::string lines =
      R"({"type":"message","role":"user","sessionId":"","content":"<system-reminder>r</system-reminder><user_query> hello </user_query>"})"
      "\n"
      R"({"type":"message","role":"user","sessionId":"wb-1","timestamp":"2025-01-02T03:04:05Z","content":[{"type":"input_text","text":"<additional_data>x</additional_data> Do it. "},{"type":"image","text":"no"}]})"
      "\n"
      R"({"type":"message","role":"user","content":"<working_memory_reminder>w</working_memory_reminder>"})"
      "\n"
      R"({"type":"message","role":"user","content":"run","providerData":{"skipRun":true}})"
      "\n"
      R"({"type":"message","role":"assistant","content":"compact","providerData":{"agent":"compact"}})"
      "\n"
      R"({"type":"message","role":"assistant","content":"mate","providerData":{"teammateMessage":{"from":"bob"}}})"
      "\n"
      R"({"type":"message","role":"assistant","content":"kept","providerData":{"skipRun":false,"teammateMessage":{"from":""}}})"
      "\n"
      R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"answer"},{"type":"reasoning","text":"why"}]})"
      "\n"
      R"({"type":"function_call","timestamp":1735787046})"
      "\n"
      R"({"type":"function_call_result","callId":"c1","output":{"type":"text","text":"ok"}})"
      "\n"
      R"({"type":"function_call_result","callId":"c2","output":{"type":"json","b":1,"a":"<x>"}})"
      "\n"
      R"({"type":"function_call_result","callId":" ","output":5})"
      "\n"
      R"({"type":"function_call_result","output":"lost"})"
      "\n"
      R"({"type":"ai-title","title":"t"})"
      "\n"
      R"({"type":"summary"})"
      "\n"
      R"({"type":"message","role":"system","content":"sys"})"
      "\n"
      R"({"type":5})"
      "\n"
      R"({"type":"function_call","callId":"c9","name":"Bash","arguments":{"cmd":"echo AKIAABCDEFGHIJKLMNOP"}})"
      "\n";
  testing::writeFile(p, lines);
  Conversation c = readFile(p);
  std::vector<std::string> texts;
  for (const auto& m : c.Messages) texts.push_back(m.Role + ":" + text(m));
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "user:hello", "user:Do it.", "assistant:kept", "assistant:answer", "assistant:<none>", "tool:ok",
                "tool:{\"a\":\"\\u003cx\\u003e\",\"b\":1,\"type\":\"json\"}", "tool:tool result", "assistant:<none>"}));
  EXPECT_EQ(c.Messages[1].Timestamp, 1735787045000);
  EXPECT_EQ(c.Messages[4].ToolCalls[0],
            (AgentMemoryToolCall{"workbuddy_tool_1735787046000", "function", "unknown", "{}"}));
  EXPECT_EQ(c.Messages[5].ToolCallID, "c1");
  EXPECT_EQ(c.Messages[7].ToolCallID, " ");
  EXPECT_EQ(c.Messages[8].ToolCalls[0],
            (AgentMemoryToolCall{"c9", "function", "Bash", R"({"cmd":"echo [redacted]"})"}));
  EXPECT_EQ(c.Warnings, (std::vector<std::string>{"line 13: function_call_result missing callId, dropped",
                                                  "line 15: unknown record type \"summary\", skipped"}));
  EXPECT_EQ(c.ID, "import-workbuddy-wb-1");
  EXPECT_TRUE(c.item.OriginID.empty());

  // Another file of the same session shares the identifier.
  testing::writeFile(dir / "projects/p1/s2.jsonl", R"({"type":"ai-title","sessionId":"wb-1"})"
                                                   "\n");
  EXPECT_EQ(readFile(dir / "projects/p1/s2.jsonl").ID, c.ID);
}

TEST(WorkBuddyScanTest, ListsJsonlFiles) {
  testing::TempDir dir;
  fs::path root = dir / "projects";
  testing::writeFile(root / "p2/b.jsonl", "{}\n");
  testing::writeFile(root / "p1/a.jsonl", "{}\n");
  testing::writeFile(root / "p1/a.json", "{}\n");
  auto items = WorkBuddyScanner().Scan({(dir / "absent").string(), root.string()});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].Path, (root / "p1/a.jsonl").string());
  EXPECT_EQ((*items)[1].Platform, kWorkBuddy);
  EXPECT_TRUE((*items)[1].OriginID.empty());
}

}  // namespace
}  // namespace nuvemo::importer
