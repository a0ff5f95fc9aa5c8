#include "plugin/toolkit/yaml_lines.h"

#include <optional>

#include "codec/yaml.h"
#include "codec/yaml_reader.h"

namespace nuvemo::plugin {

using codec::Value;
using codec::YamlNode;

namespace {

// The text as lines without their line ends; a carriage return before a line feed is
// remembered per line so that untouched lines come back byte for byte.
struct TextLines {
  std::vector<std::string> lines;
  std::vector<bool> cr;
  bool finalNewline = true;
  bool crlf = false;  // the ending given to new lines

  static TextLines split(const std::string& text) {
    TextLines t;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      size_t end = nl == std::string::npos ? text.size() : nl;
      bool cr = end > start && text[end - 1] == '\r' && nl != std::string::npos;
      t.lines.push_back(text.substr(start, end - start - (cr ? 1 : 0)));
      t.cr.push_back(cr);
      t.crlf = t.crlf || cr;
      if (nl == std::string::npos) {
        t.finalNewline = false;
        break;
      }
      start = nl + 1;
    }
    return t;
  }

  std::string join() const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      if (i + 1 < lines.size() || finalNewline) out += cr[i] ? "\r\n" : "\n";
    }
    return out;
  }

  void replace(size_t first, size_t last, const std::vector<std::string>& with) {
    lines.erase(lines.begin() + static_cast<long>(first), lines.begin() + static_cast<long>(last) + 1);
    cr.erase(cr.begin() + static_cast<long>(first), cr.begin() + static_cast<long>(last) + 1);
    insert(first, with);
  }

  void insert(size_t at, const std::vector<std::string>& with) {
    // New last lines end with a line feed, and so does the old last line before them.
    if (at == lines.size() && !with.empty()) finalNewline = true;
    lines.insert(lines.begin() + static_cast<long>(at), with.begin(), with.end());
    cr.insert(cr.begin() + static_cast<long>(at), with.size(), crlf);
  }
};

bool blankOrComment(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  return i == std::string::npos || line[i] == '#';
}

size_t indentOf(const std::string& line) {
  size_t i = line.find_first_not_of(' ');
  return i == std::string::npos ? line.size() : i;
}

struct Range {
  size_t first, last;  // inclusive
};

// The lines of one block-mapping entry: its key line and every following line indented
// deeper (or a sequence written at the key's own column); comments and blank lines after
// the entry's last line belong to what follows.
std::optional<Range> entryRange(const TextLines& t, const YamlNode& key, const YamlNode& val) {
  size_t line = static_cast<size_t>(key.pos.line), col = static_cast<size_t>(key.pos.column);
  if (line >= t.lines.size() || indentOf(t.lines[line]) != col) return std::nullopt;
  bool seqAtKey = val.kind == YamlNode::Kind::Sequence && !val.flow && static_cast<size_t>(val.pos.column) == col;
  size_t last = line;
  for (size_t j = line + 1; j < t.lines.size(); ++j) {
    const std::string& s = t.lines[j];
    if (blankOrComment(s)) continue;
    size_t ind = indentOf(s);
    if (ind > col || (seqAtKey && ind == col && s[col] == '-')) {
      last = j;
      continue;
    }
    break;
  }
  return Range{line, last};
}

// The comment that ends a line (with the blanks before it), looked for after `from`,
// where a quoted scalar may start.
std::string trailingComment(const std::string& line, size_t from) {
  size_t i = from;
  if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
    char q = line[i++];
    while (i < line.size()) {
      if (q == '"' && line[i] == '\\') {
        i += 2;
        continue;
      }
      if (line[i] == q) {
        if (q == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
  }
  for (; i < line.size(); ++i) {
    if (line[i] == '#' && i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t')) {
      size_t s = i;
      while (s > 0 && (line[s - 1] == ' ' || line[s - 1] == '\t')) --s;
      return line.substr(s);
    }
  }
  return "";
}

// One entry in the host layout, shifted to start at column `col`.
std::vector<std::string> renderEntry(const std::string& key, const Value& v, size_t col) {
  codec::Object o;
  o[key] = v;
  std::vector<std::string> out;
  std::string text = codec::writeHostYAML(Value(std::move(o)));
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl - start);
    out.push_back(line.empty() ? line : std::string(col, ' ') + line);
    start = nl + 1;
  }
  return out;
}

// {path[i+1]: {... value}}: what goes under path[i] when the rest of the path is missing.
Value nestedValue(const std::vector<std::string>& path, size_t i, const Value& value) {
  Value v = value;
  for (size_t k = path.size() - 1; k > i; --k) {
    codec::Object o;
    o[path[k]] = std::move(v);
    v = Value(std::move(o));
  }
  return v;
}

