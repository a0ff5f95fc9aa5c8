#include "core/config_file.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <sstream>
#include <toml++/toml.h>

#include "base/strings.h"
#include "codec/json.h"
#include "sys/files.h"

namespace nuvemo::core {

namespace {

using codec::Value;

// The formats the family's loader recognises by extension; only these three are read here.
const char* const kKnownTypes[] = {"json", "toml", "yaml", "yml", "properties", "props", "prop",
                                   "hcl",  "tfvars", "dotenv", "env", "ini"};

std::string configType(const std::string& path) {
  std::string base = sys::baseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot + 1 >= base.size()) return "";
  return base.substr(dot + 1);
}

std::string formatFloat(double d, std::chars_format fmt) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, d, fmt);
  return std::string(buf, res.ptr);
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The type yaml.v3 gives an untagged plain scalar when decoding into a generic value.
Value resolvePlain(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '-' || body[0] == '+') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (allDigits(body)) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) return Value(v);
    uint64_t u = 0;
    auto [p2, ec2] = std::from_chars(body.data(), body.data() + body.size(), u);
    if (!neg && ec2 == std::errc() && p2 == body.data() + body.size()) return Value(u);
  }
  if (base::startsWith(body, "0x") && body.size() > 2) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(body.data() + 2, body.data() + body.size(), v, 16);
    if (ec == std::errc() && p == body.data() + body.size()) return Value(neg ? -v : v);
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") return Value(HUGE_VAL);
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return Value(-HUGE_VAL);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::nan(""));
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = 0;
  size_t intDigits = 0, fracDigits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++intDigits;
  bool dot = i < body.size() && body[i] == '.';
  if (dot) {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++fracDigits;
  }
  bool mantissa = intDigits > 0 || fracDigits > 0;
  if (mantissa && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    size_t j = i + 1;
    if (j < body.size() && (body[j] == '-' || body[j] == '+')) ++j;
    size_t expStart = j;
    while (j < body.size() && std::isdigit(static_cast<unsigned char>(body[j]))) ++j;
    if (j > expStart) i = j;
  }
  if (mantissa && (dot || i > intDigits) && i == body.size() && (intDigits > 0 || fracDigits > 0)) {
    return Value(std::strtod(s.c_str(), nullptr));
  }
  return Value(s);
}

base::Result<Value> fromYAML(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return Value();
    case YAML::NodeType::Scalar: {
      const std::string& tag = node.Tag();
      if (tag == "?") return resolvePlain(node.Scalar());
      if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" || tag == "tag:yaml.org,2002:bool" ||
          tag == "tag:yaml.org,2002:null") {
        return resolvePlain(node.Scalar());
      }
      return Value(node.Scalar());
    }
    case YAML::NodeType::Sequence: {
      codec::Array items;
      for (const auto& item : node) {
        auto v = fromYAML(item);
        if (!v) return v;
        items.push_back(std::move(*v));
      }
      return Value(std::move(items));
    }
    case YAML::NodeType::Map: {
      codec::Object obj;
      for (const auto& kv : node) {
        auto v = fromYAML(kv.second);
        if (!v) return v;
        obj[base::toLower(kv.first.Scalar())] = std::move(*v);
      }
      return Value(std::move(obj));
    }
  }
  return Value();
}

const char* yamlKindTag(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "!!seq";
    case YAML::NodeType::Scalar: return "!!str";
    default: return "!!map";
  }
}

