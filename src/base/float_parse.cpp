#include "base/float_parse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace nuvemo::base {

// strtod reads the C locale's decimal point: the program never changes its locale.
std::optional<double> parseFloat(std::string_view text) {
  if (text.empty() || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::string_view digits = text[0] == '-' ? text.substr(1) : text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return std::nullopt;
  std::string copy(text);  // strtod needs the terminating NUL
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || errno == ERANGE) return std::nullopt;
  return v;
}

}  // namespace nuvemo::base
