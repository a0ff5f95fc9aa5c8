#include "importer/scanners/codex.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "importer/convid.h"
#include "importer/scanners/claude.h"
#include "importer/scanners/scan_json.h"
#include "importer/tables.h"
#include "importer/text.h"

namespace nuvemo::importer {

namespace {

using scanjson::Node;
using scanjson::TextRules;

std::string codexTextFromContent(const Node& content, const TextRules& rules) {
  return rules.cap(scanjson::contentText(content, true, {"text", "input_text", "output_text"}));
}

std::optional<AgentMemoryMessage> codexMessageFromPayload(const Node& p, int64_t ts, const TextRules& rules) {
  std::string_view role = p.field("role");
  if (role == "developer") role = "user";
  if (role != "user" && role != "assistant") return std::nullopt;
  std::string text = codexTextFromContent(p["content"], rules);
  if (text.empty()) return std::nullopt;
  return scanjson::textMessage(std::string(role), ts, rules.redact(text));
}

AgentMemoryMessage codexToolCall(const Node& p, int64_t ts, std::string fallbackID, std::string_view argsKey,
                                 const TextRules& rules) {
  std::string id = firstNonEmptyCC({p.field("call_id"), fallbackID});
  std::string name = firstNonEmptyCC({p.field("name"), "unknown"});
  std::string args = rules.full ? rules.redact(p[argsKey].arguments()) : std::string();
  return scanjson::toolCallMessage(ts, std::move(id), std::move(name), std::move(args));
}

bool isOutput(std::string_view type) { return type == "function_call_output" || type == "custom_tool_call_output"; }

// Rollouts written before the envelope existed hold the response items themselves.
bool isLegacyItem(std::string_view type) {
  return type == "message" || type == "reasoning" || type == "function_call" || type == "custom_tool_call" ||
         type == "web_search_call" || isOutput(type);
}

class Converter {
 public:
  Converter(MessageSink& sink, bool full) : sink_(sink) { rules_.full = full; }

  void record(const Node& rec, int n, int64_t fallbackMs) {
    int64_t ts = rec["timestamp"].timestamp(fallbackMs);
    std::string_view type = rec.field("type");
    if (type == "event_msg") {
      std::string_view t = rec["payload"].field("type");
      if (!t.empty() && !codexKnownEventMsgTypes().contains(t)) {
        warn(n, fmt::format("unknown event_msg payload type {}, skipped", base::goQuote(t)));
      }
    } else if (type == "response_item") {
      Node payload = rec["payload"];
      if (payload.isObject()) responseItem(payload, n, ts);
    } else if (isLegacyItem(type) && !rec["payload"].exists()) {
      responseItem(rec, n, ts);
    }
  }

 private:
  void responseItem(const Node& p, int n, int64_t ts) {
    std::string_view type = p.field("type");
    if (type == "message") {
      if (auto m = codexMessageFromPayload(p, ts, rules_)) sink_.add(std::move(*m));
    } else if (type == "reasoning" || type.empty()) {
    } else if (type == "function_call") {
      sink_.add(codexToolCall(p, ts, fmt::format("codex_tool_{}", ts), "arguments", rules_));
    } else if (type == "custom_tool_call") {
      sink_.add(codexToolCall(p, ts, fmt::format("codex_custom_tool_{}", ts), "input", rules_));
    } else if (type == "web_search_call") {
      std::string args = rules_.full ? rules_.redact(p["action"].arguments()) : std::string();
      sink_.add(
          scanjson::toolCallMessage(ts, fmt::format("codex_web_search_{}_{}", ts, n), "web_search", std::move(args)));
    } else if (isOutput(type)) {
      output(p, type, n, ts);
    } else {
      warn(n, fmt::format("unknown response_item payload type {}, skipped", base::goQuote(type)));
    }
  }

  void output(const Node& p, std::string_view type, int n, int64_t ts) {
    std::string_view callID = p.field("call_id");
    if (callID.empty()) {
      warn(n, fmt::format("{} missing call_id, dropped", type));
      return;
    }
    Node out = p["output"];
    std::string text = out.isString() ? rules_.cap(trimSpaceCC(out.str())) : std::string();
    if (text.empty()) text = codexTextFromContent(out, rules_);
    if (text.empty()) text = "tool result";
    sink_.add(scanjson::toolResultMessage(ts, std::string(callID), rules_.redact(text)));
  }

  void warn(int n, const std::string& what) { sink_.warn(fmt::format("line {}: {}", n, what)); }

  MessageSink& sink_;
  TextRules rules_;
};

}  // namespace

base::Result<std::optional<Conversation>> CodexScanner::Read(const Item& item, ReadMode mode) const {
  return scanjson::readRecords<Converter>(item, mode, kCodex);
}

base::Result<std::optional<SessionCounts>> CodexScanner::Count(const Item& item, unsigned parts) const {
  return scanjson::countRecords<Converter>(item, parts);
}

base::Result<std::vector<Item>> CodexScanner::Scan(const std::vector<std::string>& roots) const {
  std::vector<Item> items = walkSessionFiles(roots, ".jsonl", kCodex);
  std::erase_if(items, [](const Item& i) { return std::string_view(i.Path).ends_with(".trajectory.jsonl"); });
  return items;
}

}  // namespace nuvemo::importer
