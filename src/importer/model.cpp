#include "importer/model.h"

namespace nuvemo::importer {

using codec::RecordBuilder;
using codec::Value;

std::vector<std::string> ScanReport::DroppedPaths() const {
  std::vector<std::string> out(SkippedActive);
  out.insert(out.end(), SkippedHooked.begin(), SkippedHooked.end());
  for (const auto& s : SkippedUnsupported) out.push_back(s.Path);
  return out;
}

Value toValue(const Item& item) {
  return RecordBuilder()
      .add("Platform", "platform", item.Platform)
      .add("Path", "path", item.Path)
      .opt("OriginID", "originId", item.OriginID)
      .opt("StartedAt", "startedAt", item.StartedAt)
      .opt("UpdatedAt", "updatedAt", item.UpdatedAt)
      .add("MessageCount", "messageCount", item.MessageCount)
      .add("ToolCallCount", "toolCallCount", item.ToolCallCount)
      .add("ToolResultCount", "toolResultCount", item.ToolResultCount)
      .add("SizeBytes", "sizeBytes", item.SizeBytes)
      .add("Status", "status", item.Status)
      .opt("SkipReason", "skipReason", item.SkipReason)
      .opt("OwnerPlatform", "ownerPlatform", item.OwnerPlatform)
      .build();
}

Value toValue(const AgentMemoryToolCall& call) {
  return RecordBuilder()
      .add("ID", "id", call.ID)
      .opt("Type", "type", call.Type)
      .add("Name", "name", call.Name)
      .add("Arguments", "arguments", call.Arguments)
      .build();
}

Value toValue(const AgentMemoryMessage& msg) {
  RecordBuilder b;
  b.add("Role", "role", msg.Role).add("Timestamp", "timestamp", msg.Timestamp);
  // An absent content is omitted; a present one is written even when it is empty text,
  // the way an interface-typed field with omitempty behaves only for nil.
  if (msg.Content) b.add("Content", "content", *msg.Content);
  codec::Array calls;
  for (const auto& c : msg.ToolCalls) calls.push_back(toValue(c));
  b.opt("ToolCalls", "toolCalls", Value(std::move(calls)));
  b.opt("ToolCallID", "toolCallId", msg.ToolCallID);
  return b.build();
}

Value toValue(const Conversation& conv) {
  codec::Array msgs;
  for (const auto& m : conv.Messages) msgs.push_back(toValue(m));
  return RecordBuilder()
      .add("Item", "item", toValue(conv.item))
      .add("ID", "conversationId", conv.ID)
      .add("Messages", "messages", Value(std::move(msgs)))
      .opt("Warnings", "warnings", Value::strings(conv.Warnings))
      .build();
}

Value toValue(const SkippedSession& s) {
  return RecordBuilder().add("Path", "path", s.Path).opt("Reason", "reason", s.Reason).build();
}

Value toValue(const ScanReport& r) {
  codec::Array items;
  for (const auto& i : r.Items) items.push_back(toValue(i));
  codec::Object nf;
  for (const auto& [k, v] : r.NotFound) nf[k] = v;
  codec::Array unsupported;
  for (const auto& s : r.SkippedUnsupported) unsupported.push_back(toValue(s));
  return RecordBuilder()
      .add("Items", "items", Value(std::move(items)))
      .opt("NotFound", "notFound", Value(std::move(nf)))
      .opt("DriftWarnings", "driftWarnings", Value::strings(r.DriftWarnings))
      .opt("SkippedActive", "skippedActive", Value::strings(r.SkippedActive))
      .opt("SkippedHooked", "skippedHooked", Value::strings(r.SkippedHooked))
      .opt("SkippedUnsupported", "skippedUnsupported", Value(std::move(unsupported)))
      .build();
}

}  // namespace nuvemo::importer
