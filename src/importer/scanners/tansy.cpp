#include "importer/scanners/tansy.h"

#include <fmt/format.h>

#include <ctime>

#include "importer/convid.h"
#include "importer/scanners/claude.h"
#include "importer/scanners/scan_json.h"
#include "importer/text.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

using scanjson::Node;
using scanjson::TextRules;

// YYYY-MM-DDTHH:MM:SS with an optional fraction and no zone, in local time.
std::optional<int64_t> parseLocalMillis(std::string_view s) {
  auto t = parseDateTimeHead(s);
  if (!t || t->end != s.size()) return std::nullopt;  // a zone designator or trailing text
  std::tm tm{};
  tm.tm_year = t->year - 1900;
  tm.tm_mon = t->month - 1;
  tm.tm_mday = t->day;
  tm.tm_hour = t->hour;
  tm.tm_min = t->minute;
  tm.tm_sec = t->second;
  tm.tm_isdst = -1;
  std::time_t secs = std::mktime(&tm);
  return static_cast<int64_t>(secs) * 1000 + t->fracMs;
}

std::string tansyTextFromContent(const Node& content, const TextRules& rules) {
  return rules.cap(scanjson::contentText(content, false, {"text"}));
}

std::vector<AgentMemoryToolCall> tansyToolCalls(const Node& value, int n, MessageSink& sink, const TextRules& rules) {
  std::vector<AgentMemoryToolCall> calls;
  for (const Node& el : value.elements()) {
    if (!el.isObject()) {
      sink.warn(fmt::format("line {}: non-object tool_call entry, skipped", n));
      continue;
    }
    Node fn = el["function"];
    if (!fn.isObject()) fn = el;
    std::string_view name = fn.field("name");
    if (name.empty()) {
      sink.warn(fmt::format("line {}: tool_call missing function.name, skipped", n));
      continue;
    }
    AgentMemoryToolCall call;
    call.ID = firstNonEmptyCC({el.field("id"), fmt::format("tansy_tool_{}", n)});
    call.Type = "function";
    call.Name = std::string(name);
    if (rules.full) call.Arguments = rules.redact(fn["arguments"].arguments());
    calls.push_back(std::move(call));
  }
  return calls;
}

void convertRecord(const Node& rec, int n, int64_t fallbackMs, MessageSink& sink, const TextRules& rules) {
  if (rec.field("_type") == "metadata") return;
  int64_t ts = normalizeTimestampTansy(rec["timestamp"], fallbackMs);
  std::string_view role = rec.field("role");
  if (role == "user") {
    std::string text = tansyTextFromContent(rec["content"], rules);
    if (!text.empty()) sink.add(scanjson::textMessage("user", ts, rules.redact(text)));
  } else if (role == "assistant") {
    std::string text = tansyTextFromContent(rec["content"], rules);
    auto calls = tansyToolCalls(rec["tool_calls"], n, sink, rules);
    if (text.empty() && calls.empty()) return;
    AgentMemoryMessage m;
    m.Role = "assistant";
    m.Timestamp = ts;
    if (!text.empty()) m.Content = codec::Value(rules.redact(text));
    m.ToolCalls = std::move(calls);
    sink.add(std::move(m));
  } else if (role == "tool") {
    std::string id = firstNonEmptyCC({rec.field("tool_call_id"), rec.field("toolCallId")});
    if (id.empty()) {
      sink.warn(fmt::format("line {}: tool message missing tool_call_id, skipped", n));
      return;
    }
    std::string text = tansyTextFromContent(rec["content"], rules);
    if (text.empty()) text = "tool result";
    sink.add(scanjson::toolResultMessage(ts, std::move(id), rules.redact(text)));
  }
}

struct Converter {
  Converter(MessageSink& sink, bool full) : sink(sink) { rules.full = full; }
  void record(const Node& rec, int n, int64_t fallbackMs) { convertRecord(rec, n, fallbackMs, sink, rules); }
  MessageSink& sink;
  TextRules rules;
};

}  // namespace

int64_t normalizeTimestampTansy(const Node& v, int64_t fallback) {
  if (v.isString()) {
    if (auto ms = parseLocalMillis(v.str())) return *ms;
  }
  return v.timestamp(fallback);
}

std::string tansySessionID(std::string_view path) {
  std::string name = sys::baseName(path);
  std::string chat = name.ends_with(".jsonl") ? name.substr(0, name.size() - 6) : name;
  std::string folder = sys::baseName(sys::dirName(path));
  if (chat.empty() || folder.empty() || folder == "." || folder == "/") return "";
  return folder + ":" + chat;
}

base::Result<std::optional<Conversation>> TansyScanner::Read(const Item& item, ReadMode mode) const {
  return scanjson::readRecords<Converter>(item, mode, kTansy, item.OriginID);
}

base::Result<std::optional<SessionCounts>> TansyScanner::Count(const Item& item, unsigned parts) const {
  return scanjson::countRecords<Converter>(item, parts);
}

base::Result<std::vector<Item>> TansyScanner::Scan(const std::vector<std::string>& roots) const {
  std::vector<Item> items = walkSessionFiles(roots, ".jsonl", kTansy);
  for (auto& i : items) i.OriginID = tansySessionID(i.Path);
  return items;
}

}  // namespace nuvemo::importer
