#pragma once
// A small read-only view over one decoded JSON Lines record, shared by the transcript
// sources that are not the Claude one. The fast vectorised parse serves almost every
// line; the exact decoder takes over for what it rejects (numbers beyond 64 bits, deep
// nesting), and invalid UTF-8 is repaired to U+FFFD instead of dropping the line.
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codec/value.h"
#include "importer/convid.h"
#include "importer/counts.h"
#include "importer/model.h"
#include "importer/scanner.h"
#include "importer/scanners/line_counts.h"
#include "importer/text.h"

namespace nuvemo::importer::scanjson {

enum class Kind { Absent, Null, Bool, Number, String, Array, Object };

Kind kindOf(const codec::Value& v);
// What a decoder into a string-keyed map says about a value of another kind.
std::string notObject(Kind k);

// Refers into the parser that produced it; valid until that parser reads the next line.
class Node {
 public:
  Node() = default;
  static Node ofTree(const codec::Value* v);
  static Node ofFast(const void* element);  // a parser element, copied

  Kind kind() const;
  bool exists() const { return kind() != Kind::Absent; }
  // Present means neither absent nor null.
  bool present() const { return kind() != Kind::Absent && kind() != Kind::Null; }
  bool isObject() const { return kind() == Kind::Object; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isString() const { return kind() == Kind::String; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isTrue() const;

  // The text of a string, empty for anything else.
  std::string_view str() const;
  // The member of an object (the last one when a key repeats), absent otherwise.
  Node operator[](std::string_view key) const;
  // The member when it is a string, else empty; no trimming.
  std::string_view field(std::string_view key) const { return (*this)[key].str(); }
  std::vector<Node> elements() const;

  codec::Value value() const;
  // Compact JSON with sorted keys and Go's escapes.
  std::string json() const;
  // Unix milliseconds of a time given as seconds, milliseconds or RFC 3339 text.
  int64_t timestamp(int64_t fallback) const;
  // Tool-call arguments as text: a string unchanged, absent (or null) as "{}", else JSON.
  std::string arguments() const;

 private:
  enum class Rep : uint8_t { None, Fast, Tree };
  Rep rep_ = Rep::None;
  alignas(8) unsigned char fast_[16]{};
  const codec::Value* tree_ = nullptr;
};

// Parses lines one after another on the calling thread's parser.
class LineParser {
 public:
  // `padded` says the bytes after `line` stay readable for the parser's padding, as the
  // line reader guarantees; otherwise the line is copied first. A line that is not a
  // JSON object gives the text of the decode warning.
  std::expected<Node, std::string> parse(std::string_view line, bool padded = true);

 private:
  std::optional<codec::Value> tree_;
};

// Streams `path`: every white-space-trimmed non-empty line, numbered from 1. `mtimeMs`
// receives the file's modification time in Unix milliseconds (0 when unknown). Fails
// when the file cannot be opened or read, or a line exceeds 64 MiB.
base::Status forEachLine(const std::string& path, int64_t& mtimeMs,
                         const std::function<void(std::string_view line, int rec)>& fn);

// forEachLine with each line decoded as a JSON object; lines that are not become the
// warning "line %d: json decode error: %v".
base::Status forEachRecord(const std::string& path, int64_t& mtimeMs, std::vector<std::string>& warnings,
                           const std::function<void(const Node& rec, int n)>& fn);

// The trimmed text of a message content: a string as it is; a list as its string
// elements (when `strings`, empty ones too) and the non-empty `text` of its objects whose
// `type` is one of `types` (any type when `types` is empty), joined with line feeds.
// Anything else gives an empty text. Not capped.
std::string contentText(const Node& content, bool strings, std::initializer_list<std::string_view> types);

// The warning for a line that is not a JSON object.
std::string decodeWarning(int rec, const std::string& error);

// Counts with a converter `C`, made as C(MessageSink&, bool full) and fed with
// record(const Node&, int n, int64_t fallbackMs) (and finish(), when it has one).
template <typename C>
class JsonRecordCounter : public RecordCounter {
 public:
  explicit JsonRecordCounter(MessageSink& sink) : sink_(sink), conv_(sink, false) {}
  void line(std::string_view text, int rec, int64_t fallbackMs) override {
    auto root = parser_.parse(text);
    if (!root) {
      sink_.warn(decodeWarning(rec, root.error()));
      return;
    }
    conv_.record(*root, rec, fallbackMs);
  }
  void finish() override {
    if constexpr (requires(C & c) { c.finish(); }) conv_.finish();
  }

 private:
  MessageSink& sink_;
  LineParser parser_;
  C conv_;
};

template <typename C>
base::Result<std::optional<SessionCounts>> countRecords(const Item& item, unsigned parts) {
  auto counts = countLineRecords(item.Path, parts, [](MessageSink& sink) {
    return std::unique_ptr<RecordCounter>(new JsonRecordCounter<C>(sink));
  });
  if (!counts) return std::unexpected(counts.error());
  return *counts;
}

// Reads a session with a converter `C` as countRecords does, calling finish() when it has
// one. The conversation id derives from `platform` and the converter's origin() when it
// has one, else from `originID`.
template <typename C>
base::Result<std::optional<Conversation>> readRecords(const Item& item, ReadMode mode, std::string_view platform,
                                                      std::string_view originID = {}) {
  Conversation conv;
  conv.item = item;
  MessageSink sink(conv);
  C converter(sink, mode == ReadMode::Full);
  int64_t base = 0;
  auto st = forEachRecord(item.Path, base, conv.Warnings,
                          [&](const Node& rec, int n) { converter.record(rec, n, base + n); });
  if (!st) return std::unexpected(st.error());
  if constexpr (requires(C & c) { c.finish(); }) converter.finish();
  setStartedAtFromMessages(conv);
  if constexpr (requires(const C& c) { c.origin(); }) originID = converter.origin();
  conv.ID = ConversationID(platform, originID, item.Path);
  return conv;
}

// Cap and redaction of one text, skipped when only counting.
struct TextRules {
  bool full = true;
  std::string cap(std::string_view s) const;
  std::string redact(std::string_view s) const;
  std::string capRedact(std::string_view s) const { return full ? redact(cap(s)) : std::string(s); }
};

// A message with a text content.
AgentMemoryMessage textMessage(std::string role, int64_t ts, std::string text);
// An assistant message holding one tool call of type "function".
AgentMemoryMessage toolCallMessage(int64_t ts, std::string id, std::string name, std::string args);
// A tool message answering `callID`.
AgentMemoryMessage toolResultMessage(int64_t ts, std::string callID, std::string text);

}  // namespace nuvemo::importer::scanjson
