/*
 * Reads YAML into a node tree that keeps positions, tags and anchors, and can turn that tree into
 * a generic Value. yaml-cpp sends parse events to TreeBuilder, which keeps the open collections on
 * a stack and hangs each finished node on the collection above it. Size and nesting are checked
 * during these events, and a breach is thrown as a Refusal that parseYamlDocument turns into an
 * error with a line number. parseYamlMapping adds the rule that the root must be a mapping, then
 * resolves scalars and merge keys through yamlToValue.
 */
#include "codec/yaml_reader.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "base/strings.h"

namespace nuvemo::codec {

namespace {

// A refusal raised from inside the event handler; yaml-cpp lets it pass through.
struct Refusal {
  int line;  // zero-based
  std::string message;
};

YamlPos posOf(const YAML::Mark& m) { return YamlPos{m.line, m.column, m.pos}; }

// Builds the node tree from the parser's events, counting nesting and alias expansion as
// it goes so that a hostile document stops early instead of growing.
class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(const YamlLimits& limits, YamlDocument& doc) : limits_(limits), doc_(doc) {}

  void OnDocumentStart(const YAML::Mark&) override {
    ++doc_.documents;
    // Anchors are valid only within their own document. The node count is not reset, so the limit
    // covers the whole stream.
    anchorNodes_.clear();
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlNode n;
    n.pos = posOf(mark);
    finish(std::move(n), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchorNodes_.find(anchor);
    // An anchor is stored only once its node is complete, so a collection that refers to itself,
    // such as &a [*a], ends here too instead of looping.
    if (it == anchorNodes_.end()) throw Refusal{mark.line, "unknown anchor referenced"};
    doc_.anchors = true;
    // The full weight of the anchored node is counted before the copy below is made, so an
    // expansion that is too large is refused before it takes up memory.
    count(it->second.weight, mark);
    YamlNode n = it->second;
    n.alias = true;
    // The copy gets the position of the alias, so later messages point at the place of use and not
    // at the anchor.
    n.pos = posOf(mark);
    attach(std::move(n), mark);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YamlNode n;
    n.kind = YamlNode::Kind::Scalar;
    n.text = value;
    // yaml-cpp reports "?" for a plain scalar without a tag and "!" for a quoted one. Only other
    // tags are stored, and a scalar with such a tag does not count as plain: !!str 5 stays a
    // string.
    n.plain = tag == "?";
    if (tag != "?" && tag != "!") n.tag = tag;
    n.pos = posOf(mark);
    finish(std::move(n), anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    open(YamlNode::Kind::Sequence, mark, tag, anchor, style);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    open(YamlNode::Kind::Mapping, mark, tag, anchor, style);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    YamlNode node;
    YAML::anchor_t anchor = 0;
    // Holds a key whose value has not arrived yet. Events do not say which is which, so in a
    // mapping the nodes are taken in turn as key and value.
    std::optional<YamlNode> pendingKey;
  };

  void count(size_t n, const YAML::Mark& mark) {
    nodes_ += n;
    if (nodes_ > limits_.maxNodes) {
      throw Refusal{mark.line, "document expands to more than " + std::to_string(limits_.maxNodes) +
                                   " nodes (aliases repeat their anchored node); refusing to read it"};
    }
  }

  void open(YamlNode::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
            YAML::EmitterStyle::value style) {
    // The check comes before the push, so with a limit of 2 the third collection opened inside two
    // others is refused.
    if (static_cast<int>(stack_.size()) >= limits_.maxDepth) {
      throw Refusal{mark.line, "collections nested deeper than " + std::to_string(limits_.maxDepth) + " levels"};
    }
    count(1, mark);
    Frame f;
    f.node.kind = kind;
    f.node.pos = posOf(mark);
    if (tag != "?" && tag != "!") f.node.tag = tag;
    f.node.flow = style == YAML::EmitterStyle::Flow;
    if (f.node.flow) doc_.flow = true;
    f.anchor = anchor;
    stack_.push_back(std::move(f));
  }

  void close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    // Only the line is filled in, because that is all a Refusal reports.
    YAML::Mark m;
    m.line = f.node.pos.line;
    // The node must be stored under its anchor before attach moves it away. Its weight is complete
    // by now, since all its children have been attached.
    keep(f.node, f.anchor);
    attach(std::move(f.node), m);
  }

  void finish(YamlNode n, YAML::anchor_t anchor) {
    YAML::Mark m;
    m.line = n.pos.line;
    count(1, m);
    keep(n, anchor);
    attach(std::move(n), m);
  }

  void keep(YamlNode& n, YAML::anchor_t anchor) {
    // yaml-cpp uses 0 for a node without an anchor.
    if (anchor == 0) return;
    n.anchored = true;
    doc_.anchors = true;
    anchorNodes_[anchor] = n;
  }

  // Expects a finished node. With no open collection it is the root of a document, otherwise it
  // becomes an item, a key or a value of the innermost open one.
  void attach(YamlNode n, const YAML::Mark& mark) {
    if (stack_.empty()) {
      // Later documents are still parsed, checked and counted, but only the first root is kept.
      if (doc_.documents == 1) doc_.root = std::move(n);
      return;
    }
    Frame& parent = stack_.back();
    // Keys, values and items all add to the parent, so the weight of a collection covers
    // everything below it, including expanded aliases.
    parent.node.weight += n.weight;
    if (parent.node.kind == YamlNode::Kind::Sequence) {
      parent.node.items.push_back(std::move(n));
      return;
    }
    if (!parent.pendingKey) {
      if (n.kind != YamlNode::Kind::Scalar) throw Refusal{mark.line, "mapping keys must be scalars"};
      // Keys are compared by their text alone, so 1 and "1" in one mapping clash, and so do two <<
      // merge keys.
      if (const auto* earlier = parent.node.findEntry(n.text)) {
        throw Refusal{mark.line, "mapping key " + base::goQuote(n.text) + " already defined at line " +
                                     std::to_string(earlier->first.pos.line + 1)};
      }
      parent.pendingKey = std::move(n);
      return;
    }
    parent.node.entries.emplace_back(std::move(*parent.pendingKey), std::move(n));
    parent.pendingKey.reset();
  }

  const YamlLimits& limits_;
  YamlDocument& doc_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, YamlNode> anchorNodes_;
  size_t nodes_ = 0;
};

// Takes the zero-based line that yaml-cpp uses and shows it counted from one.
std::string lineMessage(int zeroBasedLine, const std::string& msg) {
  return "yaml: line " + std::to_string(zeroBasedLine + 1) + ": " + msg;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

void mergeInto(Object& target, const Value& source) {
  if (!source.isObject()) return;
  // try_emplace leaves existing keys alone, which gives whatever was put in earlier its priority.
  // A source that is not an object is passed over.
  for (const auto& [k, v] : source.asObject()) target.try_emplace(k, v);
}

}  // namespace

// Returns the key and value together so that callers can report where the key stands. The pointer
// is into entries and is good only until that list changes.
const std::pair<YamlNode, YamlNode>* YamlNode::findEntry(std::string_view key) const {
  for (const auto& e : entries) {
    if (e.first.kind == Kind::Scalar && e.first.text == key) return &e;
  }
  return nullptr;
}

const YamlNode* YamlNode::find(std::string_view key) const {
  const auto* e = findEntry(key);
  return e == nullptr ? nullptr : &e->second;
}

base::Result<YamlDocument> parseYamlDocument(std::string_view text, const YamlLimits& limits) {
  YamlDocument doc;
  std::istringstream in{std::string(text)};
  try {
    YAML::Parser parser(in);
    TreeBuilder builder(limits, doc);
    // The loop runs through every document, so an error in a later one fails the whole read.
    while (parser.HandleNextDocument(builder)) {}
  } catch (const Refusal& r) {
    // Refusal is not a YAML::Exception and needs its own handler. DeepRecursion is one, so it has
    // to be caught before the general case to get its own message.
    return base::fail(lineMessage(r.line, r.message));
  } catch (const YAML::DeepRecursion& e) {
    return base::fail(lineMessage(e.mark.line, "collections nested too deeply"));
  } catch (const YAML::Exception& e) {
    return base::fail(lineMessage(e.mark.line, e.msg));
  }
  return doc;
}

base::Result<Value> parseYamlMapping(std::string_view text, const YamlLimits& limits) {
  auto doc = parseYamlDocument(text, limits);
  if (!doc) return base::fail(doc.error());
  // Empty input and a null root both count as a mapping without entries.
  if (!doc->root || doc->root->kind == YamlNode::Kind::Null) return Value(Object{});
  const YamlNode& root = *doc->root;
  if (!root.isMapping()) {
    const char* tag = root.kind == YamlNode::Kind::Sequence ? "!!seq" : "!!str";
    std::string shown = root.kind == YamlNode::Kind::Scalar ? " `" + root.text + "`" : "";
    return base::fail("yaml: unmarshal errors:\n  line " + std::to_string(root.pos.line + 1) + ": cannot unmarshal " +
                      tag + shown + " into map[string]interface {}");
  }
  return yamlToValue(root);
}

// Applies the forms in order: null, boolean, integer, hexadecimal, infinity and NaN, then decimal
// fraction. What fits none of them stays a string, so this cannot fail.
Value resolvePlainScalar(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  std::string_view body = s;
  bool neg = false;
  // Reading the first character is fine because an empty string has already returned above. A lone
  // sign leaves body empty, which allDigits rejects.
  if (body[0] == '-' || body[0] == '+') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (allDigits(body)) {
    int64_t v = 0;
    // from_chars takes a minus but not a plus, so a plus is stepped over. Parsing with the minus
    // included lets the smallest 64-bit integer fit.
    auto [p, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) return Value(v);
    // Values above the signed range get a second try as unsigned: 9223372036854775808 ends up
    // here.
    uint64_t u = 0;
    auto [p2, ec2] = std::from_chars(body.data(), body.data() + body.size(), u);
    if (!neg && ec2 == std::errc() && p2 == body.data() + body.size()) return Value(u);
  }
  if (base::startsWith(body, "0x") && body.size() > 2) {
    int64_t v = 0;
    // from_chars does not accept the 0x prefix, so it starts after it: 0x1F gives 31 and -0x10
    // gives -16.
    auto [p, ec] = std::from_chars(body.data() + 2, body.data() + body.size(), v, 16);
    if (ec == std::errc() && p == body.data() + body.size()) return Value(neg ? -v : v);
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") return Value(HUGE_VAL);
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return Value(-HUGE_VAL);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::nan(""));
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = 0;
  size_t intDigits = 0, fracDigits = 0;
  while (i < body.size() && isDigitChar(body[i])) ++i, ++intDigits;
  bool dot = i < body.size() && body[i] == '.';
  if (dot) {
    ++i;
    while (i < body.size() && isDigitChar(body[i])) ++i, ++fracDigits;
  }
  bool mantissa = intDigits > 0 || fracDigits > 0;
  if (mantissa && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    size_t j = i + 1;
    if (j < body.size() && (body[j] == '-' || body[j] == '+')) ++j;
    size_t expStart = j;
    while (j < body.size() && isDigitChar(body[j])) ++j;
    // An exponent counts only if it has digits. For 1e the index stays on the e, the end test
    // below fails and the text remains a string.
    if (j > expStart) i = j;
  }
  // A dot or an exponent is required, and the whole text must be used up. 1e3 becomes 1000, while
  // 1.2.3 stops at the second dot and stays a string.
  if (mantissa && (dot || i > intDigits) && i == body.size()) return Value(std::strtod(s.c_str(), nullptr));
  return Value(s);
}

Value yamlToValue(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::Null: return Value();
    case YamlNode::Kind::Scalar: {
      static const char* const kTyped[] = {"tag:yaml.org,2002:int", "tag:yaml.org,2002:float", "tag:yaml.org,2002:bool",
                                           "tag:yaml.org,2002:null"};
      bool typed = node.plain;
      // One of these tags makes even a quoted scalar go through the plain rules, so !!int "5"
      // becomes the number 5. A quoted scalar without a tag stays a string.
      for (const char* t : kTyped) typed = typed || node.tag == t;
      return typed ? resolvePlainScalar(node.text) : Value(node.text);
    }
    case YamlNode::Kind::Sequence: {
      Array items;
      items.reserve(node.items.size());
      for (const auto& item : node.items) items.push_back(yamlToValue(item));
      return Value(std::move(items));
    }
    case YamlNode::Kind::Mapping: break;
  }
  Object obj;
  std::vector<const YamlNode*> merges;
  for (const auto& [k, v] : node.entries) {
    // Only an unquoted << with a mapping or a sequence as its value is a merge. Otherwise it is
    // stored as an ordinary key.
    if (k.plain && k.text == "<<" && (v.isMapping() || v.kind == YamlNode::Kind::Sequence)) {
      // Merges wait until all entries have been read, because the mapping's own keys may come
      // after the << line and must already be in place.
      merges.push_back(&v);
      continue;
    }
    obj[k.text] = yamlToValue(v);
  }
  // Keys written in the mapping itself win over merged ones; earlier merge sources win
  // over later ones.
  for (const YamlNode* m : merges) {
    if (m->isMapping()) {
      // The source is converted first, so merge keys inside it are already resolved.
      mergeInto(obj, yamlToValue(*m));
    } else {
      for (const auto& item : m->items) mergeInto(obj, yamlToValue(item));
    }
  }
  return Value(std::move(obj));
}

}  // namespace nuvemo::codec
