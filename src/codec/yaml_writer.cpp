#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/strings.h"
#include "codec/yaml.h"
#include "codec/yaml_scalar.h"

namespace nuvemo::codec {

namespace {

// Go's strconv.FormatFloat(f, 'g', -1, 64).
std::string formatGoFloat(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 21) return sci;
  res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::u32string runes(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::decodeRune(s, i);
    out.push_back(r.cp);
    i += r.width;
  }
  return out;
}

bool isDigitRune(char32_t c) { return c >= '0' && c <= '9'; }
// Non-ASCII code points count as letters: keys in other scripts are words, not symbols.
bool isLetterRune(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0xAA; }

class Emitter {
 public:
  Emitter(int step, bool natural) : step_(step), natural_(natural) {}

  std::string run(const Value& v) {
    if (isBlockCollection(v)) {
      emitCollection(v, 0, true);
    } else {
      emitScalarInline(v, 0, false);
    }
    return std::move(out_);
  }

 private:
  static bool isBlockCollection(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Array: return !v.asArray().empty();
      case Value::Kind::Object: return !v.asObject().empty();
      case Value::Kind::Record:
        for (const Field& f : v.asRecord()) {
          if (!(f.name.empty() && f.omitEmpty && f.value.isEmptyForOmit())) return true;
        }
        return false;
      default: return false;
    }
  }

  int childIndent(int indent) const { return step_ * ((indent + step_) / step_); }

  void spaces(int n) { out_.append(static_cast<size_t>(n), ' '); }

  // Writes a non-empty mapping or sequence whose entries sit at `indent`; the first
  // entry continues the current line when `firstInline` is set.
  void emitCollection(const Value& v, int indent, bool firstInline) {
    bool first = true;
    auto lead = [&] {
      if (!(first && firstInline)) spaces(indent);
      first = false;
    };
    if (v.isArray()) {
      for (const Value& item : v.asArray()) {
        lead();
        out_ += "-";
        emitSeqItem(item, indent);
      }
    } else if (v.isObject()) {
      std::vector<const Object::value_type*> entries;
      for (const auto& entry : v.asObject()) entries.push_back(&entry);
      if (natural_) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto* a, const auto* b) { return naturalKeyLess(a->first, b->first); });
      }
      for (const auto* entry : entries) {
        lead();
        emitEntry(entry->first, entry->second, indent);
      }
    } else {
      for (const Field& f : v.asRecord()) {
        if (f.name.empty() && f.omitEmpty && f.value.isEmptyForOmit()) continue;
        lead();
        emitEntry(f.name.empty() ? f.key : base::toLower(f.name), f.value, indent);
      }
    }
  }

  void emitEntry(const std::string& key, const Value& val, int indent) {
    ScalarStyle ks = chooseScalarStyle(key, true);
    out_ += quoteScalar(key, ks);
    out_ += ":";
    if (isBlockCollection(val)) {
      out_ += "\n";
      int child = childIndent(indent);
      spaces(child);
      emitCollection(val, child, true);
      return;
    }
    out_ += " ";
    emitScalarInline(val, childIndent(indent), true);
  }

  void emitSeqItem(const Value& item, int dashIndent) {
    out_ += " ";
    if (isBlockCollection(item)) {
      emitCollection(item, dashIndent + 2, true);
      return;
    }
    emitScalarInline(item, dashIndent + 2, true);
  }

  // A scalar or empty collection at the current position, ended by a line feed.
  // `blockIndent` is where the lines of a literal block go.
  void emitScalarInline(const Value& v, int blockIndent, bool nested) {
    switch (v.kind()) {
      case Value::Kind::Null: out_ += "null\n"; return;
      case Value::Kind::Bool: out_ += v.asBool() ? "true\n" : "false\n"; return;
      case Value::Kind::Int: out_ += std::to_string(v.asInt()) + "\n"; return;
      case Value::Kind::Uint: out_ += std::to_string(v.asUint()) + "\n"; return;
      case Value::Kind::Double: out_ += formatGoFloat(v.asDouble()) + "\n"; return;
      case Value::Kind::Number: out_ += v.asNumberText().text + "\n"; return;
      case Value::Kind::Array: out_ += "[]\n"; return;
      case Value::Kind::Object:
      case Value::Kind::Record: out_ += "{}\n"; return;
      case Value::Kind::String: break;
    }
    const std::string& s = v.asString();
    ScalarStyle st = chooseScalarStyle(s, false);
    if (st != ScalarStyle::Literal) {
      out_ += quoteScalar(s, st);
      out_ += "\n";
      return;
    }
    int indent = nested ? blockIndent : step_;
    out_ += literalHeader(s, step_);
    out_ += "\n";
    std::string_view body = s;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    for (const std::string& line : base::split(body, "\n")) {
      if (!line.empty()) {
        spaces(indent);
        out_ += line;
      }
      out_ += "\n";
    }
  }

  int step_;
  bool natural_;
  std::string out_;
};

}  // namespace

bool naturalKeyLess(std::string_view as, std::string_view bs) {
  std::u32string a = runes(as), b = runes(bs);
  bool digits = false;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) {
      digits = isDigitRune(a[i]);
      continue;
    }
    bool al = isLetterRune(a[i]), bl = isLetterRune(b[i]);
    if (al && bl) return a[i] < b[i];
    if (al || bl) return digits ? al : bl;
    // A run of digits compares by value; a zero after leading digits is part of a number.
    uint64_t an = 0, bn = 0;
    if (a[i] == '0' || b[i] == '0') {
      for (size_t j = i; j-- > 0 && isDigitRune(a[j]);) {
        if (a[j] != '0') {
          an = bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < a.size() && isDigitRune(a[ai]); ++ai) an = an * 10 + (a[ai] - '0');
    for (; bi < b.size() && isDigitRune(b[bi]); ++bi) bn = bn * 10 + (b[bi] - '0');
    if (an != bn) return an < bn;
    if (ai != bi) return ai < bi;
    return a[i] < b[i];
  }
  return a.size() < b.size();
}

std::string writeYAML(const Value& v, const YamlStyle& style) {
  return Emitter(style.indent, style.naturalKeyOrder).run(v);
}

std::string writeHostYAML(const Value& v) { return writeYAML(v, YamlStyle{.indent = 2, .naturalKeyOrder = true}); }

}  // namespace nuvemo::codec
