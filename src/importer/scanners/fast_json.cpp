#include "importer/scanners/fast_json.h"

#include "importer/scanners/line_reader.h"
#include "importer/text.h"

namespace nuvemo::importer::fastjson {

static_assert(simdjson::SIMDJSON_PADDING <= kLinePadding, "line buffer padding too small for the parser");

using scanjson::Kind;

dom::parser& threadParser() {
  thread_local dom::parser p;
  return p;
}

Kind kindOf(const dom::element& e) {
  switch (e.type()) {
    case dom::element_type::NULL_VALUE: return Kind::Null;
    case dom::element_type::BOOL: return Kind::Bool;
    case dom::element_type::STRING: return Kind::String;
    case dom::element_type::ARRAY: return Kind::Array;
    case dom::element_type::OBJECT: return Kind::Object;
    default: return Kind::Number;
  }
}

codec::Value toValue(const dom::element& e) {
  switch (e.type()) {
    case dom::element_type::NULL_VALUE: return codec::Value();
    case dom::element_type::BOOL: return codec::Value(e.get_bool().value_unsafe());
    case dom::element_type::INT64: return codec::Value(static_cast<long long>(e.get_int64().value_unsafe()));
    case dom::element_type::UINT64: return codec::Value(static_cast<unsigned long long>(e.get_uint64().value_unsafe()));
    case dom::element_type::DOUBLE: return codec::Value(e.get_double().value_unsafe());
    case dom::element_type::STRING: return codec::Value(std::string(e.get_string().value_unsafe()));
    case dom::element_type::ARRAY: {
      codec::Array out;
      dom::array a;
      if (e.get(a) == simdjson::SUCCESS) {
        for (auto el : a) out.push_back(toValue(el));
      }
      return codec::Value(std::move(out));
    }
    case dom::element_type::OBJECT: {
      // A repeated key takes its last value, as a decoder into a map does.
      codec::Object out;
      dom::object o;
      if (e.get(o) == simdjson::SUCCESS) {
        for (auto field : o) out[std::string(field.key)] = toValue(field.value);
      }
      return codec::Value(std::move(out));
    }
  }
  return codec::Value();
}

int64_t timestamp(const dom::element& e, int64_t fallback) {
  switch (e.type()) {
    case dom::element_type::INT64: return timestampFromInt(e.get_int64().value_unsafe(), fallback);
    case dom::element_type::UINT64: {
      uint64_t u = e.get_uint64().value_unsafe();
      return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : timestampFromInt(static_cast<int64_t>(u), fallback);
    }
    case dom::element_type::DOUBLE: return timestampFromDouble(e.get_double().value_unsafe(), fallback);
    case dom::element_type::STRING: return timestampFromText(e.get_string().value_unsafe(), fallback);
    default: return fallback;
  }
}

}  // namespace nuvemo::importer::fastjson
