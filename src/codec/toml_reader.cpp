#include <toml++/toml.h>

#include <cstdio>
#include <sstream>

#include "base/strings.h"
#include "codec/toml.h"

namespace nuvemo::codec {

namespace {

template <typename T>
Value rawText(const T& v) {
  std::ostringstream os;
  os << v;
  return Value(NumberText{os.str()});
}

Value convert(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: {
      Object out;
      for (auto&& [k, v] : *n.as_table()) out.emplace(std::string(k.str()), convert(v));
      return Value(std::move(out));
    }
    case toml::node_type::array: {
      Array out;
      for (const auto& v : *n.as_array()) out.push_back(convert(v));
      return Value(std::move(out));
    }
    case toml::node_type::string: return Value(n.as_string()->get());
    case toml::node_type::integer: return Value(static_cast<long long>(n.as_integer()->get()));
    case toml::node_type::floating_point: return Value(n.as_floating_point()->get());
    case toml::node_type::boolean: return Value(n.as_boolean()->get());
    case toml::node_type::date: return rawText(n.as_date()->get());
    case toml::node_type::time: return rawText(n.as_time()->get());
    case toml::node_type::date_time: return rawText(n.as_date_time()->get());
    case toml::node_type::none: break;
  }
  return Value();
}

// Code points toml++ 3.3's whitespace table cannot classify: where the parser asks whether
// one of them is whitespace it reaches an unreachable branch (undefined behaviour) instead
// of reporting the character.
bool unclassifiedByParser(char32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

std::string parseErrorText(const toml::parse_error& e) {
  std::ostringstream msg;
  msg << "toml: line " << e.source().begin.line << ", column " << e.source().begin.column << ": " << e.description();
  return msg.str();
}

// In strings and comments those characters are only copied, unless the document is
// malformed: the parser's error path then tests them too. So a document holding them is
// first parsed with each one replaced by 'x' (same lines and columns), and only one that
// parses that way reaches the parser as it is.
base::Status parsesWithoutUnclassified(std::string_view text) {
  std::string copy;
  bool replaced = false;
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::decodeRune(text, i);
    size_t width = r.width > 0 ? r.width : 1;
    if (r.valid && width > 1 && unclassifiedByParser(r.cp)) {
      copy += 'x';
      replaced = true;
    } else {
      copy.append(text.substr(i, width));
    }
    i += width;
  }
  if (!replaced) return {};
  try {
    static_cast<void>(toml::parse(copy));
  } catch (const toml::parse_error& e) {
    return base::fail(parseErrorText(e));
  }
  return {};
}

}  // namespace

base::Status checkTOMLNesting(std::string_view text) {
  // Dotted keys and table headers nest by their parts, values by their brackets.
  int line = 1;
  size_t lineStart = 0;
  int brackets = 0;
  int parts = 1;  // key parts since the last separator
  auto refuseAt = [&](size_t at, const std::string& reason) {
    return base::fail("toml: line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) + ": " +
                      reason);
  };
  auto refuse = [&](size_t at) {
    return refuseAt(at, "nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
  };
  // Outside strings and comments, and after a backslash in a multi-line basic string, the
  // parser tests each character for whitespace.
  auto unclassified = [&](size_t at) -> base::Status {
    base::Rune r = base::decodeRune(text, at);
    if (!r.valid || !unclassifiedByParser(r.cp)) return {};
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(r.cp));
    return refuseAt(at, std::string("unexpected character ") + code);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      // A string, single- or multi-line; only basic strings know escapes.
      bool multi = text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
      size_t j = i + (multi ? 3 : 1);
      for (; j < text.size(); ++j) {
        if (c == '"' && multi && text[j] == '\\') {
          // An escape, or a line-ending backslash whose blanks and line breaks are skipped.
          size_t k = j + 1;
          for (; k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n'); ++k) {
            if (text[k] == '\n') {
              ++line;
              lineStart = k + 1;
            }
          }
          if (k < text.size()) {
            if (auto st = unclassified(k); !st) return st;
          }
          j = k == j + 1 ? k : k - 1;
        } else if (c == '"' && text[j] == '\\') {
          if (++j < text.size() && text[j] == '\n') {
            ++line;
            lineStart = j + 1;
          }
        } else if (text[j] == '\n') {
          if (!multi) break;
          ++line;
          lineStart = j + 1;
        } else if (text[j] == c && (!multi || text.substr(j, 3) == text.substr(i, 3))) {
          if (multi) j += 2;
          break;
        }
      }
      i = j < text.size() && text[j] == '\n' ? j - 1 : j;
      continue;
    }
    switch (c) {
      case '#':
        while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        break;
      case '\n':
        ++line;
        lineStart = i + 1;
        parts = 1;
        break;
      case '.':
        if (++parts > kMaxNestingDepth) return refuse(i);
        break;
      case '=':
      case ',': parts = 1; break;
      case '[':
      case '{':
        if (++brackets > kMaxNestingDepth) return refuse(i);
        parts = 1;
        break;
      case ']':
      case '}':
        if (brackets > 0) --brackets;
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x80) {
          if (auto st = unclassified(i); !st) return st;
        }
        break;
    }
  }
  return parsesWithoutUnclassified(text);
}

base::Result<Value> parseTOML(std::string_view text) {
  if (auto st = checkTOMLNesting(text); !st) return base::fail(st.error());
  try {
    toml::table doc = toml::parse(text);
    return convert(doc);
  } catch (const toml::parse_error& e) {
    return base::fail(parseErrorText(e));
  }
}

}  // namespace nuvemo::codec
