// parseStrictInt64 takes one optional sign and ASCII digits, nothing more,
// and refuses what does not fit in 64 bits.
#include "app/core/strict_int.h"

#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include <QString>

#include <limits>

namespace marlix::app {
namespace {

TEST(ParseStrictInt64, Table) {
  struct Case {
    QString text;
    std::optional<qint64> value;
  };
  const qint64 max = std::numeric_limits<qint64>::max();
  const qint64 min = std::numeric_limits<qint64>::min();
  const Case cases[] = {
      {QStringLiteral("0"), 0},
      {QStringLiteral("42"), 42},
      {QStringLiteral("+3"), 3},
      {QStringLiteral("-3"), -3},
      {QStringLiteral("-0"), 0},
      {QStringLiteral("007"), 7},
      {QStringLiteral("9223372036854775807"), max},
      {QStringLiteral("-9223372036854775808"), min},
      {QStringLiteral("9223372036854775808"), std::nullopt},   // one past the maximum
      {QStringLiteral("-9223372036854775809"), std::nullopt},  // one past the minimum
      {QStringLiteral("99999999999999999999"), std::nullopt},
      {QStringLiteral(""), std::nullopt},
      {QStringLiteral("+"), std::nullopt},
      {QStringLiteral("-"), std::nullopt},
      {QStringLiteral(" 1"), std::nullopt},
      {QStringLiteral("1 "), std::nullopt},
      {QStringLiteral("+-1"), std::nullopt},
      {QStringLiteral("--1"), std::nullopt},
      {QStringLiteral("1_000"), std::nullopt},
      {QStringLiteral("1e3"), std::nullopt},
      {QStringLiteral("0x10"), std::nullopt},
      {QString::fromUtf8("\u0661\u0662"), std::nullopt},  // Arabic-Indic digits
      {QString::fromUtf8("\uFF11"), std::nullopt},        // fullwidth digit one
      {QString::fromUtf8("1\u00A0"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseStrictInt64(c.text), c.value) << "'" << c.text.toStdString() << "'";
  }
}

}  // namespace
}  // namespace marlix::app
