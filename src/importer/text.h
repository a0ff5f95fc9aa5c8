#pragma once
// Text and value helpers shared by every transcript source.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "codec/value.h"
#include "importer/model.h"

namespace nuvemo::importer {

inline constexpr int kMaxRunes = 8000;

// Caps `s` at `max` code points, keeping head and tail around a marker that says how
// much was cut. Invalid bytes count as one code point each.
std::string truncateRunesCC(std::string_view s, int max);

// Unix milliseconds of a decoded JSON time: seconds or milliseconds as a number, or RFC
// 3339 text; anything else gives `fallback`.
int64_t normalizeTimestampCC(const codec::Value* v, int64_t fallback);
int64_t timestampFromInt(int64_t v, int64_t fallback);
int64_t timestampFromDouble(double v, int64_t fallback);
int64_t timestampFromText(std::string_view s, int64_t fallback);

// "YYYY-MM-DDTHH:MM:SS", a real date, with an optional fraction after "." or ","
// (milliseconds kept) at the start of a text; `end` is where the rest begins.
struct DateTimeHead {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t fracMs = 0;
  size_t end = 0;
};
std::optional<DateTimeHead> parseDateTimeHead(std::string_view s);

// RFC 3339 (optional fraction, "Z" or a numeric offset) to Unix milliseconds.
std::optional<int64_t> parseRFC3339Millis(std::string_view s);
// RFC 3339 in UTC with second precision ("2025-01-02T03:04:05Z").
std::string formatRFC3339(int64_t unixSeconds);
std::string nowISO();

void setStartedAtFromMessages(Conversation& conv);

// Tool-call arguments as text: a string unchanged, absent as "{}", anything else as JSON.
std::string argumentsStringCC(const codec::Value* v);

// Trims white space as Unicode defines it (ASCII blanks, U+0085, U+00A0, U+2000 block...).
std::string_view trimSpaceCC(std::string_view s);

const codec::Object* objectMapCC(const codec::Value* v);
std::string stringFieldCC(const codec::Object* obj, std::string_view key);
const codec::Value* firstPresentCC(std::initializer_list<const codec::Value*> values);
std::string firstNonEmptyCC(std::initializer_list<std::string_view> values);

}  // namespace nuvemo::importer
