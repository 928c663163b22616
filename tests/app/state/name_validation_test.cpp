// The three name validators: one rule with three message sets.
#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include "app/state/name_validation.h"

namespace marlix::app {
namespace {

// The kind of message each validator gives, independent of its wording.
enum class Verdict { ok, required, invalid, unsupported };

// Builds each validator's three expected messages from the noun and compares them exactly, so
// "Database" expects "Database name is required", "Invalid database name" or "Database name
// contains unsupported characters"; nullopt means the name passed.
Verdict verdictOf(const std::optional<QString>& message, const char* noun) {
  if (!message) return Verdict::ok;
  const QString n = QString::fromLatin1(noun);
  if (*message == n + QStringLiteral(" name is required")) return Verdict::required;
  // Only this wording lowercases the noun, e.g. "Login" gives "Invalid login name".
  if (*message == QStringLiteral("Invalid ") + n.toLower() + QStringLiteral(" name"))
    return Verdict::invalid;
  if (*message == n + QStringLiteral(" name contains unsupported characters"))
    return Verdict::unsupported;
  // Any other text records a non-fatal failure and returns ok, so the loop still checks the
  // remaining cases.
  ADD_FAILURE() << "unexpected message " << message->toStdString();
  return Verdict::ok;
}

// Each name goes through all three validators with one expected verdict, so a rule change in just
// one of them fails here.
TEST(NameValidation, OneRuleThreeMessageSetsNothingTrimmed) {
  struct Case {
    QString name;
    Verdict verdict;
  };
  // Only the empty string is required; "." and ".." are invalid while "..." and " ." pass; slash
  // and backslash are invalid; semicolon, both quotes and newline are unsupported, but tab and
  // carriage return pass, as do brackets and non-ASCII text.
  const Case cases[] = {
      {QString(), Verdict::required},
      {QStringLiteral(" "), Verdict::ok},  // not trimmed: one space is a name
      {QStringLiteral("  "), Verdict::ok},
      {QStringLiteral("."), Verdict::invalid},
      {QStringLiteral(".."), Verdict::invalid},
      {QStringLiteral("..."), Verdict::ok},
      {QStringLiteral(" ."), Verdict::ok},
      {QStringLiteral("a.b"), Verdict::ok},
      {QStringLiteral("a/b"), Verdict::invalid},
      {QStringLiteral("a\\b"), Verdict::invalid},
      {QStringLiteral("a;b"), Verdict::unsupported},
      {QStringLiteral("a'b"), Verdict::unsupported},
      {QStringLiteral("a\"b"), Verdict::unsupported},
      {QStringLiteral("a\nb"), Verdict::unsupported},
      {QStringLiteral("  orders\n"), Verdict::unsupported},
      {QStringLiteral("a/;b"), Verdict::invalid},  // the invalid rule comes first
      {QStringLiteral("a\tb"), Verdict::ok},
      {QStringLiteral("a\rb"), Verdict::ok},
      {QStringLiteral("a]b"), Verdict::ok},
      {QStringLiteral("[a]"), Verdict::ok},
      {QStringLiteral("a b"), Verdict::ok},
      {QStringLiteral("a-b_c$1"), Verdict::ok},
      {QString::fromUtf8("Ünïcødé\u2028名"), Verdict::ok},
  };
  for (const Case& c : cases) {
    // Printed with every failed expectation so the offending name is visible.
    const std::string label = c.name.toStdString();
    EXPECT_EQ(verdictOf(validateLoginName(c.name), "Login"), c.verdict) << label;
    EXPECT_EQ(verdictOf(validateDatabaseName(c.name), "Database"), c.verdict) << label;
    EXPECT_EQ(verdictOf(validateObjectName(c.name), "Object"), c.verdict) << label;
  }
}

// Pins each message word for word, which the comparisons in verdictOf depend on.
TEST(NameValidation, ExactMessages) {
  EXPECT_EQ(validateLoginName(QString()), QStringLiteral("Login name is required"));
  EXPECT_EQ(validateLoginName(QStringLiteral("..")), QStringLiteral("Invalid login name"));
  EXPECT_EQ(validateLoginName(QStringLiteral("a;")),
            QStringLiteral("Login name contains unsupported characters"));
  EXPECT_EQ(validateDatabaseName(QString()), QStringLiteral("Database name is required"));
  EXPECT_EQ(validateDatabaseName(QStringLiteral("a/b")), QStringLiteral("Invalid database name"));
  EXPECT_EQ(validateDatabaseName(QStringLiteral("a\"")),
            QStringLiteral("Database name contains unsupported characters"));
  EXPECT_EQ(validateObjectName(QString()), QStringLiteral("Object name is required"));
  EXPECT_EQ(validateObjectName(QStringLiteral("\\")), QStringLiteral("Invalid object name"));
  EXPECT_EQ(validateObjectName(QStringLiteral("'")),
            QStringLiteral("Object name contains unsupported characters"));
}

}  // namespace
}  // namespace marlix::app
