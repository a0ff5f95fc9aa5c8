#include <charconv>
#include <cmath>

#include "base/strings.h"
#include "codec/json.h"

namespace nuvemo::codec {

namespace {

constexpr const char* kHex = "0123456789abcdef";

void newline(std::string& out, const JsonStyle& st, int depth) {
  if (st.indent == 0) return;
  out += '\n';
  out.append(static_cast<size_t>(depth * st.indent), ' ');
}

void write(std::string& out, const Value& v, const JsonStyle& st, int depth);

template <typename Items, typename Emit>
void writeContainer(std::string& out, const JsonStyle& st, int depth, char open, char close, const Items& items,
                    Emit emit) {
  out += open;
  bool any = false;
  for (const auto& item : items) {
    if (!emit.wants(item)) continue;
    if (any) out += ',';
    newline(out, st, depth + 1);
    emit(item);
    any = true;
  }
  if (any) newline(out, st, depth);
  out += close;
}

void writeKey(std::string& out, std::string_view key, const JsonStyle& st) {
  appendJSONString(out, key, st.escapeHTML);
  out += st.indent ? ": " : ":";
}

void write(std::string& out, const Value& v, const JsonStyle& st, int depth) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.asInt()); return;
    case Value::Kind::Uint: out += std::to_string(v.asUint()); return;
    case Value::Kind::Double: out += formatJSONFloat(v.asDouble()); return;
    case Value::Kind::Number: out += v.asNumberText().text; return;
    case Value::Kind::String: appendJSONString(out, v.asString(), st.escapeHTML); return;
    case Value::Kind::Array: {
      struct {
        std::string& out;
        const JsonStyle& st;
        int depth;
        bool wants(const Value&) const { return true; }
        void operator()(const Value& item) const { write(out, item, st, depth + 1); }
      } emit{out, st, depth};
      writeContainer(out, st, depth, '[', ']', v.asArray(), emit);
      return;
    }
    case Value::Kind::Object: {
      struct {
        std::string& out;
        const JsonStyle& st;
        int depth;
        bool wants(const std::pair<const std::string, Value>&) const { return true; }
        void operator()(const std::pair<const std::string, Value>& kv) const {
          writeKey(out, kv.first, st);
          write(out, kv.second, st, depth + 1);
        }
      } emit{out, st, depth};
      writeContainer(out, st, depth, '{', '}', v.asObject(), emit);
      return;
    }
    case Value::Kind::Record: {
      struct {
        std::string& out;
        const JsonStyle& st;
        int depth;
        bool wants(const Field& f) const { return !(f.omitEmpty && f.value.isEmptyForOmit()); }
        void operator()(const Field& f) const {
          writeKey(out, f.key, st);
          write(out, f.value, st, depth + 1);
        }
      } emit{out, st, depth};
      writeContainer(out, st, depth, '{', '}', v.asRecord(), emit);
      return;
    }
  }
}

}  // namespace

std::string formatJSONFloat(double d) {
  if (!std::isfinite(d)) return "null";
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

void appendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bool html = c == '<' || c == '>' || c == '&';
      if (c >= 0x20 && c != '"' && c != '\\' && !(escapeHTML && html)) {
        out += static_cast<char>(c);
      } else {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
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
  write(out, v, style, 0);
  if (style.finalNewline) out += '\n';
  return out;
}

}  // namespace nuvemo::codec
