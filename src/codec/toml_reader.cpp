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

base::Result<Value> parseTOML(std::string_view text) {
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
