/*
 * Turns session files of JSON records into conversations or message counts. Read and Count both
 * feed the records through one Converter, which passes messages, tool calls and tool results on to
 * a sink and notes the session's origin as it goes. User text is first reduced to what the user
 * typed, and a message left empty by that is not passed on. The class keeps no state between
 * files; Scan only lists them.
 */
#include "importer/scanners/workbuddy.h"

#include <fmt/format.h>
#include <re2/re2.h>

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

// True for a message flagged as skipped, as part of compaction or as sent by a teammate; one such
// sign is enough. A record whose providerData is absent or not an object counts as an ordinary
// message.
bool isWorkBuddyInternalMessage(const Node& rec) {
  Node pd = rec["providerData"];
  if (!pd.isObject()) return false;
  return pd["skipRun"].isTrue() || pd["isCompactInternal"].isTrue() || pd.field("agent") == "compact" ||
         !pd["teammateMessage"].field("from").empty();
}

std::string workBuddyRawTextFromContent(const Node& content) {
  return scanjson::contentText(content, false, {"text", "input_text", "output_text"});
}

std::optional<AgentMemoryMessage> workBuddyMessageFromRecord(const Node& rec, int64_t ts, const TextRules& rules) {
  std::string_view role = rec.field("role");
  if (role != "user" && role != "assistant") return std::nullopt;
  std::string text = workBuddyRawTextFromContent(rec["content"]);
  if (text.empty()) return std::nullopt;
  if (role == "user") {
    // A user message made up solely of injected blocks is empty after cleaning and must vanish
    // here, though its raw text passed the check above. Assistant text is not cleaned.
    text = workBuddyCleanUserText(text);
    if (text.empty()) return std::nullopt;
  }
  return scanjson::textMessage(std::string(role), ts, rules.capRedact(text));
}

// An object of another type is kept whole as JSON, so structured output isn't lost; arrays,
// numbers and null give an empty string.
std::string workBuddyOutputText(const Node& v) {
  if (v.isString()) return std::string(v.str());
  if (!v.isObject()) return "";
  if (v.field("type") == "text") return std::string(v.field("text"));
  return v.json();
}

class Converter {
 public:
  Converter(MessageSink& sink, bool full) : sink_(sink) { rules_.full = full; }

  void record(const Node& rec, int n, int64_t fallbackMs) {
    // The first record with a non-empty sessionId decides; later ones are ignored.
    if (origin_.empty() && sink_.keeps()) origin_ = std::string(rec.field("sessionId"));
    int64_t ts = rec["timestamp"].timestamp(fallbackMs);
    std::string_view type = rec.field("type");
    if (type == "message") {
      if (isWorkBuddyInternalMessage(rec)) return;
      if (auto m = workBuddyMessageFromRecord(rec, ts, rules_)) sink_.add(std::move(*m));
    } else if (type == "function_call") {
      std::string id = firstNonEmptyCC({rec.field("callId"), fmt::format("workbuddy_tool_{}", ts)});
      std::string name = firstNonEmptyCC({rec.field("name"), "unknown"});
      std::string args = rules_.full ? rules_.redact(rec["arguments"].arguments()) : std::string();
      sink_.add(scanjson::toolCallMessage(ts, std::move(id), std::move(name), std::move(args)));
    } else if (type == "function_call_result") {
      std::string_view callID = rec.field("callId");
      if (callID.empty()) {
        sink_.warn(fmt::format("line {}: function_call_result missing callId, dropped", n));
        return;
      }
      std::string text = rules_.cap(trimSpaceCC(workBuddyOutputText(rec["output"])));
      // An empty result still yields a message, so its call does not look unanswered.
      if (text.empty()) text = "tool result";
      sink_.add(scanjson::toolResultMessage(ts, std::string(callID), rules_.redact(text)));
    } else if (type == "ai-title" || type == "reasoning" || type == "file-history-snapshot" || type.empty()) {
    } else {
      sink_.warn(fmt::format("line {}: unknown record type {}, skipped", n, base::goQuote(type)));
    }
  }

  const std::string& origin() const { return origin_; }

 private:
  MessageSink& sink_;
  TextRules rules_;
  std::string origin_;
};

}  // namespace

std::string workBuddyCleanUserText(std::string_view text) {
  std::string query;
  // With a wrapped query, everything outside the wrapper is dropped, so the block removals below
  // matter only for unwrapped text.
  if (re2::RE2::PartialMatch(text, workBuddyUserQueryRe(), &query)) return std::string(trimSpaceCC(query));
  std::string out(text);
  re2::RE2::GlobalReplace(&out, workBuddySystemReminderRe(), "");
  re2::RE2::GlobalReplace(&out, workBuddyAdditionalDataRe(), "");
  re2::RE2::GlobalReplace(&out, workBuddyWorkingMemoryRe(), "");
  return std::string(trimSpaceCC(out));
}

base::Result<std::optional<Conversation>> WorkBuddyScanner::Read(const Item& item, ReadMode mode) const {
  return scanjson::readRecords<Converter>(item, mode, kWorkBuddy);
}

base::Result<std::optional<SessionCounts>> WorkBuddyScanner::Count(const Item& item, unsigned parts) const {
  return scanjson::countRecords<Converter>(item, parts);
}

base::Result<std::vector<Item>> WorkBuddyScanner::Scan(const std::vector<std::string>& roots) const {
  return walkSessionFiles(roots, ".jsonl", kWorkBuddy);
}

}  // namespace nuvemo::importer
