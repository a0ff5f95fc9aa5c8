#pragma once
// The two-character escapes that JSON and TOML strings share.
#include <string>

namespace nuvemo::codec {

// Appends the short escape of `c` (double quote, backslash, \b \f \n \r \t) and says
// whether it has one.
inline bool appendShortEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: return false;
  }
}

}  // namespace nuvemo::codec
