#include "importer/scanners/scan_json.h"

#include <cstring>
#include <type_traits>

#include "base/strings.h"
#include "codec/json.h"
#include "importer/redact.h"
#include "importer/scanners/fast_json.h"
#include "importer/scanners/line_reader.h"
#include "importer/text.h"
#include "sys/files.h"

namespace nuvemo::importer::scanjson {

namespace dom = simdjson::dom;

static_assert(sizeof(dom::element) <= 16 && std::is_trivially_copyable_v<dom::element>,
              "parser element does not fit the node");
using fastjson::kindOf;
using fastjson::threadParser;

namespace {

dom::element fastOf(const unsigned char* raw) {
  dom::element e;
  std::memcpy(static_cast<void*>(&e), raw, sizeof e);
  return e;
}

const codec::Value& emptyObject() {
  static const codec::Value v = codec::Value::object();
  return v;
}

}  // namespace

Kind kindOf(const codec::Value& v) {
  switch (v.kind()) {
    case codec::Value::Kind::Null: return Kind::Null;
    case codec::Value::Kind::Bool: return Kind::Bool;
    case codec::Value::Kind::String: return Kind::String;
    case codec::Value::Kind::Array: return Kind::Array;
    case codec::Value::Kind::Object: return Kind::Object;
    default: return Kind::Number;
  }
}

std::string notObject(Kind k) {
  const char* word = k == Kind::Array    ? "array"
                     : k == Kind::String ? "string"
                     : k == Kind::Bool   ? "bool"
                     : k == Kind::Null   ? "null"
                                         : "number";
  return std::string("json: cannot unmarshal ") + word + " into Go value of type map[string]interface {}";
}

Node Node::ofTree(const codec::Value* v) {
  Node n;
  if (v != nullptr) {
    n.rep_ = Rep::Tree;
    n.tree_ = v;
  }
  return n;
}

Node Node::ofFast(const void* element) {
  Node n;
  n.rep_ = Rep::Fast;
  std::memcpy(n.fast_, element, sizeof(dom::element));
  return n;
}

Kind Node::kind() const {
  switch (rep_) {
    case Rep::Fast: return kindOf(fastOf(fast_));
    case Rep::Tree: return kindOf(*tree_);
    default: return Kind::Absent;
  }
}

bool Node::isTrue() const {
  if (rep_ == Rep::Fast) {
    auto e = fastOf(fast_);
    return e.type() == dom::element_type::BOOL && e.get_bool().value_unsafe();
  }
  return rep_ == Rep::Tree && tree_->isBool() && tree_->asBool();
}

std::string_view Node::str() const {
  if (rep_ == Rep::Fast) {
    auto e = fastOf(fast_);
    return e.type() == dom::element_type::STRING ? e.get_string().value_unsafe() : std::string_view();
  }
  if (rep_ == Rep::Tree && tree_->isString()) return tree_->asString();
  return {};
}

Node Node::operator[](std::string_view key) const {
  if (rep_ == Rep::Fast) {
    auto e = fastOf(fast_);
    dom::object o;
    if (e.get(o) != simdjson::SUCCESS) return {};
    Node found;
    for (auto field : o) {
      if (field.key == key) found = ofFast(&field.value);
    }
    return found;
  }
  if (rep_ == Rep::Tree && tree_->isObject()) return ofTree(tree_->find(key));
  return {};
}

std::vector<Node> Node::elements() const {
  std::vector<Node> out;
  if (rep_ == Rep::Fast) {
    auto e = fastOf(fast_);
    dom::array a;
    if (e.get(a) != simdjson::SUCCESS) return out;
    for (auto el : a) out.push_back(ofFast(&el));
  } else if (rep_ == Rep::Tree && tree_->isArray()) {
    for (const auto& el : tree_->asArray()) out.push_back(ofTree(&el));
  }
  return out;
}

codec::Value Node::value() const {
  if (rep_ == Rep::Fast) return fastjson::toValue(fastOf(fast_));
  if (rep_ == Rep::Tree) return *tree_;
  return codec::Value();
}

std::string Node::json() const { return codec::writeJSON(value()); }

int64_t Node::timestamp(int64_t fallback) const {
  if (rep_ == Rep::Tree) return normalizeTimestampCC(tree_, fallback);
  if (rep_ != Rep::Fast) return fallback;
  return fastjson::timestamp(fastOf(fast_), fallback);
}

std::string Node::arguments() const {
  if (!present()) return "{}";
  if (isString()) return std::string(str());
  return json();
}

std::expected<Node, std::string> LineParser::parse(std::string_view line, bool padded) {
  auto& parser = threadParser();
  if (parser.capacity() > fastjson::kKeepParserBytes && line.size() <= fastjson::kKeepParserBytes)
    parser = dom::parser();
  auto parsed = parser.parse(reinterpret_cast<const uint8_t*>(line.data()), line.size(), !padded);
  if (parsed.error() == simdjson::UTF8_ERROR) {
    std::string fixed = base::repairUTF8(line);
    parsed = parser.parse(fixed);  // copied into the parser's own padded buffer
  }
  if (!parsed.error()) {
    dom::element root = parsed.value_unsafe();
    Kind k = kindOf(root);
    if (k == Kind::Object) return Node::ofFast(&root);
    if (k == Kind::Null) return Node::ofTree(&emptyObject());  // null decodes to an empty map
    return std::unexpected(notObject(k));
  }
  // Numbers beyond 64 bits, deep nesting and the like: the exact decoder decides.
  const char* fastError = simdjson::error_message(parsed.error());
  auto tree = codec::parseJSON(line);
  if (!tree) return std::unexpected(std::string(fastError));
  tree_ = std::move(*tree);
  Kind k = kindOf(*tree_);
  if (k == Kind::Object) return Node::ofTree(&*tree_);
  if (k == Kind::Null) return Node::ofTree(&emptyObject());
  return std::unexpected(notObject(k));
}

base::Status forEachLine(const std::string& path, int64_t& mtimeMs,
                         const std::function<void(std::string_view line, int rec)>& fn) {
  auto file = sys::openRegularFile(path);
  if (!file) return base::fail(file.error());
  mtimeMs = file->info().mtimeNs / 1'000'000;
  LineReader lines(file->fd(), path);
  int rec = 0;
  for (;;) {
    auto next = lines.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    std::string_view text = trimSpaceCC(**next);
    if (text.empty()) continue;
    fn(text, ++rec);
  }
}

base::Status forEachRecord(const std::string& path, int64_t& mtimeMs, std::vector<std::string>& warnings,
                           const std::function<void(const Node& rec, int n)>& fn) {
  LineParser parser;
  return forEachLine(path, mtimeMs, [&](std::string_view line, int n) {
    auto root = parser.parse(line);
    if (!root) {
      warnings.push_back(decodeWarning(n, root.error()));
      return;
    }
    fn(*root, n);
  });
}

std::string decodeWarning(int rec, const std::string& error) {
  return "line " + std::to_string(rec) + ": json decode error: " + error;
}

std::string contentText(const Node& content, bool strings, std::initializer_list<std::string_view> types) {
  if (content.isString()) return std::string(trimSpaceCC(content.str()));
  if (!content.isArray()) return "";
  std::string joined;
  bool first = true;
  for (const Node& el : content.elements()) {
    std::string_view piece;
    if (el.isString()) {
      if (!strings) continue;
      piece = el.str();
    } else if (el.isObject()) {
      if (types.size() > 0) {
        std::string_view type = el.field("type");
        bool wanted = false;
        for (auto t : types) wanted = wanted || t == type;
        if (!wanted) continue;
      }
      piece = el.field("text");
      if (piece.empty()) continue;
    } else {
      continue;
    }
    if (!first) joined += '\n';
    joined.append(piece);
    first = false;
  }
  return std::string(trimSpaceCC(joined));
}

std::string TextRules::cap(std::string_view s) const { return full ? truncateRunesCC(s, kMaxRunes) : std::string(s); }

std::string TextRules::redact(std::string_view s) const { return full ? Redact(s) : std::string(s); }

AgentMemoryMessage textMessage(std::string role, int64_t ts, std::string text) {
  AgentMemoryMessage m;
  m.Role = std::move(role);
  m.Timestamp = ts;
  m.Content = codec::Value(std::move(text));
  return m;
}

AgentMemoryMessage toolCallMessage(int64_t ts, std::string id, std::string name, std::string args) {
  AgentMemoryMessage m;
  m.Role = "assistant";
  m.Timestamp = ts;
  m.ToolCalls.push_back(AgentMemoryToolCall{std::move(id), "function", std::move(name), std::move(args)});
  return m;
}

AgentMemoryMessage toolResultMessage(int64_t ts, std::string callID, std::string text) {
  AgentMemoryMessage m = textMessage("tool", ts, std::move(text));
  m.ToolCallID = std::move(callID);
  return m;
}

}  // namespace nuvemo::importer::scanjson
