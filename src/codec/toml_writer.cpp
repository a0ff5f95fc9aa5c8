/*
 * Turns a Value tree into TOML text, for a whole document or for one table under a given header.
 * Both entry points check that the value is an object and then run a fresh Writer, whose methods
 * append to one shared string. The table method writes plain pairs first and then calls itself for
 * sub-tables and arrays of tables, while everything else is written inline after its key. The
 * first error stops the walk and is passed up, and the half-written text is dropped with the
 * Writer.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/strings.h"
#include "codec/escape.h"
#include "codec/toml.h"

namespace nuvemo::codec {

namespace {

bool isBareKeyChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A literal string cannot hold these; a double-quoted one can, escaped.
bool needsQuoting(std::string_view s) {
  // The bytes are read as unsigned, so UTF-8 bytes from 0x80 up do not count as control
  // characters. A tab passes, because a literal string may hold one.
  for (unsigned char c : s) {
    if (c == '\'' || c == '\r' || c == '\n' || (c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::decodeRune(s, i);
    if (!r.valid) return false;
    i += r.width;
  }
  return true;
}

// The text must already have passed validUTF8, since bytes from 0x80 up are copied unchanged.
// appendShortEscape gets the first try at each byte.
void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (unsigned char c : s) {
    if (appendShortEscape(out, c)) continue;
    if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Nothing is escaped here, so callers must have ruled out quotes, line breaks and control
// characters with needsQuoting.
void appendLiteral(std::string& out, std::string_view s) {
  out += '\'';
  out += s;
  out += '\'';
}

// An empty array gives false and is written inline as [], since without elements there would be no
// header to show that the key exists. A mixed array such as [1, {}] is false too and goes inline.
bool isArrayOfTables(const Value& v) {
  if (!v.isArray() || v.asArray().empty()) return false;
  for (const auto& item : v.asArray()) {
    if (!item.isObject()) return false;
  }
  return true;
}

bool goesUnderHeader(const Value& v) { return v.isObject() || isArrayOfTables(v); }

std::string formatFloat(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[512];
  // Very large and very small magnitudes take an exponent: their full decimal expansion is
  // longer than a reader accepts (toml++ stops at 126 characters).
  double a = std::fabs(d);
  // Zero is kept out of the exponent form and comes out as 0.0. Whole numbers get one decimal, so
  // 3 becomes 3.0 and is not read back as an integer. Other values use the shortest digits that
  // read back the same: 0.5 stays 0.5, while 1e21 becomes 1e+21.
  std::to_chars_result r = a != 0 && (a < 1e-6 || a >= 1e21)
                               ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
                           : std::trunc(d) == d ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 1)
                                                : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

class Writer {
 public:
  // An empty open string means no header, which is how the document root is written. Otherwise
  // path names this table from the root, and it grows by one key at each level down.
  base::Status table(const Object& t, const std::vector<std::string>& path, std::string_view open,
                     std::string_view close) {
    if (!open.empty()) {
      out_ += open;
      if (auto s = dottedPath(path); !s) return s;
      out_ += close;
      out_ += '\n';
    }
    bool hasPairs = false;
    for (const auto& [k, v] : t) {
      // Pairs must come before any sub-table: once a header is written, the keys after it belong
      // to that header's table. Null entries are left out, as TOML has no null.
      if (v.isNull() || goesUnderHeader(v)) continue;
      if (auto s = pair(k, v); !s) return s;
      out_ += '\n';
      hasPairs = true;
    }
    bool first = true;
    for (const auto& [k, v] : t) {
      if (!goesUnderHeader(v)) continue;
      // The blank line goes between blocks only, so a table that holds nothing but sub-tables has
      // its first one directly under its own header.
      if (!first || hasPairs) out_ += '\n';
      first = false;
      std::vector<std::string> sub = path;
      sub.push_back(k);
      if (v.isObject()) {
        if (auto s = table(v.asObject(), sub, "[", "]"); !s) return s;
        continue;
      }
      bool firstElem = true;
      for (const auto& elem : v.asArray()) {
        if (!firstElem) out_ += '\n';
        firstElem = false;
        // Each element repeats the same [[path]] header, which is what starts a new element in
        // TOML. asObject cannot throw here, because isArrayOfTables has checked every element.
        if (auto s = table(elem.asObject(), sub, "[[", "]]"); !s) return s;
      }
    }
    return {};
  }

  std::string take() { return std::move(out_); }

 private:
  base::Status key(std::string_view k) {
    if (!validUTF8(k)) return base::fail("toml: key " + base::goQuote(k) + " is not valid UTF-8");
    if (k.empty()) {
      out_ += "''";
      return {};
    }
    // The plainest form that can hold the key wins: name stays bare, a key with a space goes in
    // single quotes, and one with an apostrophe in double quotes.
    bool bare = true;
    for (unsigned char c : k) bare = bare && isBareKeyChar(c);
    if (bare) {
      out_ += k;
    } else if (needsQuoting(k)) {
      appendQuoted(out_, k);
    } else {
      appendLiteral(out_, k);
    }
    return {};
  }

  base::Status dottedPath(const std::vector<std::string>& path) {
    for (size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out_ += '.';
      if (auto s = key(path[i]); !s) return s;
    }
    return {};
  }

  base::Status pair(std::string_view k, const Value& v) {
    if (auto s = key(k); !s) return s;
    out_ += " = ";
    return inlineValue(v);
  }

  base::Status inlineValue(const Value& v) {
    switch (v.kind()) {
      // Dropping a null here would shift the later elements, so it is an error, unlike a null in a
      // table.
      case Value::Kind::Null: return base::fail("toml: null inside an array cannot be written");
      case Value::Kind::Bool: out_ += v.asBool() ? "true" : "false"; return {};
      case Value::Kind::Int: out_ += std::to_string(v.asInt()); return {};
      case Value::Kind::Uint:
        // TOML readers need only handle signed 64-bit integers, so 9223372036854775807 is the
        // largest value written.
        if (v.asUint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return base::fail("toml: integer " + std::to_string(v.asUint()) + " is out of range");
        }
        out_ += std::to_string(v.asUint());
        return {};
      case Value::Kind::Double: out_ += formatFloat(v.asDouble()); return {};
      // The text goes out unquoted and unchecked. Dates and times from the TOML reader are held
      // this way too, so they are written back as dates and not as strings.
      case Value::Kind::Number: out_ += v.asNumberText().text; return {};
      case Value::Kind::String:
        if (!validUTF8(v.asString())) return base::fail("toml: string value is not valid UTF-8");
        if (needsQuoting(v.asString())) {
          appendQuoted(out_, v.asString());
        } else {
          appendLiteral(out_, v.asString());
        }
        return {};
      case Value::Kind::Array: {
        out_ += '[';
        bool first = true;
        for (const auto& item : v.asArray()) {
          if (!first) out_ += ", ";
          first = false;
          if (auto s = inlineValue(item); !s) return s;
        }
        out_ += ']';
        return {};
      }
      case Value::Kind::Object: {
        out_ += '{';
        bool first = true;
        for (const auto& [k, item] : v.asObject()) {
          // Skipping nulls before the comma logic keeps a leading null from leaving a stray
          // separator.
          if (item.isNull()) continue;
          if (!first) out_ += ", ";
          first = false;
          if (auto s = pair(k, item); !s) return s;
        }
        out_ += '}';
        return {};
      }
      // Records are not converted, so they end in the error below.
      case Value::Kind::Record: break;
    }
    return base::fail("toml: unsupported value of type " + v.typeName());
  }

  std::string out_;
};

}  // namespace

base::Result<std::string> writeTOML(const Value& doc) {
  if (!doc.isObject()) return base::fail("toml: top level must be a table, not " + doc.typeName());
  Writer w;
  if (auto s = w.table(doc.asObject(), {}, "", ""); !s) return std::unexpected(s.error());
  return w.take();
}

base::Result<std::string> writeTOMLTable(const Value& table, const std::vector<std::string>& path) {
  if (!table.isObject()) return base::fail("toml: a table must be an object, not " + table.typeName());
  Writer w;
  // The header is written even when the table has no entries. For the path a, b it is [a.b], and
  // sub-tables continue from there.
  if (auto s = w.table(table.asObject(), path, "[", "]"); !s) return std::unexpected(s.error());
  return w.take();
}

}  // namespace nuvemo::codec
