#include "core/config_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <toml++/toml.h>

#include "base/strings.h"
#include "codec/json.h"
#include "codec/toml.h"
#include "codec/yaml_reader.h"
#include "sys/files.h"

namespace nuvemo::core {

namespace {

using codec::Value;

// The formats the family's loader recognises by extension; only these three are read here.
const char* const kKnownTypes[] = {"json", "toml", "yaml",   "yml",    "properties", "props",
                                   "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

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
  return *v;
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
  if (auto st = codec::checkTOMLNesting(text); !st) return base::fail(st.error());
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
  auto text = sys::readFile(path, sys::kMaxSmallFileBytes);
  if (!text) {
    if (text.error().is(base::kNotExist)) return std::optional<Value>();
    return base::fail(text.error());
  }
  base::Result<Value> tree = type == "json"   ? parseJSONConfig(*text)
                             : type == "toml" ? parseTOMLConfig(*text)
                                              : codec::parseYamlMapping(*text);
  if (!tree) return base::fail(base::Error::wrap("While parsing config", tree.error()));
  return std::optional<Value>(lowerKeys(*tree));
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
