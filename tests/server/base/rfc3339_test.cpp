// RFC 3339 texts: the fixed written form, what the reader accepts, and the
// 90-day password expiry computed in the input's own offset.
#include "server/base/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>

#include "common/civil_date.h"

#include "server/test_util.h"

namespace marlix::server {
namespace {

// Each case is checked both ways: the written text must match exactly, and reading that text back
// must give the same seconds, nanoseconds and offset. So every case here has to round-trip.
TEST(Rfc3339, WrittenFormUsesFewestFractionDigitsAndNumericOffset) {
  struct Case {
    // The offset is added to the seconds for the wall clock shown. For example, {0, 0, 19800} is
    // written as 05:30 with +05:30.
    Rfc3339Time t;
    const char* text;
  } cases[] = {
      {{0, 0, 0}, "1970-01-01T00:00:00+00:00"},
      {{1700000000, 0, 0}, "2023-11-14T22:13:20+00:00"},
      {{1700000000, 500'000'000, 0}, "2023-11-14T22:13:20.500+00:00"},
      {{1700000000, 1'000'000, 0}, "2023-11-14T22:13:20.001+00:00"},
      {{1700000000, 1'500'000, 0}, "2023-11-14T22:13:20.001500+00:00"},
      {{1700000000, 1'000, 0}, "2023-11-14T22:13:20.000001+00:00"},
      {{1700000000, 1, 0}, "2023-11-14T22:13:20.000000001+00:00"},
      {{1700000000, 999'999'999, 0}, "2023-11-14T22:13:20.999999999+00:00"},
      {{-1, 0, 0}, "1969-12-31T23:59:59+00:00"},
      {{951782400, 0, 0}, "2000-02-29T00:00:00+00:00"},
      {{0, 0, 5 * 3600 + 30 * 60}, "1970-01-01T05:30:00+05:30"},
      {{0, 0, -8 * 3600}, "1969-12-31T16:00:00-08:00"},
      {{253402300799, 0, 0}, "9999-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.t), c.text);
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->unix_seconds, c.t.unix_seconds) << c.text;
    EXPECT_EQ(back->nanos, c.t.nanos) << c.text;
    EXPECT_EQ(back->offset_seconds, c.t.offset_seconds) << c.text;
  }
}

TEST(Rfc3339, ReaderAcceptsAnyRfc3339TextAndNothingElse) {
  const char* good[] = {
      "2024-01-31T10:00:00Z",      "2024-01-31t10:00:00z",
      "2024-01-31T10:00:00.1Z",    "2024-01-31T10:00:00.123456789123Z",
      "2024-01-31T10:00:00-00:00", "2024-02-29T00:00:00+14:00",
      "2024-01-31 10:00:00+01:00", "2016-12-31T23:59:60Z",
  };
  // The reader accepts lowercase t and z, a space in place of T, -00:00, a leap second :60 and
  // more than nine fraction digits.
  for (const char* t : good) EXPECT_TRUE(parse_rfc3339(t)) << t;
  const char* bad[] = {
      "",
      "2024-01-31",
      "2024-01-31T10:00:00",  // no offset
      "2024-01-31T10:00Z",    // no seconds
      "2024-1-31T10:00:00Z",
      "2023-02-29T00:00:00Z",  // not a leap year
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-01-31T24:00:00Z",
      "2024-01-31T10:60:00Z",
      "2024-01-31T10:00:61Z",
      "2024-01-31T10:00:00.Z",
      "2024-01-31T10:00:00+0100",
      "2024-01-31T10:00:00+24:00",
      "2024-01-31T10:00:00Z ",
      " 2024-01-31T10:00:00Z",
      "2024-01-31X10:00:00Z",
      "２０２４-01-31T10:00:00Z",
  };
  // The reader refuses padding on either side, full-width digits, an offset without its colon or
  // of 24 hours, an empty fraction and impossible dates.
  for (const char* t : bad) EXPECT_FALSE(parse_rfc3339(t)) << t;
  // The fraction is exact to the nanosecond; further digits are dropped.
  EXPECT_EQ(parse_rfc3339("2024-01-31T10:00:00.123456789999Z")->nanos, 123456789u);
  // The leap second 23:59:60 reads as the next second, so writing it back gives midnight of the
  // following day.
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2016-12-31T23:59:60Z")), "2017-01-01T00:00:00+00:00");
}

TEST(Rfc3339, PasswordExpiryIsNinetyDaysLaterInTheSameOffset) {
  struct Case {
    const char* from;
    const char* expires;
  } cases[] = {
      {"2024-01-01T00:00:00+00:00", "2024-03-31T00:00:00+00:00"},  // across a leap February
      {"2023-01-01T00:00:00Z", "2023-04-01T00:00:00+00:00"},
      {"2024-01-01T12:34:56.789+02:00", "2024-03-31T12:34:56.789+02:00"},
      {"2024-11-15T08:00:00-05:30", "2025-02-13T08:00:00-05:30"},
      {"2024-01-01T00:00:00.000100000Z", "2024-03-31T00:00:00.000100+00:00"},
      {"not a time", ""},
      {"", ""},
      {"2024-02-30T00:00:00Z", ""},
  };
  // Unreadable or impossible input gives an empty string. Otherwise the fraction is kept and Z
  // becomes +00:00. In 2024, Jan 1 plus 31 days is Feb 1, plus 29 is Mar 1, plus 30 is Mar 31.
  for (const auto& c : cases) EXPECT_EQ(password_expiry_from(c.from), c.expires) << c.from;
}

// The formatted-print writer the digit-by-digit one replaced, kept as the
// reference of its output.
std::string printf_rfc3339(const Rfc3339Time& t) {
  // This rounds toward negative infinity, where plain / truncates. floor_div(-1, 86400) is 0 - 1 =
  // -1, so secs is 86399 and the time is 23:59:59 on the day before.
  auto floor_div = [](int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
  };
  // The date and clock are computed in the offset's local time, not in UTC.
  int64_t local = t.unix_seconds + t.offset_seconds;
  int64_t days = floor_div(local, 86400);
  int64_t secs = local - days * 86400;
  const auto [year, month, day] = civil_from_days(days);
  char buf[96];
  // Years 0 to 9999 get four plain digits. Other years get a sign and at least four digits through
  // %+05lld, so year 10000 is "+10000" and year -1 is "-0001".
  int n = std::snprintf(buf, sizeof buf,
                        (year >= 0 && year <= 9999) ? "%04lld-%02u-%02uT%02d:%02d:%02d"
                                                    : "%+05lld-%02u-%02uT%02d:%02d:%02d",
                        static_cast<long long>(year), month, day, static_cast<int>(secs / 3600),
                        static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, static_cast<size_t>(n));
  // A zero fraction is left out. Whole milliseconds get three digits, whole microseconds six, and
  // anything else nine. For example, 120'000 nanos gives ".000120".
  if (t.nanos != 0) {
    if (t.nanos % 1'000'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03u", t.nanos / 1'000'000);
    else if (t.nanos % 1'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06u", t.nanos / 1'000);
    else
      n = std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
    out.append(buf, static_cast<size_t>(n));
  }
  // Offset seconds below a minute are dropped, and hours are not cut to two digits. An offset of
  // -1 is written "-00:00", and 100 h 7 min is written "+100:07".
  int32_t off = t.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
  out.append(buf, static_cast<size_t>(n));
  return out;
}

// The writer must equal printf_rfc3339 byte for byte. It is checked first on edge cases such as
// year 0, negative years and years past 9999, then on 20000 random times.
TEST(Rfc3339, WriterMatchesTheFormattedPrintForm) {
  const Rfc3339Time cases[] = {
      {0, 0, 0},
      {-62167219200, 0, 0},  // 0000-01-01
      {-62167219201, 0, 0},  // -0001-12-31T23:59:59
      {-62135596800 - 86400LL * 366 * 50, 7, 0},
      {253402300800, 0, 0},  // +10000-01-01
      {253402300799, 999'999'999, 0},
      {-377705116800, 123'000'000, 0},  // year -10000
      {4102444800LL * 30, 10'000, 0},
      {1700000000, 0, 14 * 3600},
      {1700000000, 120'000, -(12 * 3600 + 45 * 60)},
      {1700000000, 5, 59 * 60},
      {1700000000, 0, -59 * 60},
      {1700000000, 0, 100 * 3600 + 7 * 60},  // offsets past two hour digits
      {-1, 999'000'000, 0},
      {86399, 1'000'001, -1},
  };
  for (const auto& t : cases)
    EXPECT_EQ(format_rfc3339(t), printf_rfc3339(t))
        << t.unix_seconds << " " << t.nanos << " " << t.offset_seconds;
  // The fixed seed makes the random run the same every time.
  std::mt19937_64 rng(7);
  // About ±12,700 years around 1970, so both signed year forms occur.
  std::uniform_int_distribution<int64_t> seconds(-400'000'000'000LL, 400'000'000'000LL);
  std::uniform_int_distribution<uint32_t> nanos(0, 999'999'999);
  std::uniform_int_distribution<int32_t> offset(-(24 * 3600 - 1), 24 * 3600 - 1);
  for (int i = 0; i < 20000; ++i) {
    // Every fourth time has no fraction and every third is at offset zero.
    Rfc3339Time t{seconds(rng), i % 4 == 0 ? 0 : nanos(rng), i % 3 == 0 ? 0 : offset(rng)};
    // These trim the fraction to whole milliseconds or whole microseconds, so the three- and
    // six-digit forms are exercised as well as the nine-digit one.
    if (i % 5 == 1) t.nanos -= t.nanos % 1'000'000;
    if (i % 5 == 2) t.nanos -= t.nanos % 1'000;
    // ASSERT stops at the first mismatch rather than reporting thousands.
    ASSERT_EQ(format_rfc3339(t), printf_rfc3339(t))
        << t.unix_seconds << " " << t.nanos << " " << t.offset_seconds;
  }
}

TEST(Rfc3339, NowIsUtcWithNumericOffset) {
  // The current time must be in UTC, written as +00:00, with no fraction or one of 3, 6 or 9
  // digits.
  std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  for (int i = 0; i < 5; ++i) {
    std::string now = now_rfc3339();
    EXPECT_TRUE(std::regex_match(now, form)) << now;
    auto t = parse_rfc3339(now);
    ASSERT_TRUE(t);
    EXPECT_EQ(format_rfc3339(*t), now);
    // A fraction never ends in a group of zeros that a shorter form would drop.
    auto dot = now.find('.');
    if (dot != std::string::npos) {
      // The fraction runs from after the dot up to the offset's '+'.
      std::string frac = now.substr(dot + 1, now.find('+') - dot - 1);
      // The regex guarantees at least three digits. A trailing "000" would mean a shorter form
      // applied and should have been used.
      EXPECT_NE(frac.substr(frac.size() - 3), "000") << now;
    }
    // Appended, the same text follows what the buffer held.
    std::string line = "at ";
    // The current time is appended after what the string held, so the "at " prefix must survive
    // unchanged.
    append_now_rfc3339(line);
    ASSERT_EQ(line.substr(0, 3), "at ");
    EXPECT_TRUE(std::regex_match(line.substr(3), form)) << line;
  }
}

}  // namespace
}  // namespace marlix::server
