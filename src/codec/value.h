#pragma once
// A generic value tree for everything this program writes: envelopes, request bodies,
// host configuration files. Maps keep their keys sorted; records keep field order and
// know both their JSON keys and the field names the YAML envelope uses.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nuvemo::codec {

// The deepest nesting of arrays and objects any reader accepts. Deeper input is refused
// before it is parsed, so no recursion over a tree can run out of stack.
inline constexpr int kMaxNestingDepth = 512;

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

struct Field;
using Record = std::vector<Field>;

// A number kept as the text it was read as, so that integers beyond 64 bits or 2^53
// are written back exactly.
struct NumberText {
  std::string text;
  bool operator==(const NumberText&) const = default;
};

class Value {
 public:
  enum class Kind { Null, Bool, Int, Uint, Double, Number, String, Array, Object, Record };

  // Constructors and copies are defined after Field: the variant holds a vector of Field,
  // which some compilers instantiate at an in-class definition while Field is incomplete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(int i);
  Value(long i);
  Value(long long i);
  Value(unsigned u);
  Value(unsigned long u);
  Value(unsigned long long u);
  Value(double d);
  Value(NumberText n);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);
  Value(Record r);

  // Deep trees are freed level by level rather than recursively.
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  static Value array(std::initializer_list<Value> items = {});
  static Value object();
  static Value strings(const std::vector<std::string>& items);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }
  bool isRecord() const { return kind() == Kind::Record; }
  bool isNumber() const {
    auto k = kind();
    return k == Kind::Int || k == Kind::Uint || k == Kind::Double || k == Kind::Number;
  }

  bool asBool() const { return std::get<bool>(v_); }
  int64_t asInt() const { return std::get<int64_t>(v_); }
  uint64_t asUint() const { return std::get<uint64_t>(v_); }
  double asDouble() const { return std::get<double>(v_); }
  const NumberText& asNumberText() const { return std::get<NumberText>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const Array& asArray() const { return std::get<Array>(v_); }
  Array& asArray() { return std::get<Array>(v_); }
  const Object& asObject() const { return std::get<Object>(v_); }
  Object& asObject() { return std::get<Object>(v_); }
  const Record& asRecord() const { return std::get<Record>(v_); }
  Record& asRecord() { return std::get<Record>(v_); }

  // Object access; operator[] turns a null value into an object first.
  Value& operator[](std::string_view key);
  const Value* find(std::string_view key) const;
  // The string at `key`, or empty when absent or not a string.
  std::string getString(std::string_view key) const;

  // Go's notion of an empty value for `omitempty`: false, 0, "", null, empty list or map.
  bool isEmptyForOmit() const;
  // The JSON type name Go's %T-style messages use: string, number, bool, array, object, null.
  std::string typeName() const;

  bool operator==(const Value& o) const;

 private:
  // Moves out every child that itself has children.
  void detachNested(std::vector<Value>& out);

  std::variant<std::monostate, bool, int64_t, uint64_t, double, NumberText, std::string, Array, Object, Record> v_;
};

// A record field. Records inside envelope data print in YAML under the lower-cased field
// name with nothing omitted; a field without a name prints under its key in YAML too,
// with the same omission rule as JSON (the envelope's own tagged fields).
struct Field {
  std::string name;  // the record's field name, or empty for a tagged field
  std::string key;   // the JSON key
  Value value;
  bool omitEmpty = false;
  bool operator==(const Field&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(int i) : v_(static_cast<int64_t>(i)) {}
inline Value::Value(long i) : v_(static_cast<int64_t>(i)) {}
inline Value::Value(long long i) : v_(static_cast<int64_t>(i)) {}
inline Value::Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
inline Value::Value(unsigned long u) : v_(static_cast<uint64_t>(u)) {}
inline Value::Value(unsigned long long u) : v_(static_cast<uint64_t>(u)) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(NumberText n) : v_(std::move(n)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }
inline Value Value::object() { return Value(Object{}); }

// Builds a record field by field: rec.add("Name", "name", v).opt("Hint", "hint", h).
class RecordBuilder {
 public:
  RecordBuilder& add(std::string name, std::string key, Value v);
  RecordBuilder& opt(std::string name, std::string key, Value v);
  // A field tagged with the same key in JSON and YAML.
  RecordBuilder& tagged(std::string key, Value v, bool omitEmpty = false);
  Value build() { return Value(std::move(fields_)); }
  operator Value() { return build(); }

 private:
  Record fields_;
};

}  // namespace nuvemo::codec
