#pragma once
// Decimal floating-point text to double, as std::from_chars does it (which not every
// standard library offers for floating point: macOS's libc++ lacks it).
#include <optional>
#include <string_view>

namespace nuvemo::base {

// The whole of `text` as a decimal number ("-1.5", "2e3", "inf", "nan"); nothing for
// empty text, a sign '+', leading space, hexadecimal, trailing characters or a value
// beyond the range of double.
std::optional<double> parseFloat(std::string_view text);

}  // namespace nuvemo::base
