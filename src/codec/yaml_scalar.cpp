#include "codec/yaml_scalar.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "base/strings.h"

namespace nuvemo::codec {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d;
    if (isDigit(c)) {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
  }
  return true;
}

// Integers as the YAML resolver reads them (Go's ParseInt with base 0, underscores removed).
bool looksInt(std::string_view in) {
  std::string s = base::replaceAll(in, "_", "");
  std::string_view v = s;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  if (v.empty()) return false;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) return allDigits(v.substr(2), 16);
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'o' || v[1] == 'O')) return allDigits(v.substr(2), 8);
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'b' || v[1] == 'B')) return allDigits(v.substr(2), 2);
  if (v.size() > 1 && v[0] == '0') return allDigits(v.substr(1), 8);
  return allDigits(v, 10);
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool looksFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (digits == 0) return false;
  } else {
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (digits == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// Dates and times the resolver turns into timestamps: 2006-1-2 with an optional time part.
bool looksTimestamp(std::string_view s) {
  size_t i = 0;
  auto num = [&](size_t minDigits, size_t maxDigits) {
    size_t start = i;
    while (i < s.size() && isDigit(s[i]) && i - start < maxDigits) ++i;
    return i - start >= minDigits;
  };
  if (!num(4, 4) || i >= s.size() || s[i++] != '-') return false;
  if (!num(1, 2) || i >= s.size() || s[i++] != '-') return false;
  if (!num(1, 2)) return false;
  if (i == s.size()) return true;
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return false;
  ++i;
  if (!num(1, 2) || i >= s.size() || s[i++] != ':') return false;
  if (!num(1, 2) || i >= s.size() || s[i++] != ':') return false;
  if (!num(1, 2)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!num(1, 9)) return false;
  }
  if (i == s.size()) return true;
  if (s[i] == 'Z' && i + 1 == s.size()) return true;
  if (s[i] == '+' || s[i] == '-') {
    ++i;
    if (!num(2, 2) || i >= s.size() || s[i++] != ':') return false;
    return num(2, 2) && i == s.size();
  }
  return false;
}

bool isBase60Float(std::string_view s) {
  // ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    size_t start = i;
    while (i < s.size() && isDigit(s[i]) && i - start < 2) ++i;
    size_t n = i - start;
    if (n == 0) return false;
    if (n == 2 && s[start] > '5') return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

// Would the resolver read this plain scalar as something other than a string?
bool resolvesAsNonString(std::string_view s) {
  if (s.empty()) return true;
  static const char* const words[] = {
      "~",    "null", "Null", "NULL",  "true",  "True",  "TRUE",  "false", "False", "FALSE", ".nan", ".NaN", ".NAN",
      ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", "<<",    "y",    "Y",    "yes",
      "Yes",  "YES",  "n",    "N",     "no",    "No",    "NO",    "on",    "On",    "ON",    "off",  "Off",  "OFF"};
  for (const char* w : words) {
    if (s == w) return true;
  }
  char c = s[0];
  if (isDigit(c) || c == '+' || c == '-' || c == '.') {
    if (looksInt(s) || looksFloat(s)) return true;
    if (isDigit(c) && looksTimestamp(s)) return true;
    if (isBase60Float(s)) return true;
  }
  return false;
}

bool isBreakAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\n' || c == '\r') return true;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return true;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
    return true;
  return false;
}

bool isBlankzAt(std::string_view s, size_t i) {
  if (i >= s.size()) return true;
  return s[i] == ' ' || s[i] == '\t' || s[i] == '\0' || isBreakAt(s, i);
}

// The emitter's notion of a printable character (tab and 4-byte sequences are not).
bool isPrintableAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) -> unsigned char { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  unsigned char c = b(i);
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && b(i + 1) >= 0xA0) || (c > 0xC2 && c < 0xED) ||
         (c == 0xED && b(i + 1) < 0xA0) || c == 0xEE ||
         (c == 0xEF && !(b(i + 1) == 0xBB && b(i + 2) == 0xBF) &&
          !(b(i + 1) == 0xBF && (b(i + 2) == 0xBE || b(i + 2) == 0xBF)));
}

struct Analysis {
  bool multiline = false;
  bool blockPlainAllowed = true;
  bool singleQuotedAllowed = true;
  bool blockAllowed = true;
};

