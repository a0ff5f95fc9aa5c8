#pragma once
// Turns one decoded Claude transcript record into messages. Written against a small
// view of a JSON tree (`J`), so the fast vectorised parse and the exact fallback decoder
// share the rules.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "codec/json.h"
#include "importer/counts.h"
#include "importer/model.h"
#include "importer/redact.h"
#include "importer/scanner.h"
#include "importer/scanners/scan_json.h"
#include "importer/text.h"

namespace nuvemo::importer::claude {

using scanjson::Kind;

template <typename J>
class LineConverter {
 public:
  using Node = typename J::Node;

  // `full` builds the texts and tool-call details; counting needs neither.
  LineConverter(MessageSink& sink, std::string& originID, bool full) : sink_(sink), origin_(originID), full_(full) {}

  void convert(const Node& root, int rec, int64_t fallbackMs) {
    rec_ = rec;
    if (origin_.empty()) origin_ = stringField(root, "sessionId");
    std::optional<Node> msg = member(root, "message");
    if (msg && J::kind(*msg) != Kind::Object) msg.reset();
    std::string role = firstNonEmptyCC(
        {msg ? stringField(*msg, "role") : std::string(), stringField(root, "role"), stringField(root, "type")});
    std::optional<Node> content = msg ? member(*msg, "content") : std::nullopt;
    if (!content) content = member(root, "content");
    std::optional<Node> ts = present(member(root, "timestamp"));
    if (!ts && msg) ts = present(member(*msg, "timestamp"));
    int64_t when = ts ? J::timestamp(*ts, fallbackMs) : fallbackMs;

    if (role == "user") {
      userLine(content, when);
    } else if (role == "assistant") {
      assistantLine(content, when);
    } else if (!role.empty()) {
      sink_.warn(fmt::format("line {}: unknown role {}, skipped", rec_, base::goQuote(role)));
    }
  }

 private:
  static std::optional<Node> member(const Node& obj, std::string_view key) {
    if (J::kind(obj) != Kind::Object) return std::nullopt;
    return J::member(obj, key);
  }
  static std::optional<Node> present(std::optional<Node> n) {
    if (n && J::kind(*n) == Kind::Null) return std::nullopt;
    return n;
  }
  static std::string stringField(const Node& obj, std::string_view key) {
    auto m = member(obj, key);
    if (!m || J::kind(*m) != Kind::String) return "";
    return std::string(J::str(*m));
  }

  std::string cap(std::string_view s) const { return full_ ? truncateRunesCC(s, kMaxRunes) : std::string(s); }
  std::string redact(std::string_view s) const { return full_ ? Redact(s) : std::string(s); }

  // User text and tool-result lists: strings and non-empty text blocks, one per line.
  std::string textFromContent(const std::optional<Node>& content) const {
    if (!content) return "";
    if (J::kind(*content) == Kind::String) return cap(trimSpaceCC(J::str(*content)));
    if (J::kind(*content) != Kind::Array) return "";
    std::string joined;
    bool first = true;
    J::each(*content, [&](const Node& el) {
      std::string_view piece;
      if (J::kind(el) == Kind::String) {
        piece = J::str(el);
      } else if (J::kind(el) == Kind::Object && stringField(el, "type") == "text") {
        auto t = member(el, "text");
        if (!t || J::kind(*t) != Kind::String || J::str(*t).empty()) return;
        piece = J::str(*t);
      } else {
        return;
      }
      if (!first) joined += '\n';
      joined.append(piece);
      first = false;
    });
    return cap(trimSpaceCC(joined));
  }

  std::string contentText(const std::optional<Node>& content) const {
    if (!content || J::kind(*content) == Kind::Null) return "";
    if (J::kind(*content) == Kind::Array || J::kind(*content) == Kind::String) return textFromContent(content);
    return cap(codec::writeJSON(J::value(*content)));
  }

