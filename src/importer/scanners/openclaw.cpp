#include "importer/scanners/openclaw.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "importer/convid.h"
#include "importer/scanners/claude.h"
#include "importer/scanners/scan_json.h"
#include "importer/text.h"

namespace nuvemo::importer {

namespace {

using scanjson::Node;
using scanjson::TextRules;

std::string openClawContentText(const Node& content, const TextRules& rules) {
  return rules.cap(scanjson::contentText(content, true, {}));
}

std::optional<AgentMemoryMessage> openClawAssistantMessage(const Node& msg, int64_t ts, size_t index,
                                                           const TextRules& rules) {
  Node content = msg["content"];
  if (!content.isArray()) return std::nullopt;
  AgentMemoryMessage m;
  m.Role = "assistant";
  m.Timestamp = ts;
  std::string joined;
  size_t j = 0;
  for (const Node& block : content.elements()) {
    size_t at = j++;
    std::string_view type = block.field("type");
    if (type == "text") {
      std::string_view text = block.field("text");
      if (text.empty()) continue;
      if (!joined.empty()) joined += "\n\n";
      joined += rules.cap(text);
    } else if (type == "toolCall") {
      AgentMemoryToolCall call;
      call.ID = firstNonEmptyCC({block.field("id"), fmt::format("oc_tool_{}_{}_{}", ts, index, at)});
      call.Type = "function";
      call.Name = firstNonEmptyCC({block.field("name"), "unknown"});
      if (rules.full) call.Arguments = rules.redact(block["arguments"].arguments());
      m.ToolCalls.push_back(std::move(call));
    }
  }
  std::string_view text = trimSpaceCC(joined);
  if (!text.empty()) m.Content = codec::Value(rules.redact(text));
  if (!m.Content && m.ToolCalls.empty()) return std::nullopt;
  return m;
}

void convertSnapshot(const Node& snapshot, int64_t base, Conversation& conv, const TextRules& rules) {
  size_t i = 0;
  for (const Node& msg : snapshot.elements()) {
    size_t at = i++;
    auto warn = [&](const std::string& what) { conv.Warnings.push_back(fmt::format("snapshot[{}]: {}", at, what)); };
    if (!msg.isObject()) {
      warn("not an object, skipped");
      continue;
    }
    int64_t ts = msg["timestamp"].timestamp(base + static_cast<int64_t>(at));
    std::string_view role = msg.field("role");
    if (role == "user") {
      std::string text = openClawContentText(msg["content"], rules);
      if (text.empty()) {
        warn("user message with no text, skipped");
      } else {
        conv.Messages.push_back(scanjson::textMessage("user", ts, rules.redact(text)));
      }
    } else if (role == "assistant") {
      if (auto m = openClawAssistantMessage(msg, ts, at, rules)) {
        conv.Messages.push_back(std::move(*m));
      } else {
        warn("assistant message with no content, skipped");
      }
    } else if (role == "toolResult") {
      std::string id = firstNonEmptyCC({msg.field("toolCallId"), msg.field("tool_call_id")});
      if (id.empty()) {
        warn("toolResult missing toolCallId, dropped");
        continue;
      }
      std::string text = openClawContentText(msg["content"], rules);
      if (text.empty()) text = "tool result";
      conv.Messages.push_back(scanjson::toolResultMessage(ts, std::move(id), rules.redact(text)));
    } else if (!role.empty()) {
      warn(fmt::format("unknown role {}, skipped", base::goQuote(role)));
    }
  }
}

}  // namespace

base::Result<std::optional<Conversation>> OpenClawScanner::Read(const Item& item, ReadMode mode) const {
  Conversation conv;
  conv.item = item;
  TextRules rules{.full = mode == ReadMode::Full};
  std::string sessionID;
  // The raw line of the last non-empty snapshot: memory stays bounded by the longest
  // line, and only that one list is ever converted.
  std::string lastSnapshotLine;
  int64_t base = 0;
  scanjson::LineParser parser;
  auto st = scanjson::forEachLine(item.Path, base, [&](std::string_view line, int n) {
    auto rec = parser.parse(line);
    if (!rec) {
      conv.Warnings.push_back(fmt::format("line {}: json decode error: {}", n, rec.error()));
      return;
    }
    if (sessionID.empty()) sessionID = std::string(rec->field("sessionId"));
    if (rec->field("type") != "model.completed") return;
    Node snapshot = (*rec)["data"]["messagesSnapshot"];
    if (snapshot.isArray() && !snapshot.elements().empty()) lastSnapshotLine.assign(line);
  });
  if (!st) return std::unexpected(st.error());
  if (lastSnapshotLine.empty()) {
    conv.Warnings.push_back("no model.completed snapshot found");
  } else {
    auto rec = parser.parse(lastSnapshotLine, false);
    if (rec) convertSnapshot((*rec)["data"]["messagesSnapshot"], base, conv, rules);
  }
  setStartedAtFromMessages(conv);
  conv.ID = ConversationID(kOpenClaw, sessionID, item.Path);
  return conv;
}

base::Result<std::vector<Item>> OpenClawScanner::Scan(const std::vector<std::string>& roots) const {
  return walkSessionFiles(roots, ".trajectory.jsonl", kOpenClaw);
}

}  // namespace nuvemo::importer
