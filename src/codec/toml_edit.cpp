// Table-level edits of a TOML document that keep the rest of its text as written.
#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/strings.h"
#include "codec/toml.h"

namespace nuvemo::codec {

namespace {

using Path = std::vector<std::string>;

struct header {
  size_t line;  // 1-based
  Path path;
};

// Every table written under a header of its own, by the position toml++ gives it. Parents
// a header creates implicitly share its position; the deepest path is the header's.
void collectTables(const toml::table& t, Path& path, std::map<std::pair<size_t, size_t>, Path>& byPos) {
  for (auto&& [k, v] : t) {
    path.emplace_back(k.str());
    auto note = [&](const toml::table& sub) {
      const auto& at = sub.source().begin;
      Path& cur = byPos[{at.line, at.column}];
      if (path.size() > cur.size()) cur = path;
      collectTables(sub, path, byPos);
    };
    if (const toml::table* sub = v.as_table(); sub != nullptr && !sub->is_inline()) {
      note(*sub);
    } else if (const toml::array* arr = v.as_array(); arr != nullptr) {
      for (const auto& elem : *arr) {
        if (const toml::table* et = elem.as_table(); et != nullptr && !et->is_inline()) note(*et);
      }
    }
    path.pop_back();
  }
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

bool blankOrComment(std::string_view line) {
  std::string_view t = base::trimSpace(line);
  return t.empty() || t.front() == '#';
}

bool isPrefix(const Path& prefix, const Path& path) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

const Value* lookup(const Value& tree, const Path& path) {
  const Value* v = &tree;
  for (const auto& k : path) {
    v = v->isObject() ? v->find(k) : nullptr;
    if (v == nullptr) return nullptr;
  }
  return v;
}

std::string dotted(const Path& path) {
  std::string out;
  for (const auto& k : path) out += (out.empty() ? "" : ".") + base::goQuote(k);
  return out;
}

// Tables left empty by a deletion vanish from the text when no header of their own names
// them; for the reader an empty table and none are the same.
Value withoutEmptyTables(Value v) {
  if (!v.isObject()) return v;
  Object out;
  for (auto& [k, item] : v.asObject()) {
    Value pruned = withoutEmptyTables(std::move(item));
    if (pruned.isObject() && pruned.asObject().empty()) continue;
    out.emplace(k, std::move(pruned));
  }
  return Value(std::move(out));
}

}  // namespace

base::Result<std::string> editTOMLTables(std::string_view text, const Value& target,
                                         const std::vector<std::vector<std::string>>& owned) {
  auto original = parseTOML(text);
  if (!original) return base::fail(original.error());
  std::vector<std::string_view> lines = splitLines(text);
  std::vector<header> headers;
  try {
    toml::table doc = toml::parse(text);
    std::map<std::pair<size_t, size_t>, Path> byPos;
    Path path;
    collectTables(doc, path, byPos);
    for (auto& [pos, p] : byPos) {
      size_t line = pos.first;
      if (line == 0 || line > lines.size()) continue;
      std::string_view t = base::trimSpace(lines[line - 1]);
      if (!t.empty() && t.front() == '[') headers.push_back(header{line, std::move(p)});
    }
  } catch (const toml::parse_error& e) {
    return base::fail(std::string("toml: ") + std::string(e.description()));
  }
  std::sort(headers.begin(), headers.end(), [](const header& a, const header& b) { return a.line < b.line; });

  // Lines [first, last] of each header's table; trailing comments and blank lines belong
  // to whatever follows.
  auto region = [&](size_t i) {
    size_t last = i + 1 < headers.size() ? headers[i + 1].line - 1 : lines.size();
    while (last > headers[i].line && blankOrComment(lines[last - 1])) --last;
    return std::pair<size_t, size_t>{headers[i].line, last};
  };

  std::vector<bool> drop(lines.size() + 1, false);
  std::map<size_t, std::string> insertAt;
  std::string appended;
  for (const auto& p : owned) {
    const Value* want = lookup(target, p);
    std::string block;
    if (want != nullptr) {
      auto rendered = writeTOMLTable(*want, p);
      if (!rendered) return base::fail(rendered.error());
      block = std::move(*rendered);
    }
    std::vector<size_t> mine;
    for (size_t i = 0; i < headers.size(); ++i) {
      if (isPrefix(p, headers[i].path)) mine.push_back(i);
    }
    if (mine.empty()) {
      if (lookup(*original, p) != nullptr) {
        return base::fail("toml: " + dotted(p) + " is written as an inline table or dotted keys, not under a header");
      }
      if (!block.empty()) appended += (appended.empty() ? "" : "\n") + block;
      continue;
    }
    for (size_t n = 0; n < mine.size(); ++n) {
      auto [first, last] = region(mine[n]);
      for (size_t l = first; l <= last; ++l) drop[l] = true;
      if (n == 0 && !block.empty()) {
        insertAt[first] = block;
        continue;
      }
      for (size_t l = last + 1; l <= lines.size() && base::trimSpace(lines[l - 1]).empty(); ++l) drop[l] = true;
    }
  }

  std::string out;
  for (size_t l = 1; l <= lines.size(); ++l) {
    if (auto it = insertAt.find(l); it != insertAt.end()) out += it->second;
    if (!drop[l]) out += lines[l - 1];
  }
  while (out.ends_with("\n\n") && !text.ends_with("\n\n")) out.pop_back();
  if (!appended.empty()) {
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += appended;
  }

  auto back = parseTOML(out);
  if (!back) return base::fail("toml: the edited text does not parse: " + back.error().text());
  if (!(withoutEmptyTables(std::move(*back)) == withoutEmptyTables(target)))
    return base::fail("toml: the edited text does not read back as the intended document");
  return out;
}

}  // namespace nuvemo::codec
