#pragma once
// Calendar arithmetic for the date formats read here (RFC 3339, HTTP dates): proleptic
// Gregorian dates, no leap seconds.
#include <cstdint>

namespace nuvemo::base {

// Whether year-month-day hour:minute:second names a real date and time of day.
bool validDateTime(int year, int month, int day, int hour, int minute, int second);

// Days since 1970-01-01 of a date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace nuvemo::base
