#pragma once
// How yaml.v3 writes one string scalar: plain, single-quoted, double-quoted or literal.
#include <string>
#include <string_view>

namespace nuvemo::codec {

enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal };

// The style the encoder picks for a string value (`isKey` for mapping keys).
ScalarStyle chooseScalarStyle(std::string_view s, bool isKey);
// The scalar text on one line (plain or quoted); literal blocks are written by the caller.
std::string quoteScalar(std::string_view s, ScalarStyle style);
// The header of a literal block ("|", "|-", "|+", with an indentation digit when needed).
std::string literalHeader(std::string_view s, int indent);

}  // namespace nuvemo::codec
