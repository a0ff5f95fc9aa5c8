#include "base/duration.h"

#include <cstdint>
#include <utility>

#include "base/strings.h"

namespace nuvemo::base {

namespace {

std::unexpected<Error> invalid(std::string_view orig) { return fail("time: invalid duration " + goQuote(orig)); }

int64_t unitNanos(std::string_view u) {
  static const std::pair<std::string_view, int64_t> units[] = {
      {"ns", 1},       {"us", 1000},      {"\xC2\xB5s", 1000},  {"\xCE\xBCs", 1000},
      {"ms", 1000000}, {"s", 1000000000}, {"m", 60000000000LL}, {"h", 3600000000000LL},
  };
  for (const auto& [name, n] : units) {
    if (u == name) return n;
  }
  return 0;
}

}  // namespace

Result<Duration> parseDuration(std::string_view orig) {
  // Whole parts in integers and only the fraction through a double, as Go does, so every
  // duration formatDuration writes reads back to the same nanosecond.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid(orig);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid(orig);
    size_t i = 0;
    uint64_t whole = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (whole > kLimit / 10) return invalid(orig);
      whole = whole * 10 + static_cast<uint64_t>(s[i++] - '0');
      if (whole > kLimit) return invalid(orig);
    }
    bool digits = i > 0;
    // Fraction digits beyond what 63 bits hold are read but ignored.
    uint64_t frac = 0;
    double scale = 1;
    if (i < s.size() && s[i] == '.') {
      bool full = false;
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        digits = true;
        if (full || frac > (kLimit - 1) / 10) {
          full = true;
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
        scale *= 10;
      }
    }
    if (!digits) return invalid(orig);
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) return fail("time: missing unit in duration " + goQuote(orig));
    auto n = static_cast<uint64_t>(unitNanos(unit));
    if (n == 0) return fail("time: unknown unit " + goQuote(unit) + " in duration " + goQuote(orig));
    if (whole > kLimit / n) return invalid(orig);
    uint64_t v = whole * n;
    if (frac > 0) {
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(n) / scale));
      if (v > kLimit) return invalid(orig);
    }
    total += v;
    if (total > kLimit) return invalid(orig);
    s.remove_prefix(u);
  }
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return invalid(orig);
  return Duration(static_cast<int64_t>(total));
}

std::string formatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  auto fracString = [](uint64_t v, uint64_t unit) {
    std::string whole = std::to_string(v / unit);
    uint64_t rem = v % unit;
    if (rem == 0) return whole;
    std::string f = std::to_string(rem);
    std::string digits = std::to_string(unit);
    f.insert(0, digits.size() - 1 - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    return whole + "." + f;
  };
  if (u < 1000000000ULL) {
    if (u < 1000ULL) return sign + std::to_string(u) + "ns";
    if (u < 1000000ULL) return sign + fracString(u, 1000) + "\xC2\xB5s";
    return sign + fracString(u, 1000000) + "ms";
  }
  std::string out = sign;
  uint64_t hours = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  uint64_t mins = u / 60000000000ULL;
  u %= 60000000000ULL;
  if (hours) out += std::to_string(hours) + "h";
  if (hours || mins) out += std::to_string(mins) + "m";
  out += fracString(u, 1000000000ULL) + "s";
  return out;
}

}  // namespace nuvemo::base
