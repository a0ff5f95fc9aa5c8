#include "importer/scanners/kimicode.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>

#include "importer/convid.h"
#include "importer/scanners/claude.h"
#include "importer/scanners/scan_json.h"
#include "importer/text.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

using scanjson::Node;
using scanjson::TextRules;

struct AggKey {
  std::string turn;
  double step = 0;
  auto operator<=>(const AggKey&) const = default;
};

struct Pending {
  std::string text;
  int64_t ts = 0;
};

class Converter {
 public:
  Converter(MessageSink& sink, bool full) : sink_(sink) { rules_.full = full; }

  void record(const Node& rec, int n, int64_t fallbackMs) {
    int64_t ts = rec["time"].timestamp(fallbackMs);
    std::string_view type = rec.field("type");
    if (type == "context.append_message") {
      appendMessage(rec["message"], ts);
    } else if (type == "context.append_loop_event") {
      Node event = rec["event"];
      if (event.isObject()) loopEvent(event, n, ts);
    }
  }

  void finish() {
    for (auto& [key, p] : pending_) emitText(p);
    pending_.clear();
  }

 private:
  void appendMessage(const Node& msg, int64_t ts) {
    if (!msg.isObject() || msg.field("role") != "user") return;
    std::string_view origin = msg["origin"].field("kind");
    if (!origin.empty() && origin != "user") return;  // injected context, not typed by the user
    std::string text = rules_.cap(scanjson::contentText(msg["content"], false, {"text"}));
    if (!text.empty()) sink_.add(scanjson::textMessage("user", ts, rules_.redact(text)));
  }

  void loopEvent(const Node& event, int n, int64_t ts) {
    AggKey key{std::string(event.field("turnId")), stepNumber(event["step"])};
    std::string_view type = event.field("type");
    if (type == "content.part") {
      Node part = event["part"];
      if (!part.isObject() || part.field("type") != "text") return;
      auto [it, fresh] = pending_.try_emplace(key);
      if (fresh) it->second.ts = ts;
      it->second.text.append(part.field("text"));
    } else if (type == "step.end") {
      flush(key);
    } else if (type == "tool.call") {
      flush(key);
      std::string_view name = event.field("name");
      if (name.empty()) {
        warn(n, "tool.call missing name, skipped");
        return;
      }
      std::string id =
          firstNonEmptyCC({event.field("toolCallId"), event.field("uuid"), fmt::format("kimicode_tool_{}", n)});
      std::string args = rules_.full ? rules_.redact(event["args"].arguments()) : std::string();
      sink_.add(scanjson::toolCallMessage(ts, std::move(id), std::string(name), std::move(args)));
    } else if (type == "tool.result") {
      std::string id = firstNonEmptyCC({event.field("toolCallId"), event.field("parentUuid")});
      if (id.empty()) {
        warn(n, "tool.result missing toolCallId, skipped");
        return;
      }
      std::string text = rules_.cap(trimSpaceCC(event["result"]["output"].str()));
      if (text.empty()) text = "tool result";
      sink_.add(scanjson::toolResultMessage(ts, std::move(id), rules_.redact(text)));
    }
  }

  // The step as a float, as a decoder into a generic value holds it; 0 when not a number.
  static double stepNumber(const Node& step) {
    if (!step.isNumber()) return 0;
    codec::Value v = step.value();
    switch (v.kind()) {
      case codec::Value::Kind::Int: return static_cast<double>(v.asInt());
      case codec::Value::Kind::Uint: return static_cast<double>(v.asUint());
      case codec::Value::Kind::Double: return v.asDouble();
      case codec::Value::Kind::Number: return std::strtod(v.asNumberText().text.c_str(), nullptr);
      default: return 0;
    }
  }

  void flush(const AggKey& key) {
    auto it = pending_.find(key);
    if (it == pending_.end()) return;
    emitText(it->second);
    pending_.erase(it);
  }

  void emitText(const Pending& p) {
    std::string text = rules_.cap(trimSpaceCC(p.text));
    if (!text.empty()) sink_.add(scanjson::textMessage("assistant", p.ts, rules_.redact(text)));
  }

  void warn(int n, std::string_view what) { sink_.warn(fmt::format("line {}: {}", n, what)); }

  MessageSink& sink_;
  TextRules rules_;
  std::map<AggKey, Pending> pending_;
};

}  // namespace

std::string kimicodeSessionID(std::string_view path) {
  std::string agentDir = sys::dirName(path);
  std::string agent = sys::baseName(agentDir);
  std::string session = sys::baseName(sys::dirName(sys::dirName(agentDir)));
  if (!session.starts_with("session_")) return "";
  if (agent.empty() || agent == "main") return session;
  return session + "__" + agent;
}

base::Result<std::optional<Conversation>> KimicodeScanner::Read(const Item& item, ReadMode mode) const {
  return scanjson::readRecords<Converter>(item, mode, kKimicode, item.OriginID);
}

// Text parts of one step are joined across lines, so a session is counted whole.
base::Result<std::optional<SessionCounts>> KimicodeScanner::Count(const Item& item, unsigned) const {
  return scanjson::countRecords<Converter>(item, 1);
}

base::Result<std::vector<Item>> KimicodeScanner::Scan(const std::vector<std::string>& roots) const {
  std::vector<Item> items = walkSessionFiles(roots, "wire.jsonl", kKimicode);
  std::erase_if(items, [](const Item& i) {
    std::string dir = sys::dirName(i.Path);
    return sys::baseName(i.Path) != "wire.jsonl" || sys::baseName(sys::dirName(dir)) != "agents";
  });
  for (auto& i : items) i.OriginID = kimicodeSessionID(i.Path);
  return items;
}

}  // namespace nuvemo::importer
