#include <array>
#include <cctype>
#include <charconv>

#include "backend/envelope.h"
#include "base/civil_date.h"
#include "base/strings.h"

namespace nuvemo::backend {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

// A cursor over the date text; every step fails softly so a layout can be abandoned.
struct Scanner {
  std::string_view s;
  bool ok = true;

  void lit(std::string_view l) {
    if (ok && base::startsWith(s, l)) s.remove_prefix(l.size());
    else ok = false;
  }
  template <size_t N>
  int oneOf(const std::array<std::string_view, N>& names) {
    if (!ok) return -1;
    for (size_t i = 0; i < N; ++i) {
      if (base::startsWith(s, names[i])) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return -1;
  }
  // Exactly `width` digits.
  int digits(size_t width) {
    if (!ok || s.size() < width) {
      ok = false;
      return 0;
    }
    int v = 0;
    for (size_t i = 0; i < width; ++i) {
      if (std::isdigit(static_cast<unsigned char>(s[i])) == 0) {
        ok = false;
        return 0;
      }
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(width);
    return v;
  }
  // A day padded with a space or a zero to two characters (asctime's "_2").
  int paddedDay() {
    if (ok && !s.empty() && s[0] == ' ') {
      s.remove_prefix(1);
      return digits(1);
    }
    return digits(2);
  }
  // "15:04:05".
  struct TimeOfDay {
    int h = 0, mi = 0, sec = 0;
  };
  TimeOfDay clock() {
    TimeOfDay t;
    t.h = digits(2);
    lit(":");
    t.mi = digits(2);
    lit(":");
    t.sec = digits(2);
    return t;
  }
  // A zone abbreviation: GMT, UTC or any 3-4 upper-case letters, read as UTC.
  void zone() {
    size_t n = 0;
    while (n < s.size() && std::isupper(static_cast<unsigned char>(s[n])) != 0) ++n;
    if (!ok || n < 3 || n > 4) ok = false;
    else s.remove_prefix(n);
  }
};

std::optional<SystemClock::time_point> build(const Scanner& sc, int y, int mon, int d, int h, int mi, int sec) {
  if (!sc.ok || !sc.s.empty() || !base::validDateTime(y, mon, d, h, mi, sec)) return std::nullopt;
  int64_t secs =
      base::daysFromCivil(y, static_cast<unsigned>(mon), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + sec;
  return SystemClock::time_point(std::chrono::seconds(secs));
}

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::optional<SystemClock::time_point> imfFixdate(std::string_view s) {
  Scanner sc{s};
  sc.oneOf(kShortDays);
  sc.lit(", ");
  int d = sc.digits(2);
  sc.lit(" ");
  int mon = sc.oneOf(kMonths) + 1;
  sc.lit(" ");
  int y = sc.digits(4);
  sc.lit(" ");
  auto [h, mi, sec] = sc.clock();
  sc.lit(" GMT");
  return build(sc, y, mon, d, h, mi, sec);
}

// "Monday, 02-Jan-06 15:04:05 MST"
std::optional<SystemClock::time_point> rfc850(std::string_view s) {
  Scanner sc{s};
  sc.oneOf(kLongDays);
  sc.lit(", ");
  int d = sc.digits(2);
  sc.lit("-");
  int mon = sc.oneOf(kMonths) + 1;
  sc.lit("-");
  int yy = sc.digits(2);
  sc.lit(" ");
  auto [h, mi, sec] = sc.clock();
  sc.lit(" ");
  sc.zone();
  return build(sc, yy >= 69 ? 1900 + yy : 2000 + yy, mon, d, h, mi, sec);
}

// "Mon Jan _2 15:04:05 2006"
std::optional<SystemClock::time_point> asctime(std::string_view s) {
  Scanner sc{s};
  sc.oneOf(kShortDays);
  sc.lit(" ");
  int mon = sc.oneOf(kMonths) + 1;
  sc.lit(" ");
  int d = sc.paddedDay();
  sc.lit(" ");
  auto [h, mi, sec] = sc.clock();
  sc.lit(" ");
  int y = sc.digits(4);
  return build(sc, y, mon, d, h, mi, sec);
}

}  // namespace

int clampRetryAfter(int64_t secs) {
  if (secs < 0) return 0;
  if (secs > retryAfterCap) return retryAfterCap;
  return static_cast<int>(secs);
}

std::optional<SystemClock::time_point> parseHTTPDate(std::string_view s) {
  if (auto t = imfFixdate(s)) return t;
  if (auto t = rfc850(s)) return t;
  return asctime(s);
}

int parseRetryAfter(std::string_view value, SystemClock::time_point now) {
  std::string_view v = base::trimSpace(value);
  if (v.empty()) return 0;
  std::string_view digits = v;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  bool allDigits = !digits.empty();
  for (char c : digits) allDigits = allDigits && std::isdigit(static_cast<unsigned char>(c)) != 0;
  if (allDigits) {
    // Anything longer than the cap's digits is past the cap; no overflow to worry about.
    if (negative) return 0;
    if (digits.size() > 9) return retryAfterCap;
    int64_t n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return clampRetryAfter(n);
  }
  auto t = parseHTTPDate(v);
  if (!t) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*t - now).count();
  if (ms <= 0) return 0;
  return clampRetryAfter((ms + 999) / 1000);
}

std::optional<std::string> retryAfterHeaderValue(std::string_view headerLine) {
  std::string_view trimmed = base::trimSpace(headerLine);
  size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos || base::toLower(base::trimSpace(trimmed.substr(0, colon))) != "retry-after") {
    return std::nullopt;
  }
  return std::string(base::trimSpace(trimmed.substr(colon + 1)));
}

}  // namespace nuvemo::backend
