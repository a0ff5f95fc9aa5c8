#include "importer/text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/civil_date.h"
#include "base/strings.h"
#include "codec/json.h"

namespace nuvemo::importer {

namespace {

// Byte offsets of the first `n` code points, and of the start of the last `n`.
size_t prefixBytes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size();) {
    // A run of ASCII bytes is a run of one-byte runes.
    size_t run = std::min(base::asciiEnd(s, i) - i, n - k);
    if (run > 0) {
      i += run;
      k += run;
      continue;
    }
    i += base::decodeRune(s, i).width;
    ++k;
  }
  return i;
}

// Where the last n runes of s begin. Walking back suffices when that suffix is valid UTF-8:
// a byte that is not a continuation byte always starts a rune read from the front.
size_t suffixStart(std::string_view s, size_t n) {
  // An ASCII tail is one rune per byte.
  if (n <= s.size() && base::asciiEnd(s, s.size() - n) == s.size()) return s.size() - n;
  size_t i = s.size();
  for (size_t k = 0; k < n && i > 0;) {
    if ((static_cast<unsigned char>(s[--i]) & 0xC0) != 0x80) ++k;
  }
  if (base::validUTF8(s.substr(i))) return i;
  return prefixBytes(s, base::runeCount(s) - n);
}

std::string marker(size_t n) { return fmt::format("\n[... trimmed {} runes by nuvcli import ...]\n", n); }

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string_view trimSpaceCC(std::string_view s) { return base::trimSpace(s); }

std::string truncateRunesCC(std::string_view s, int max) {
  // A rune takes at least one byte, so a short text needs no count.
  if (max <= 0 || s.size() <= static_cast<size_t>(max)) return std::string(s);
  size_t n = base::runeCount(s);
  if (n <= static_cast<size_t>(max)) return std::string(s);
  size_t m = base::runeCount(marker(n));
  if (static_cast<int64_t>(max) - static_cast<int64_t>(m) <= 0) {
    return base::repairUTF8(s.substr(0, prefixBytes(s, max)));
  }
  size_t keep = max - m;
  size_t head = static_cast<size_t>(static_cast<double>(keep) * 0.7);
  size_t tail = keep - head;
  std::string out = base::repairUTF8(s.substr(0, prefixBytes(s, head)));
  out += marker(n + m - max);
  out += base::repairUTF8(s.substr(suffixStart(s, tail)));
  return out;
}

int64_t timestampFromInt(int64_t v, int64_t fallback) {
  if (v > 10'000'000'000LL) return v;
  if (v > 0) return v * 1000;
  return fallback;
}

int64_t timestampFromDouble(double v, int64_t fallback) {
  if (std::isnan(v)) return fallback;
  if (v > 1e10) return v >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(v);
  if (v > 0) return static_cast<int64_t>(v * 1000);
  return fallback;
}

int64_t timestampFromText(std::string_view s, int64_t fallback) {
  auto ms = parseRFC3339Millis(s);
  return ms ? *ms : fallback;
}

int64_t normalizeTimestampCC(const codec::Value* v, int64_t fallback) {
  if (v == nullptr) return fallback;
  switch (v->kind()) {
    case codec::Value::Kind::Int: return timestampFromInt(v->asInt(), fallback);
    case codec::Value::Kind::Uint:
      return v->asUint() > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : timestampFromInt(v->asUint(), fallback);
    case codec::Value::Kind::Double: return timestampFromDouble(v->asDouble(), fallback);
    case codec::Value::Kind::Number:
      return timestampFromDouble(std::strtod(v->asNumberText().text.c_str(), nullptr), fallback);
    case codec::Value::Kind::String: return timestampFromText(v->asString(), fallback);
    default: return fallback;
  }
}

std::optional<DateTimeHead> parseDateTimeHead(std::string_view s) {
  DateTimeHead t;
  if (s.size() < 19 || !digits(s, 0, 4, t.year) || s[4] != '-' || !digits(s, 5, 2, t.month) || s[7] != '-' ||
      !digits(s, 8, 2, t.day) || s[10] != 'T' || !digits(s, 11, 2, t.hour) || s[13] != ':' ||
      !digits(s, 14, 2, t.minute) || s[16] != ':' || !digits(s, 17, 2, t.second) ||
      !base::validDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second)) {
    return std::nullopt;
  }
  size_t i = 19;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    size_t start = ++i;
    int64_t scale = 100;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      t.fracMs += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  t.end = i;
  return t;
}

std::optional<int64_t> parseRFC3339Millis(std::string_view s) {
  auto t = parseDateTimeHead(s);
  if (!t) return std::nullopt;
  size_t i = t->end;
  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  int64_t secs = base::daysFromCivil(t->year, static_cast<unsigned>(t->month), static_cast<unsigned>(t->day)) * 86400 +
                 t->hour * 3600 + t->minute * 60 + t->second - offset;
  return secs * 1000 + t->fracMs;
}

std::string formatRFC3339(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string nowISO() {
  auto now = std::chrono::system_clock::now();
  return formatRFC3339(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

void setStartedAtFromMessages(Conversation& conv) {
  int64_t least = 0;
  for (const auto& m : conv.Messages) {
    if (m.Timestamp > 0 && (least == 0 || m.Timestamp < least)) least = m.Timestamp;
  }
  if (least > 0) conv.item.StartedAt = formatRFC3339(least / 1000);
}

std::string argumentsStringCC(const codec::Value* v) {
  if (v == nullptr) return "{}";
  if (v->isString()) return v->asString();
  return codec::writeJSON(*v);
}

const codec::Object* objectMapCC(const codec::Value* v) {
  return v != nullptr && v->isObject() ? &v->asObject() : nullptr;
}

std::string stringFieldCC(const codec::Object* obj, std::string_view key) {
  if (obj == nullptr) return "";
  auto it = obj->find(key);
  if (it == obj->end() || !it->second.isString()) return "";
  return it->second.asString();
}

const codec::Value* firstPresentCC(std::initializer_list<const codec::Value*> values) {
  for (const auto* v : values) {
    if (v != nullptr && !v->isNull()) return v;
  }
  return nullptr;
}

std::string firstNonEmptyCC(std::initializer_list<std::string_view> values) {
  for (auto v : values) {
    if (!trimSpaceCC(v).empty()) return std::string(v);
  }
  return "";
}

}  // namespace nuvemo::importer
