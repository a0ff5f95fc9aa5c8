#pragma once
// Small string helpers shared by every layer.
#include <string>
#include <string_view>
#include <vector>

namespace nuvemo::base {

// Go's strings.TrimSpace: ASCII and Unicode white space at both ends.
std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, std::string_view sep);
// Splits at runs of white space, dropping empty fields.
std::vector<std::string> fields(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// Go's %q of a string: double quotes, backslash escapes, invalid bytes as \x.., and
// non-printing code points as \u.... Printable UTF-8 stays as it is.
std::string goQuote(std::string_view s);

// Decodes one UTF-8 code point at s[i]; invalid input yields U+FFFD and a width of 1.
struct Rune {
  char32_t cp;
  size_t width;
  bool valid;
};
Rune decodeRune(std::string_view s, size_t i);
void appendUTF8(std::string& out, char32_t cp);
// Each invalid byte replaced by U+FFFD, as Go's decoders do inside strings.
std::string repairUTF8(std::string_view s);
bool validUTF8(std::string_view s);
// Number of code points, counting each invalid byte as one.
size_t runeCount(std::string_view s);
// The first position at or after `i` that holds a byte of 0x80 or above (s.size() if none).
size_t asciiEnd(std::string_view s, size_t i);

// Lower-case hexadecimal of the bytes.
std::string hexLower(std::string_view bytes);

}  // namespace nuvemo::base
