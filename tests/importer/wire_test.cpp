// The request body written straight from the messages is byte for byte what the generic
// JSON writer gives for the same record.
#include <gtest/gtest.h>

#include "codec/json.h"
#include "importer/convid.h"
#include "importer/model.h"
#include "importer/wire.h"

namespace nuvemo::importer {
namespace {

std::vector<AgentMemoryMessage> sampleMessages() {
  AgentMemoryMessage plain{.Role = "user", .Timestamp = 1735787040000, .Content = codec::Value("hello")};
  AgentMemoryMessage escapes{
      .Role = "assistant",
      .Timestamp = 0,
      .Content =
          codec::Value(std::string("q\"b\\s/\n\r\t\b\f\x01 <a&b> caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 bad\xff end"))};
  AgentMemoryMessage emptyText{.Role = "user", .Timestamp = -5, .Content = codec::Value("")};
  AgentMemoryMessage noContent{.Role = "assistant", .Timestamp = 7};
  noContent.ToolCalls = {{"call_1", "function", "Read", R"({"path":"/a<b>"})"}, {"call_2", "", "Bash", "{}"}};
  AgentMemoryMessage tool{.Role = "tool", .Timestamp = 8, .Content = codec::Value("out"), .ToolCallID = "call_1"};
  codec::Value object = codec::Value::object();
  object["k"] = codec::Value("v");
  AgentMemoryMessage structured{.Role = "user", .Timestamp = 9, .Content = object};
  return {plain, escapes, emptyText, noContent, tool, structured};
}

// The record the request body stands for, built the generic way.
codec::Value requestRecord(const std::string& id, const std::vector<AgentMemoryMessage>& msgs, const BatchFlags& f) {
  codec::Array arr;
  for (const auto& m : msgs) arr.push_back(toValue(m));
  return codec::RecordBuilder()
      .add("ConversationID", "conversationId", id)
      .add("Messages", "messages", codec::Value(std::move(arr)))
      .add("Flush", "flush", f.flush)
      .opt("Sync", "sync", f.sync)
      .opt("Offline", "offline", f.offline)
      .opt("OfflineBatchIndex", "offlineBatchIndex", f.offlineBatchIndex)
      .build();
}

TEST(WireTest, MatchesTheGenericWriter) {
  auto msgs = sampleMessages();
  for (const auto& m : msgs) {
    EXPECT_EQ(encodeMessage(m), codec::writeJSON(toValue(m)));
    EXPECT_EQ(messageBytes(m), codec::writeJSON(toValue(m)).size());
  }
  const BatchFlags flags[] = {
      {false, true, false, 0}, {true, true, false, 0}, {false, false, true, 0}, {false, false, true, 2}};
  for (const auto& f : flags) {
    std::vector<std::string> encoded;
    for (const auto& m : msgs) encoded.push_back(encodeMessage(m));
    EXPECT_EQ(requestBody("import-claude-code-<x>", encoded, f),
              codec::writeJSON(requestRecord("import-claude-code-<x>", msgs, f)));
  }
}

TEST(WireTest, BatchesCutAtTheBudgetAsTheMessageBatcherDoes) {
  auto msgs = sampleMessages();
  for (int budget : {0, 1, 60, 120, 400, 65536}) {
    auto batches = encodeBatches(msgs, budget);
    auto reference = batchMessagesByBytes(msgs, budget);
    ASSERT_EQ(batches.size(), reference.size()) << budget;
    for (size_t i = 0; i < batches.size(); ++i) {
      ASSERT_EQ(batches[i].size(), reference[i].size()) << budget;
      for (size_t j = 0; j < batches[i].size(); ++j) EXPECT_EQ(batches[i][j], encodeMessage(reference[i][j]));
    }
  }
}

}  // namespace
}  // namespace nuvemo::importer