struct Editable {
  codec::YamlDocument doc;
  TextLines lines;
  const YamlNode* root() const { return doc.root && doc.root->isMapping() ? &*doc.root : nullptr; }
};

std::optional<Editable> parseEditable(const std::string& text) {
  auto doc = codec::parseYamlDocument(text);
  if (!doc || doc->documents > 1 || doc->anchors) return std::nullopt;
  if (doc->root && doc->root->kind != YamlNode::Kind::Null && (!doc->root->isMapping() || doc->root->flow)) {
    return std::nullopt;
  }
  return Editable{std::move(*doc), TextLines::split(text)};
}

}  // namespace

bool YamlLineEditor::set(const std::vector<std::string>& path, const Value& value) {
  if (path.empty()) return false;
  auto ed = parseEditable(text_);
  if (!ed) return false;
  TextLines& t = ed->lines;
  const YamlNode* node = ed->root();
  if (node == nullptr || node->entries.empty()) {
    t.insert(t.lines.size(), renderEntry(path[0], nestedValue(path, 0, value), 0));
    text_ = t.join();
    return true;
  }
  for (size_t i = 0; i < path.size(); ++i) {
    const auto* entry = node->findEntry(path[i]);
    if (entry == nullptr) {
      const auto& lastEntry = node->entries.back();
      auto r = entryRange(t, lastEntry.first, lastEntry.second);
      if (!r) return false;
      size_t col = static_cast<size_t>(node->entries.front().first.pos.column);
      t.insert(r->last + 1, renderEntry(path[i], nestedValue(path, i, value), col));
      break;
    }
    const YamlNode& key = entry->first;
    const YamlNode& val = entry->second;
    bool last = i + 1 == path.size();
    if (!last && val.isMapping() && !val.flow && !val.entries.empty()) {
      node = &val;
      continue;
    }
    Value replacement = nestedValue(path, i, value);
    if (!last && val.isMapping()) {
      // A flow mapping is written anew in block style with the value set inside it.
      replacement = codec::yamlToValue(val);
      Value* cur = &replacement;
      for (size_t k = i + 1; k < path.size(); ++k) {
        if (!cur->isNull() && !cur->isObject()) return false;
        cur = &(*cur)[path[k]];
      }
      *cur = value;
    } else if (!last && val.kind != YamlNode::Kind::Null) {
      return false;
    }
    auto r = entryRange(t, key, val);
    if (!r) return false;
    std::string comment;
    if (val.kind == YamlNode::Kind::Scalar || val.kind == YamlNode::Kind::Null) {
      bool sameLine = val.kind == YamlNode::Kind::Scalar && static_cast<size_t>(val.pos.line) == r->first;
      if (r->first == r->last)
        comment = trailingComment(t.lines[r->first], static_cast<size_t>(sameLine ? val.pos.column : key.pos.column));
    }
    std::vector<std::string> lines = renderEntry(path[i], replacement, static_cast<size_t>(key.pos.column));
    lines.front() += comment;
    t.replace(r->first, r->last, lines);
    break;
  }
  text_ = t.join();
  return true;
}

bool YamlLineEditor::remove(const std::vector<std::string>& path) {
  if (path.empty()) return false;
  auto ed = parseEditable(text_);
  if (!ed) return false;
  TextLines& t = ed->lines;
  const YamlNode* parent = ed->root();
  if (parent == nullptr) return true;
  const std::pair<YamlNode, YamlNode>* parentEntry = nullptr;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const auto* e = parent->findEntry(path[i]);
    if (e == nullptr || !e->second.isMapping()) return true;
    parentEntry = e;
    parent = &e->second;
  }
  const auto* entry = parent->findEntry(path.back());
  if (entry == nullptr) return true;
  if (parentEntry != nullptr && (parent->flow || parent->entries.size() == 1)) {
    // The parent is rewritten whole: a flow mapping cannot lose one member by lines,
    // and an emptied one must read back as {} rather than null.
    Value rest = codec::yamlToValue(*parent);
    rest.asObject().erase(path.back());
    auto r = entryRange(t, parentEntry->first, parentEntry->second);
    if (!r) return false;
    t.replace(r->first, r->last,
              renderEntry(parentEntry->first.text, rest, static_cast<size_t>(parentEntry->first.pos.column)));
  } else {
    auto r = entryRange(t, entry->first, entry->second);
    if (!r) return false;
    t.replace(r->first, r->last, {});
  }
  text_ = t.join();
  return true;
}

bool yamlTextMatches(const std::string& text, const Value& want) {
  auto doc = codec::parseYamlDocument(text);
  if (!doc || doc->documents > 1) return false;
  auto tree = codec::parseYamlMapping(text);
  return tree && *tree == want;
}

}  // namespace nuvemo::plugin
