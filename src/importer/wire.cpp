#include "importer/wire.h"

#include "codec/json.h"

namespace nuvemo::importer {

namespace {

void appendKey(std::string& out, std::string_view key) {
  out += '"';
  out.append(key);
  out += "\":";
}

void appendToolCall(std::string& out, const AgentMemoryToolCall& c) {
  out += "{\"id\":";
  codec::appendJSONString(out, c.ID);
  if (!c.Type.empty()) {
    out += ",\"type\":";
    codec::appendJSONString(out, c.Type);
  }
  out += ",\"name\":";
  codec::appendJSONString(out, c.Name);
  out += ",\"arguments\":";
  codec::appendJSONString(out, c.Arguments);
  out += '}';
}

}  // namespace

std::string encodeMessage(const AgentMemoryMessage& m) {
  std::string out;
  size_t guess = 64 + m.Role.size() + m.ToolCallID.size();
  if (m.Content && m.Content->isString()) guess += m.Content->asString().size() + m.Content->asString().size() / 8;
  for (const auto& c : m.ToolCalls) guess += 48 + c.ID.size() + c.Type.size() + c.Name.size() + c.Arguments.size();
  out.reserve(guess);
  out += "{\"role\":";
  codec::appendJSONString(out, m.Role);
  out += ",\"timestamp\":";
  out += std::to_string(m.Timestamp);
  if (m.Content) {
    out += ',';
    appendKey(out, "content");
    if (m.Content->isString()) {
      codec::appendJSONString(out, m.Content->asString());
    } else {
      out += codec::writeJSON(*m.Content);
    }
  }
  if (!m.ToolCalls.empty()) {
    out += ',';
    appendKey(out, "toolCalls");
    out += '[';
    for (size_t i = 0; i < m.ToolCalls.size(); ++i) {
      if (i > 0) out += ',';
      appendToolCall(out, m.ToolCalls[i]);
    }
    out += ']';
  }
  if (!m.ToolCallID.empty()) {
    out += ",\"toolCallId\":";
    codec::appendJSONString(out, m.ToolCallID);
  }
  out += '}';
  return out;
}

std::vector<std::vector<std::string>> encodeBatches(const std::vector<AgentMemoryMessage>& msgs, int budget) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> cur;
  size_t size = 0;
  for (const auto& m : msgs) {
    std::string enc = encodeMessage(m);
    if (budget > 0 && !cur.empty() && size + enc.size() > static_cast<size_t>(budget)) {
      out.push_back(std::move(cur));
      cur.clear();
      size = 0;
    }
    size += enc.size();
    cur.push_back(std::move(enc));
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string requestBody(std::string_view conversationID, const std::vector<std::string>& encoded,
                        const BatchFlags& flags) {
  size_t total = 128 + conversationID.size() + encoded.size();
  for (const auto& e : encoded) total += e.size();
  std::string out;
  out.reserve(total);
  out += "{\"conversationId\":";
  codec::appendJSONString(out, conversationID);
  out += ",\"messages\":[";
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (i > 0) out += ',';
    out += encoded[i];
  }
  out += "],\"flush\":";
  out += flags.flush ? "true" : "false";
  if (flags.sync) out += ",\"sync\":true";
  if (flags.offline) out += ",\"offline\":true";
  if (flags.offlineBatchIndex != 0) {
    out += ",\"offlineBatchIndex\":";
    out += std::to_string(flags.offlineBatchIndex);
  }
  out += '}';
  return out;
}

}  // namespace nuvemo::importer
