#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/bytes16.h"
#include "base/strings.h"
#include "codec/escape.h"
#include "codec/json.h"

namespace nuvemo::codec {

namespace {

constexpr const char* kHex = "0123456789abcdef";

void newline(std::string& out, const JsonStyle& st, int depth) {
  if (st.indent == 0) return;
  out += '\n';
  out.append(static_cast<size_t>(depth * st.indent), ' ');
}

void writeKey(std::string& out, std::string_view key, const JsonStyle& st) {
  appendJSONString(out, key, st.escapeHTML);
  out += st.indent ? ": " : ":";
}

// An open array, object or record and how far it has been written.
struct Open {
  const Value* v;
  size_t next = 0;
  Object::const_iterator it{};
  bool any = false;
};

// Writes a scalar whole, or the opening bracket of a container, which it then pushes.
void begin(std::string& out, const Value& v, const JsonStyle& st, std::vector<Open>& stack) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.asInt()); return;
    case Value::Kind::Uint: out += std::to_string(v.asUint()); return;
    case Value::Kind::Double: out += formatJSONFloat(v.asDouble()); return;
    case Value::Kind::Number: out += v.asNumberText().text; return;
    case Value::Kind::String: appendJSONString(out, v.asString(), st.escapeHTML); return;
    case Value::Kind::Array: out += '['; break;
    case Value::Kind::Object:
    case Value::Kind::Record: out += '{'; break;
  }
  Open o{&v};
  if (v.isObject()) o.it = v.asObject().begin();
  stack.push_back(o);
}

// The next member of `o` to write, with its key (null for an array); null when done.
const Value* nextMember(Open& o, std::string_view& key) {
  const Value& v = *o.v;
  if (v.isArray()) return o.next < v.asArray().size() ? &v.asArray()[o.next++] : nullptr;
  if (v.isObject()) {
    if (o.it == v.asObject().end()) return nullptr;
    const auto& kv = *o.it++;
    key = kv.first;
    return &kv.second;
  }
  const Record& rec = v.asRecord();
  while (o.next < rec.size()) {
    const Field& f = rec[o.next++];
    if (f.omitEmpty && f.value.isEmptyForOmit()) continue;
    key = f.key;
    return &f.value;
  }
  return nullptr;
}

// Iterative, so the depth of a tree never exhausts the stack.
void write(std::string& out, const Value& root, const JsonStyle& st) {
  std::vector<Open> stack;
  begin(out, root, st, stack);
  while (!stack.empty()) {
    int depth = static_cast<int>(stack.size()) - 1;
    Open& o = stack.back();
    std::string_view key;
    const Value* member = nextMember(o, key);
    if (member == nullptr) {
      if (o.any) newline(out, st, depth);
      out += o.v->isArray() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (o.any) out += ',';
    o.any = true;
    newline(out, st, depth + 1);
    if (!o.v->isArray()) writeKey(out, key, st);
    begin(out, *member, st, stack);
  }
}

}  // namespace

std::string formatJSONFloat(double d) {
  if (!std::isfinite(d)) return "null";
  // "-0" would read back as the integer 0; the fraction keeps the sign.
  if (d == 0 && std::signbit(d)) return "-0.0";
  char buf[64];
  double a = std::fabs(d);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // Go writes e-7 where C writes e-07.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

namespace {

// Printable ASCII other than the quote and the backslash; the second also without < > &.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();
constexpr auto kPlainNoHTML = [] {
  std::array<bool, 256> t = kPlain;
  t['<'] = t['>'] = t['&'] = false;
  return t;
}();

// The end of the run of bytes from `i` that need no escaping, sixteen bytes at a time: texts
// are mostly plain ASCII, and the first special byte of a block is found without a byte loop
// (tool output escapes a line feed or a tab every few dozen bytes).
size_t plainEnd(std::string_view s, size_t i, bool escapeHTML) {
  while (i + 16 <= s.size()) {
    base::Bytes16 b = base::load16(s.data() + i);
    auto special = (b >= 0x80) | (b < 0x20) | (b == '"') | (b == '\\');
    if (escapeHTML) special |= (b == '<') | (b == '>') | (b == '&');
    if (base::anyLane(special)) return i + static_cast<size_t>(base::firstLane(special));
    i += 16;
  }
  const auto& plain = escapeHTML ? kPlainNoHTML : kPlain;
  while (i < s.size() && plain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Runs of bytes that need no escaping are copied at once.
    size_t run = plainEnd(s, i, escapeHTML);
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i >= s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    // An ASCII byte here is one plainEnd stopped at: it always needs an escape.
    if (c < 0x80) {
      if (!appendShortEscape(out, c)) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    base::Rune r = base::decodeRune(s, i);
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out += '"';
}

std::string writeJSON(const Value& v, const JsonStyle& style) {
  std::string out;
  write(out, v, style);
  if (style.finalNewline) out += '\n';
  return out;
}

}  // namespace nuvemo::codec
