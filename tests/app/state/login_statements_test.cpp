// The login-management statement texts and the login input check.
#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include "app/state/login_statements.h"

namespace marlix::app {
namespace {

using namespace login_sql;

// Names go in brackets with each "]" doubled, and passwords go in single quotes with each "'"
// doubled. A "]" in a password, and whitespace or control characters in a name, pass unchanged. So
// "[x]" becomes [[x]]] and the password "''" becomes six quotes.
TEST(LoginStatements, ExactTextsWithQuotedNamesAndPasswords) {
  const QString ab = QStringLiteral("a]b");
  struct Case {
    QString statement;
    const char* expected;
  };
  // setDatabaseRole takes database, role, login, and setObjectPermission takes database, state,
  // permission, object, login; both differ from the LoginManagement argument order.
  const Case cases[] = {
      {createLogin(QStringLiteral("alice"), QStringLiteral("it's'p]w")),
       "CREATE LOGIN [alice] WITH PASSWORD = 'it''s''p]w'"},
      {setPassword(ab, QStringLiteral("''")), "ALTER LOGIN [a]]b] WITH PASSWORD = ''''''"},
      {enableLogin(ab), "ALTER LOGIN [a]]b] ENABLE"},
      {disableLogin(QStringLiteral("[x]")), "ALTER LOGIN [[x]]] DISABLE"},
      {unlockLogin(QStringLiteral(" ")), "ALTER LOGIN [ ] UNLOCK"},
      {dropLogin(ab), "DROP LOGIN [a]]b]"},
      {dropLogin(QStringLiteral("a\tb\r")), "DROP LOGIN [a\tb\r]"},
      {setLoginRole(ab, QStringLiteral("read_only")), "ALTER LOGIN [a]]b] ROLE = 'read_only'"},
      {setDatabaseRole(QStringLiteral("sales]"), QStringLiteral("db_owner"), QStringLiteral("a b")),
       "ALTER DATABASE [sales]]] ROLE db_owner FOR LOGIN [a b]"},
      {setObjectPermission(QStringLiteral("sales"), QStringLiteral("GRANT"),
                           QStringLiteral("SELECT"), QStringLiteral("orders"),
                           QStringLiteral("alice")),
       "ALTER DATABASE [sales] GRANT SELECT ON [orders] TO [alice]"},
      {setObjectPermission(QStringLiteral("d"), QStringLiteral("DENY"), QStringLiteral("ALTER"),
                           QStringLiteral("o]]"), ab),
       "ALTER DATABASE [d] DENY ALTER ON [o]]]]] TO [a]]b]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.statement, QString::fromUtf8(c.expected));
}

TEST(LoginStatements, ValueSetsInDisplayOrder) {
  // Compared as whole lists, so order and case must both match.
  EXPECT_EQ(loginRoles(), (QStringList{"security_admin", "developer", "read_only"}));
  EXPECT_EQ(databaseRoles(), (QStringList{"db_owner", "db_datareader", "db_datawriter"}));
  EXPECT_EQ(permissionStates(), (QStringList{"GRANT", "DENY", "REVOKE"}));
  EXPECT_EQ(objectPermissions(), (QStringList{"SELECT", "INSERT", "UPDATE", "DELETE", "ALTER"}));
}

TEST(LoginStatements, LoginInputChecksTheNameThenThePasswordRules) {
  const QString good = QStringLiteral("Abcdef-12345");
  struct Case {
    QString name;
    QString password;
    const char* failure;  // null: accepted
  };
  // The name is checked first: ".." with no password reports the name. ".." and a line feed draw
  // different messages, while a lone space and a tab pass. Then the password: it is required,
  // needs at least 12 characters (11 is refused), an uppercase letter and a symbol; "+" and "-"
  // count as symbols, "x" does not.
  const Case cases[] = {
      {QString(), good, "Login name is required"},
      {QStringLiteral(".."), QString(), "Invalid login name"},
      {QStringLiteral("a\nb"), good, "Login name contains unsupported characters"},
      {QStringLiteral(" "), good, nullptr},
      {QStringLiteral("a\tb"), good, nullptr},
      {QStringLiteral("alice"), QString(), "Password is required"},
      {QStringLiteral("alice"), QStringLiteral("Abcdef-1234"),
       "Password must be at least 12 characters"},
      {QStringLiteral("alice"), QStringLiteral("abcdef+12345"),
       "Password must contain an uppercase letter"},
      {QStringLiteral("alice"), QStringLiteral("Abcdefx12345"), "Password must contain a symbol"},
      {QStringLiteral("alice"), QStringLiteral("Abcdef+12345"), nullptr},
  };
  for (const Case& c : cases) {
    // nullopt means accepted; otherwise the result is the first failing rule's text.
    const auto failure = loginInputFailure(c.name, c.password);
    if (c.failure) {
      EXPECT_EQ(failure, QString::fromLatin1(c.failure)) << c.name.toStdString();
    } else {
      EXPECT_EQ(failure, std::nullopt) << c.name.toStdString();
    }
  }
}

}  // namespace
}  // namespace marlix::app
