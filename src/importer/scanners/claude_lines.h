#pragma once
// Turns one decoded Claude transcript record into messages. Written against a small
// view of a JSON tree (`J`), so the fast vectorised parse and the exact fallback decoder
// share the rules.
#include <fmt/format.h>

#include <array>
#include <initializer_list>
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
    enum { kSession, kMessage, kRole, kType, kContent, kTime };
    auto top = pick(root, {"sessionId", "message", "role", "type", "content", "timestamp"});
    if (origin_.empty()) origin_ = text(top[kSession]);
    std::optional<Node> msg = top[kMessage];
    if (msg && J::kind(*msg) != Kind::Object) msg.reset();
    enum { kMsgRole, kMsgContent, kMsgTime };
    std::array<std::optional<Node>, 3> inner{};
    if (msg) inner = pick(*msg, {"role", "content", "timestamp"});
    std::string_view role = firstNonBlank({text(inner[kMsgRole]), text(top[kRole]), text(top[kType])});
    std::optional<Node> content = msg ? inner[kMsgContent] : std::nullopt;
    if (!content) content = top[kContent];
    std::optional<Node> ts = present(top[kTime]);
    if (!ts && msg) ts = present(inner[kMsgTime]);
    int64_t when = ts ? J::timestamp(*ts, fallbackMs) : fallbackMs;

    if (role == "user") {
      userLine(content, when);
    } else if (role == "assistant") {
      assistantLine(content, when);
    } else if (!role.empty() && sink_.keeps()) {
      sink_.warn(fmt::format("line {}: unknown role {}, skipped", rec_, base::goQuote(role)));
    }
  }

 private:
  // The members of `obj` named by `keys`, in one pass over it; a repeated key keeps its
  // last value, as a decoder into a map does. Nothing for what is not an object.
  template <size_t N>
  static std::array<std::optional<Node>, N> pick(const Node& obj, const std::string_view (&keys)[N]) {
    std::array<std::optional<Node>, N> out{};
    if (J::kind(obj) != Kind::Object) return out;
    J::fields(obj, [&](std::string_view key, const Node& value) {
      for (size_t i = 0; i < N; ++i) {
        if (key == keys[i]) {
          out[i] = value;
          return;
        }
      }
    });
    return out;
  }
  static std::optional<Node> present(std::optional<Node> n) {
    if (n && J::kind(*n) == Kind::Null) return std::nullopt;
    return n;
  }
  // A member's text when it is a string, else empty.
  static std::string_view text(const std::optional<Node>& n) {
    return n && J::kind(*n) == Kind::String ? J::str(*n) : std::string_view();
  }
  static std::string_view firstNonBlank(std::initializer_list<std::string_view> values) {
    for (auto v : values) {
      if (!trimSpaceCC(v).empty()) return v;
    }
    return {};
  }
  static bool blank(std::string_view s) { return trimSpaceCC(s).empty(); }

  // Capped and redacted without copying what needs neither.
  static std::string capped(std::string_view s) { return truncateRunesCC(s, kMaxRunes); }
  static std::string capped(std::string&& s) {
    return s.size() <= static_cast<size_t>(kMaxRunes) ? std::move(s) : truncateRunesCC(s, kMaxRunes);
  }
  static std::string trimmed(std::string&& s) {
    std::string_view t = trimSpaceCC(s);
    if (t.size() == s.size()) return std::move(s);
    return std::string(t);
  }

  // Calls `f` with each piece of a user text or tool-result list: its strings (empty ones
  // too) and the non-empty text of its text blocks.
  template <typename F>
  static void eachPiece(const Node& list, F&& f) {
    J::each(list, [&](const Node& el) {
      if (J::kind(el) == Kind::String) {
        f(J::str(el));
      } else if (J::kind(el) == Kind::Object) {
        auto block = pick(el, {"type", "text"});
        if (text(block[0]) != "text") return;
        if (std::string_view t = text(block[1]); !t.empty()) f(t);
      }
    });
  }

  // User text and tool-result lists: strings and non-empty text blocks, one per line,
  // trimmed and capped.
  static std::string textFromContent(const std::optional<Node>& content) {
    if (!content) return "";
    if (J::kind(*content) == Kind::String) return capped(trimSpaceCC(J::str(*content)));
    if (J::kind(*content) != Kind::Array) return "";
    std::string joined;
    bool first = true;
    eachPiece(*content, [&](std::string_view piece) {
      if (!first) joined += '\n';
      joined.append(piece);
      first = false;
    });
    return capped(trimmed(std::move(joined)));
  }

  // Whether textFromContent gives a text: pieces joined by line feeds trim to nothing only
  // when every piece does.
  static bool hasText(const std::optional<Node>& content) {
    if (!content) return false;
    if (J::kind(*content) == Kind::String) return !blank(J::str(*content));
    if (J::kind(*content) != Kind::Array) return false;
    bool any = false;
    eachPiece(*content, [&](std::string_view piece) { any = any || !blank(piece); });
    return any;
  }

  static std::string contentText(const std::optional<Node>& content) {
    if (!content || J::kind(*content) == Kind::Null) return "";
    if (J::kind(*content) == Kind::Array || J::kind(*content) == Kind::String) return textFromContent(content);
    return capped(codec::writeJSON(J::value(*content)));
  }

  void userLine(const std::optional<Node>& content, int64_t when) {
    if (content && J::kind(*content) == Kind::Array) {
      int dropped = 0;
      J::each(*content, [&](const Node& el) {
        if (J::kind(el) != Kind::Object) return;
        auto block = pick(el, {"type", "tool_use_id", "toolCallId", "tool_call_id", "content"});
        if (text(block[0]) != "tool_result") return;
        std::string_view id = firstNonBlank({text(block[1]), text(block[2]), text(block[3])});
        if (id.empty()) {
          ++dropped;
          return;
        }
        if (!full_) {
          sink_.count("tool", when, 0);
          return;
        }
        std::string body = contentText(block[4]);
        sink_.add(scanjson::toolResultMessage(when, std::string(id),
                                              Redact(body.empty() ? std::string("tool result") : std::move(body))));
      });
      for (int i = 0; i < dropped && sink_.keeps(); ++i) {
        sink_.warn(fmt::format("line {}: tool_result missing tool_use_id, dropped", rec_));
      }
    }
    if (!full_) {
      if (hasText(content)) sink_.count("user", when, 0);
      return;
    }
    std::string body = textFromContent(content);
    if (!body.empty()) sink_.add(scanjson::textMessage("user", when, Redact(std::move(body))));
  }

  void assistantLine(const std::optional<Node>& content, int64_t when) {
    if (!content) return;
    if (J::kind(*content) == Kind::String) {
      std::string_view t = trimSpaceCC(J::str(*content));
      if (t.empty()) return;
      if (!full_) {
        sink_.count("assistant", when, 0);
        return;
      }
      sink_.add(scanjson::textMessage("assistant", when, Redact(capped(t))));
      return;
    }
    if (J::kind(*content) != Kind::Array) return;
    AgentMemoryMessage m;
    std::string joined;
    bool visible = false;
    size_t calls = 0;
    size_t i = 0;
    J::each(*content, [&](const Node& el) {
      size_t idx = i++;
      if (J::kind(el) != Kind::Object) return;
      auto block = pick(el, {"type", "text", "id", "tool_use_id", "name", "input", "arguments"});
      std::string_view type = text(block[0]);
      if (type == "text") {
        std::string_view t = text(block[1]);
        if (t.empty()) return;
        if (!full_) {
          // Each text is capped before the join, and a cut one carries the cut's marker.
          visible = visible || !blank(t) || (t.size() > static_cast<size_t>(kMaxRunes) && !blank(capped(t)));
          return;
        }
        if (!joined.empty()) joined += "\n\n";
        joined += capped(t);
      } else if (type == "tool_use" || type == "toolCall") {
        ++calls;
        if (!full_) return;
        AgentMemoryToolCall call;
        std::string_view id = firstNonBlank({text(block[2]), text(block[3])});
        call.ID = id.empty() ? fmt::format("claude_tool_{}_{}", when, idx) : std::string(id);
        call.Type = "function";
        std::string_view name = text(block[4]);
        call.Name = blank(name) ? std::string("unknown") : std::string(name);
        call.Arguments = Redact(argumentsText(block[5] ? block[5] : block[6]));
        m.ToolCalls.push_back(std::move(call));
      }
    });
    if (!full_) {
      if (visible || calls > 0) sink_.count("assistant", when, calls);
      return;
    }
    m.Role = "assistant";
    m.Timestamp = when;
    std::string body = trimmed(std::move(joined));
    if (!body.empty()) m.Content = codec::Value(Redact(std::move(body)));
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
  template <typename F>
  static void fields(Node obj, F&& f) {
    for (const auto& [key, value] : obj->asObject()) f(std::string_view(key), &value);
  }
  template <typename F>
  static void each(Node arr, F&& f) {
    for (const auto& el : arr->asArray()) f(&el);
  }
  static codec::Value value(Node n) { return *n; }
  static int64_t timestamp(Node n, int64_t fallback) { return normalizeTimestampCC(n, fallback); }
};

}  // namespace nuvemo::importer::claude
