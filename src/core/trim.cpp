#include "core/trim.h"

#include "base/strings.h"

namespace nuvemo::core {

namespace {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string trimGoSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto r = base::decodeRune(s, begin);
    if (!r.valid || !isUnicodeSpace(r.cp)) break;
    begin += r.width;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto r = base::decodeRune(s, start);
    if (!r.valid || start + r.width != end || !isUnicodeSpace(r.cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace nuvemo::core