Analysis analyze(std::string_view s) {
  Analysis a;
  if (s.empty()) {
    a.blockPlainAllowed = true;
    a.blockAllowed = false;
    return a;
  }
  bool blockIndicators = false, lineBreaks = false, special = false;
  bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
  bool breakSpace = false, spaceBreak = false, prevSpace = false, prevBreak = false;
  if (s.starts_with("---") || s.starts_with("...")) blockIndicators = true;
  bool precededByWhitespace = true;
  size_t i = 0;
  while (i < s.size()) {
    base::Rune r = base::decodeRune(s, i);
    size_t w = r.width;
    bool followedByWhitespace = isBlankzAt(s, i + w);
    char c = s[i];
    if (i == 0) {
      if (std::string_view("#,[]{}&*!|>'\"%@`").find(c) != std::string_view::npos) blockIndicators = true;
      if ((c == '?' || c == ':') && followedByWhitespace) blockIndicators = true;
      if (c == '-' && followedByWhitespace) blockIndicators = true;
    } else {
      if (c == ':' && followedByWhitespace) blockIndicators = true;
      if (c == '#' && precededByWhitespace) blockIndicators = true;
    }
    if (!isPrintableAt(s, i)) special = true;
    bool isBreak = isBreakAt(s, i);
    if (isBreak) lineBreaks = true;
    if (c == ' ') {
      if (i == 0) leadingSpace = true;
      if (i + w == s.size()) trailingSpace = true;
      if (prevBreak) breakSpace = true;
      prevSpace = true;
      prevBreak = false;
    } else if (isBreak) {
      if (i == 0) leadingBreak = true;
      if (i + w == s.size()) trailingBreak = true;
      if (prevSpace) spaceBreak = true;
      prevBreak = true;
      prevSpace = false;
    } else {
      prevSpace = prevBreak = false;
    }
    precededByWhitespace = isBlankzAt(s, i);
    i += w;
  }
  a.multiline = lineBreaks;
  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak) a.blockPlainAllowed = false;
  if (trailingSpace) a.blockAllowed = false;
  if (breakSpace) a.blockPlainAllowed = a.singleQuotedAllowed = false;
  if (spaceBreak || special) a.blockPlainAllowed = a.singleQuotedAllowed = a.blockAllowed = false;
  if (lineBreaks) a.blockPlainAllowed = false;
  if (blockIndicators) a.blockPlainAllowed = false;
  return a;
}

}  // namespace

ScalarStyle chooseScalarStyle(std::string_view s, bool isKey) {
  ScalarStyle style;
  if (s.find('\n') != std::string_view::npos) {
    style = ScalarStyle::Literal;
  } else if (!resolvesAsNonString(s)) {
    style = ScalarStyle::Plain;
  } else {
    style = ScalarStyle::DoubleQuoted;
  }
  Analysis a = analyze(s);
  if (isKey && a.multiline) return ScalarStyle::DoubleQuoted;
  if (style == ScalarStyle::Plain) {
    if (!a.blockPlainAllowed) style = ScalarStyle::SingleQuoted;
    if (s.empty() && isKey) style = ScalarStyle::SingleQuoted;
  }
  if (style == ScalarStyle::SingleQuoted && !a.singleQuotedAllowed) style = ScalarStyle::DoubleQuoted;
  if (style == ScalarStyle::Literal && (!a.blockAllowed || isKey)) style = ScalarStyle::DoubleQuoted;
  return style;
}

std::string quoteScalar(std::string_view s, ScalarStyle style) {
  if (style == ScalarStyle::Plain) return std::string(s);
  if (style == ScalarStyle::SingleQuoted) return "'" + base::replaceAll(s, "'", "''") + "'";
  static const char* hex = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::decodeRune(s, i);
    bool bom = r.cp == 0xFEFF;
    if (isPrintableAt(s, i) && !bom && !isBreakAt(s, i) && s[i] != '"' && s[i] != '\\') {
      out.append(s.substr(i, r.width));
      i += r.width;
      continue;
    }
    char32_t cp = r.cp;
    switch (cp) {
      case 0x00: out += "\\0"; break;
      case 0x07: out += "\\a"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0B: out += "\\v"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x22: out += "\\\""; break;
      case 0x5C: out += "\\\\"; break;
      case 0x85: out += "\\N"; break;
      case 0xA0: out += "\\_"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default: {
        int digits;
        if (cp <= 0xFF) {
          out += "\\x";
          digits = 2;
        } else if (cp <= 0xFFFF) {
          out += "\\u";
          digits = 4;
        } else {
          out += "\\U";
          digits = 8;
        }
        for (int k = digits - 1; k >= 0; --k) out += hex[(cp >> (4 * k)) & 0xF];
      }
    }
    i += r.width;
  }
  out += '"';
  return out;
}

std::string literalHeader(std::string_view s, int indent) {
  std::string h = "|";
  if (!s.empty() && (s[0] == ' ' || s[0] == '\n')) h += std::to_string(indent);
  if (s.empty() || s.back() != '\n') {
    h += "-";
  } else if (s.size() == 1 || s[s.size() - 2] == '\n') {
    h += "+";
  }
  return h;
}

}  // namespace nuvemo::codec