base::Result<Value> parseYAML(const std::string& text) {
  YAML::Node doc;
  try {
    doc = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return base::fail("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  if (doc.IsNull() || !doc.IsDefined()) return Value(codec::Object{});
  if (!doc.IsMap()) {
    std::string shown = doc.IsScalar() ? " `" + doc.Scalar() + "`" : "";
    return base::fail("yaml: unmarshal errors:\n  line " + std::to_string(doc.Mark().line + 1) +
                      ": cannot unmarshal " + yamlKindTag(doc) + shown + " into map[string]interface {}");
  }
  try {
    return fromYAML(doc);
  } catch (const YAML::Exception& e) {
    return base::fail("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
}

Value lowerKeys(const Value& v) {
  if (v.isObject()) {
    codec::Object obj;
    for (const auto& [k, item] : v.asObject()) obj[base::toLower(k)] = lowerKeys(item);
    return Value(std::move(obj));
  }
  if (v.isArray()) {
    codec::Array items;
    for (const auto& item : v.asArray()) items.push_back(lowerKeys(item));
    return Value(std::move(items));
  }
  return v;
}

base::Result<Value> parseJSONConfig(const std::string& text) {
  auto v = codec::parseJSON(text);
  if (!v) return base::fail(v.error());
  if (v->isNull()) return Value(codec::Object{});
  if (!v->isObject()) {
    return base::fail("json: cannot unmarshal " + v->typeName() + " into Go value of type map[string]interface {}");
  }
  return lowerKeys(*v);
}

Value fromTOML(const toml::node& node) {
  if (auto* t = node.as_table()) {
    codec::Object obj;
    for (const auto& [k, item] : *t) obj[base::toLower(std::string(k.str()))] = fromTOML(item);
    return Value(std::move(obj));
  }
  if (auto* a = node.as_array()) {
    codec::Array items;
    for (const auto& item : *a) items.push_back(fromTOML(item));
    return Value(std::move(items));
  }
  if (auto* s = node.as_string()) return Value(s->get());
  if (auto* i = node.as_integer()) return Value(static_cast<int64_t>(i->get()));
  if (auto* f = node.as_floating_point()) return Value(f->get());
  if (auto* b = node.as_boolean()) return Value(b->get());
  std::ostringstream out;
  node.visit([&](const auto& leaf) { out << leaf; });
  return Value(out.str());
}

base::Result<Value> parseTOMLConfig(const std::string& text) {
  try {
    toml::table t = toml::parse(text);
    return fromTOML(t);
  } catch (const toml::parse_error& e) {
    return base::fail("toml: line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  }
}

}  // namespace

base::Result<std::optional<Value>> readConfigTree(const std::string& path) {
  std::string type = configType(path);
  bool known = false;
  for (const char* t : kKnownTypes) known = known || type == t;
  bool readable = type == "yaml" || type == "yml" || type == "json" || type == "toml";
  if (!known || !readable) return base::fail("Unsupported Config Type " + base::goQuote(type));
  auto text = sys::readFile(path);
  if (!text) {
    if (text.error().is(base::kNotExist)) return std::optional<Value>();
    return base::fail(text.error());
  }
  base::Result<Value> tree = type == "json"   ? parseJSONConfig(*text)
                             : type == "toml" ? parseTOMLConfig(*text)
                                              : parseYAML(*text);
  if (!tree) return base::fail(base::Error::wrap("While parsing config", tree.error()));
  return std::optional<Value>(std::move(*tree));
}

std::string settingString(const Value* v) {
  if (v == nullptr) return "";
  switch (v->kind()) {
    case Value::Kind::String: return v->asString();
    case Value::Kind::Bool: return v->asBool() ? "true" : "false";
    case Value::Kind::Int: return std::to_string(v->asInt());
    case Value::Kind::Uint: return std::to_string(v->asUint());
    case Value::Kind::Double: return formatFloat(v->asDouble(), std::chars_format::fixed);
    case Value::Kind::Number: return v->asNumberText().text;
    default: return "";
  }
}

std::vector<std::string> settingStrings(const Value* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (v->isString()) return base::fields(v->asString());
  if (!v->isArray()) return out;
  for (const auto& item : v->asArray()) {
    if (item.isNull()) {
      out.push_back("<nil>");
    } else if (item.kind() == Value::Kind::Double) {
      out.push_back(formatFloat(item.asDouble(), std::chars_format::general));
    } else {
      out.push_back(settingString(&item));
    }
  }
  return out;
}

const Value* findSetting(const Value& tree, std::string_view dottedKey) {
  const Value* cur = &tree;
  for (const auto& part : base::split(dottedKey, ".")) {
    if (!cur->isObject()) return nullptr;
    cur = cur->find(part);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

}  // namespace nuvemo::core
