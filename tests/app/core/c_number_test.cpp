// parseCDouble and formatFixed read and write a decimal point under a user
// locale with a decimal comma, which QCoreApplication makes the process's own.
#include "app/core/c_number.h"

#include <gtest/gtest.h>

#include <locale.h>
#include "tests/app/harness/qt_printers.h"

#include <cmath>
#include <limits>
#include <string>

namespace marlix::app {
namespace {

// Switches the process to a comma-decimal locale for one test.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing; scripts/setup generates it";
    ASSERT_EQ(std::string(localeconv()->decimal_point), ",");
  }
  void TearDown() override { setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(CommaLocale, ParseCDoubleTable) {
  struct Case {
    QString text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {QStringLiteral("1.5"), 1.5},
      {QStringLiteral("-0.25"), -0.25},
      {QStringLiteral("+2"), 2.0},
      {QStringLiteral(".5"), 0.5},
      {QStringLiteral("5."), 5.0},
      {QStringLiteral("1e3"), 1000.0},
      {QStringLiteral("1.5E-2"), 0.015},
      {QStringLiteral("0x1p3"), 8.0},
      {QStringLiteral("0X1.8P1"), 3.0},
      {QStringLiteral("inf"), inf},
      {QStringLiteral("-Infinity"), -inf},
      {QStringLiteral("1e999"), inf},         // out of range: strtod's HUGE_VAL
      {QStringLiteral("1,5"), std::nullopt},  // the user's decimal comma is not read
      {QStringLiteral("1.000,5"), std::nullopt},
      {QStringLiteral(""), std::nullopt},
      {QStringLiteral(" 1"), std::nullopt},
      {QStringLiteral("\t1"), std::nullopt},
      {QStringLiteral("1 "), std::nullopt},
      {QStringLiteral("1e"), std::nullopt},
      {QStringLiteral("abc"), std::nullopt},
      {QStringLiteral("-"), std::nullopt},
      {QString::fromUtf8("\u0661"), std::nullopt},
      {QString::fromUtf8("1\u00B7"
                         "5"),
       std::nullopt},
      {QString(QChar(u'1')) + QChar(u'\0') + QChar(u'5'), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseCDouble(c.text), c.value) << "'" << c.text.toStdString() << "'";
  }
  for (const char* nan : {"nan", "NaN", "-nan", "nan(123)"}) {
    auto v = parseCDouble(QString::fromLatin1(nan));
    ASSERT_TRUE(v.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*v)) << nan;
  }
}

TEST_F(CommaLocale, FormatFixedTable) {
  struct Case {
    double x;
    int digits;
    const char* text;
  };
  const Case cases[] = {
      {12.3456, 0, "12"},
      {12.5, 0, "12"},  // ties go to even, as printf's do
      {13.5, 0, "14"},
      {0.0123 * 1000, 0, "12"},
      {1.5, 3, "1.500"},
      {0.0005, 3, "0.001"},  // 0.0005 is a little above the tie in binary
      {1.0005, 3, "1.000"},  // and 1.0005 a little below
      {2.675, 2, "2.67"},
      {-0.4, 0, "-0"},
      {1234567.891, 3, "1234567.891"},
      {1e21, 0, "1000000000000000000000"},
      {std::numeric_limits<double>::infinity(), 3, "inf"},
      {-std::numeric_limits<double>::infinity(), 0, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 3, "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatFixed(c.x, c.digits).toStdString(), c.text) << c.x << " %." << c.digits << "f";
    // printf rounds the same way; only its decimal separator differs here.
    if (std::isfinite(c.x)) {
      char buffer[512];
      snprintf(buffer, sizeof buffer, "%.*f", c.digits, c.x);
      std::string printed(buffer);
      for (char& ch : printed)
        if (ch == ',') ch = '.';
      EXPECT_EQ(formatFixed(c.x, c.digits).toStdString(), printed);
    }
  }
  EXPECT_EQ(formatFixed(std::numeric_limits<double>::max(), 2).size(), 309 + 3);
}

}  // namespace
}  // namespace marlix::app
