#pragma once
// JSON in the layout Go's encoding/json produces: map keys sorted, records in field
// order with omitted empty fields, HTML-safe escapes, shortest round-trip numbers.
#include <string>
#include <string_view>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::codec {

struct JsonStyle {
  int indent = 0;          // spaces per level; 0 writes compact JSON
  bool escapeHTML = true;  // <, > and & as \u003c, \u003e, \u0026
  bool finalNewline = false;
};

std::string writeJSON(const Value& v, const JsonStyle& style = {});
// Appends one JSON string literal with Go's escapes.
void appendJSONString(std::string& out, std::string_view s, bool escapeHTML = true);
// Go's float formatting for JSON numbers (shortest form, exponent outside [1e-6, 1e21)).
std::string formatJSONFloat(double d);

// Parses JSON the way a generic Go decoder does: a repeated key keeps its last value,
// invalid UTF-8 inside strings becomes U+FFFD, integers stay exact.
base::Result<Value> parseJSON(std::string_view text);

}  // namespace nuvemo::codec
