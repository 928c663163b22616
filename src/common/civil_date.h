// Proleptic Gregorian calendar arithmetic on day counts since 1970-01-01
// (the era-based conversions): exact for every date whose day count fits in
// int64 with room for the 400-year era arithmetic.
#pragma once

#include <cstdint>

namespace marlix {

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 of year-month-day; month and day must be in range.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// The date `days` days after 1970-01-01 (before it when negative).
CivilDate civil_from_days(int64_t days);

bool is_leap_year(int64_t year);

// 28 to 31; month must be 1..12.
unsigned days_in_month(int64_t year, unsigned month);

}  // namespace marlix
