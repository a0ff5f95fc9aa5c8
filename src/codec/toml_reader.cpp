#include <toml++/toml.h>

#include <sstream>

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

}  // namespace

base::Status checkTOMLNesting(std::string_view text) {
  // Dotted keys and table headers nest by their parts, values by their brackets.
  int line = 1;
  size_t lineStart = 0;
  int brackets = 0;
  int parts = 1;  // key parts since the last separator
  auto refuse = [&](size_t at) {
    return base::fail("toml: line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) +
                      ": nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      // A string, single- or multi-line; only basic strings know escapes.
      bool multi = text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
      size_t j = i + (multi ? 3 : 1);
      for (; j < text.size(); ++j) {
        if (c == '"' && text[j] == '\\') {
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
      case ',':
        parts = 1;
        break;
      case '[':
      case '{':
        if (++brackets > kMaxNestingDepth) return refuse(i);
        parts = 1;
        break;
      case ']':
      case '}':
        if (brackets > 0) --brackets;
        break;
      default: break;
    }
  }
  return {};
}

base::Result<Value> parseTOML(std::string_view text) {
  if (auto st = checkTOMLNesting(text); !st) return base::fail(st.error());
  try {
    toml::table doc = toml::parse(text);
    return convert(doc);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << "toml: line " << e.source().begin.line << ", column " << e.source().begin.column << ": "
        << e.description();
    return base::fail(msg.str());
  }
}

}  // namespace nuvemo::codec
