/*
 * Implements the parts of the value tree that are not inline in the header: freeing, lookup, the
 * emptiness and type-name rules, and the record builder. Destruction moves nested children onto a
 * work list, so the depth of a tree does not become call depth. Lookups work on objects only, and
 * just operator[] can change the value.
 */
#include "codec/value.h"

namespace nuvemo::codec {

Value::Value(Record r) : v_(std::move(r)) {}

namespace {

bool hasChildren(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Array: return !v.asArray().empty();
    case Value::Kind::Object: return !v.asObject().empty();
    case Value::Kind::Record: return !v.asRecord().empty();
    default: return false;
  }
}

}  // namespace

// Each value taken from the list first hands its own nested children to the list. When it is then
// destroyed at the end of the loop body, only childless values are left in it, so the destructor
// calls stay a few levels deep however deep the tree is. A value without children returns at once
// and needs no list.
Value::~Value() {
  if (!hasChildren(*this)) return;
  std::vector<Value> pending;
  detachNested(pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    v.detachNested(pending);
  }
}

void Value::detachNested(std::vector<Value>& out) {
  auto take = [&](Value& child) {
    // Childless values stay where they are and are freed with their container, which keeps the
    // list short.
    if (hasChildren(child)) out.push_back(std::move(child));
  };
  switch (kind()) {
    case Kind::Array:
      for (auto& c : asArray()) take(c);
      break;
    case Kind::Object:
      for (auto& [k, c] : asObject()) take(c);
      break;
    case Kind::Record:
      for (auto& f : asRecord()) take(f.value);
      break;
    default: break;
  }
}

Value Value::strings(const std::vector<std::string>& items) {
  Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return Value(std::move(a));
}

// A missing key is added with a null value, so use find to look without changing anything. A value
// that is neither null nor an object makes std::get throw. The reference stays good while other
// keys are added, since a map does not move its entries.
Value& Value::operator[](std::string_view key) {
  if (isNull()) v_ = Object{};
  auto& obj = std::get<Object>(v_);
  auto it = obj.find(key);
  if (it == obj.end()) it = obj.emplace(std::string(key), Value()).first;
  return it->second;
}

const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  const auto& obj = asObject();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

std::string Value::getString(std::string_view key) const {
  const Value* v = find(key);
  return v != nullptr && v->isString() ? v->asString() : std::string();
}

bool Value::isEmptyForOmit() const {
  switch (kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return !asBool();
    case Kind::Int: return asInt() == 0;
    case Kind::Uint: return asUint() == 0;
    case Kind::Double: return asDouble() == 0;
    // The text is not looked at, so a kept number "0" still counts as present, unlike an integer
    // 0.
    case Kind::Number: return false;
    case Kind::String: return asString().empty();
    case Kind::Array: return asArray().empty();
    case Kind::Object: return asObject().empty();
    // As with a Go struct under omitempty, a record counts as present even when it has no fields.
    case Kind::Record: return false;
  }
  return false;
}

std::string Value::typeName() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int:
    case Kind::Uint:
    case Kind::Double:
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object:
    case Kind::Record: return "object";
  }
  return "unknown";
}

// The kinds must match as well as the contents: a signed 1 and an unsigned 1 are not equal. NaN is
// not equal to itself.
bool Value::operator==(const Value& o) const { return v_ == o.v_; }

// Fields keep the order of these calls, and a repeated key is not checked for.
RecordBuilder& RecordBuilder::add(std::string name, std::string key, Value v) {
  fields_.push_back(Field{std::move(name), std::move(key), std::move(v), false});
  return *this;
}

RecordBuilder& RecordBuilder::opt(std::string name, std::string key, Value v) {
  fields_.push_back(Field{std::move(name), std::move(key), std::move(v), true});
  return *this;
}

RecordBuilder& RecordBuilder::tagged(std::string key, Value v, bool omitEmpty) {
  fields_.push_back(Field{"", std::move(key), std::move(v), omitEmpty});
  return *this;
}

}  // namespace nuvemo::codec