  void userLine(const std::optional<Node>& content, int64_t when) {
    if (content && J::kind(*content) == Kind::Array) {
      int dropped = 0;
      J::each(*content, [&](const Node& block) {
        if (J::kind(block) != Kind::Object || stringField(block, "type") != "tool_result") return;
        std::string id = firstNonEmptyCC(
            {stringField(block, "tool_use_id"), stringField(block, "toolCallId"), stringField(block, "tool_call_id")});
        if (id.empty()) {
          ++dropped;
          return;
        }
        AgentMemoryMessage m;
        m.Role = "tool";
        m.Timestamp = when;
        m.ToolCallID = std::move(id);
        if (full_) {
          std::string text = contentText(member(block, "content"));
          m.Content = codec::Value(Redact(text.empty() ? std::string("tool result") : text));
        } else {
          m.Content = codec::Value(std::string());
        }
        sink_.add(std::move(m));
      });
      for (int i = 0; i < dropped; ++i) {
        sink_.warn(fmt::format("line {}: tool_result missing tool_use_id, dropped", rec_));
      }
    }
    std::string text = textFromContent(content);
    if (!text.empty()) {
      AgentMemoryMessage m;
      m.Role = "user";
      m.Timestamp = when;
      m.Content = codec::Value(redact(text));
      sink_.add(std::move(m));
    }
  }

  void assistantLine(const std::optional<Node>& content, int64_t when) {
    if (!content) return;
    AgentMemoryMessage m;
    m.Role = "assistant";
    m.Timestamp = when;
    if (J::kind(*content) == Kind::String) {
      std::string text = cap(trimSpaceCC(J::str(*content)));
      if (text.empty()) return;
      m.Content = codec::Value(redact(text));
      sink_.add(std::move(m));
      return;
    }
    if (J::kind(*content) != Kind::Array) return;
    std::string joined;
    size_t i = 0;
    J::each(*content, [&](const Node& block) {
      size_t idx = i++;
      if (J::kind(block) != Kind::Object) return;
      std::string type = stringField(block, "type");
      if (type == "text") {
        auto t = member(block, "text");
        if (!t || J::kind(*t) != Kind::String || J::str(*t).empty()) return;
        if (!joined.empty()) joined += "\n\n";
        joined += cap(J::str(*t));
      } else if (type == "tool_use" || type == "toolCall") {
        AgentMemoryToolCall call;
        if (full_) {
          call.ID = firstNonEmptyCC({stringField(block, "id"), stringField(block, "tool_use_id"),
                                     fmt::format("claude_tool_{}_{}", when, idx)});
          call.Type = "function";
          call.Name = firstNonEmptyCC({stringField(block, "name"), "unknown"});
          auto args = member(block, "input");
          if (!args) args = member(block, "arguments");
          call.Arguments = Redact(argumentsText(args));
        }
        m.ToolCalls.push_back(std::move(call));
      }
    });
    std::string text(trimSpaceCC(joined));
    if (!text.empty()) m.Content = codec::Value(redact(text));
    if (m.Content || !m.ToolCalls.empty()) sink_.add(std::move(m));
  }

  static std::string argumentsText(const std::optional<Node>& args) {
    if (!args || J::kind(*args) == Kind::Null) return "{}";
    if (J::kind(*args) == Kind::String) return std::string(J::str(*args));
    return codec::writeJSON(J::value(*args));
  }

  MessageSink& sink_;
  std::string& origin_;
  bool full_;
  int rec_ = 0;
};

// The fallback view: a tree from the exact decoder.
struct ValueView {
  using Node = const codec::Value*;
  static Kind kind(Node n) { return scanjson::kindOf(*n); }
  static std::string_view str(Node n) { return n->asString(); }
  static std::optional<Node> member(Node obj, std::string_view key) {
    const codec::Value* v = obj->find(key);
    return v == nullptr ? std::nullopt : std::optional<Node>(v);
  }
  template <typename F>
  static void each(Node arr, F&& f) {
    for (const auto& el : arr->asArray()) f(&el);
  }
  static codec::Value value(Node n) { return *n; }
  static int64_t timestamp(Node n, int64_t fallback) { return normalizeTimestampCC(n, fallback); }
};

}  // namespace nuvemo::importer::claude
