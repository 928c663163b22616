// The listings' rows read by position: what each listing keeps, drops and
// fills in, the login flags against a set clock, and how names go into the
// dot-commands.
#include "app/net/wire_listings.h"

#include <gtest/gtest.h>

#include "app/core/clock.h"

namespace marlix::app {
namespace {

using wire_listing::commandArgument;

// The cases show the rule: a name passes unchanged unless it is empty, holds any white space (tab,
// no-break or ideographic space included), starts with '[' or holds ']'. In those cases it is
// wrapped in brackets with each ']' doubled, so "a]b" becomes "[a]]b]" and "[x]" becomes "[[x]]]".
// A '[' elsewhere or a quote stays bare.
TEST(WireListingCommands, NamesArePlainWordsOrBracketed) {
  struct Case {
    QString name;
    QString argument;
  };
  const Case cases[] = {
      {"shop", "shop"},
      {QString::fromUtf8("Gr\u00fc\u00dfe"), QString::fromUtf8("Gr\u00fc\u00dfe")},
      {"x[y", "x[y"},
      {"\"quoted\"", "\"quoted\""},
      {"my db", "[my db]"},
      {"a]b", "[a]]b]"},
      {"]", "[]]]"},
      {"[x", "[[x]"},
      {"[x]", "[[x]]]"},
      {"", "[]"},
      {"tab\there", "[tab\there]"},
      {" lead", "[ lead]"},
      {QString::fromUtf8("no\u00a0break"), QString::fromUtf8("[no\u00a0break]")},
      {QString::fromUtf8("ideographic\u3000space"), QString::fromUtf8("[ideographic\u3000space]")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(commandArgument(c.name), c.argument) << c.name.toStdString();
  // The commands join each quoted argument to the dot-command with single spaces, and table names
  // are quoted like database names.
  EXPECT_EQ(wire_listing::tablesCommand("shop"), ".tables shop");
  EXPECT_EQ(wire_listing::tablesCommand("my db"), ".tables [my db]");
  EXPECT_EQ(wire_listing::columnsCommand("my db", "my table]x"), ".columns [my db] [my table]]x]");
  EXPECT_EQ(wire_listing::columnsCommand("shop", ""), ".columns shop []");
}

// Builds a reply carrying only rows: no columns, zero rows affected and no error.
WireResponse rowsReply(QList<QStringList> rows) {
  return WireResponse{{}, std::move(rows), 0, std::nullopt};
}

// Only the first cell of the first row is checked, and it must be exactly "ok". A different case,
// a trailing blank, an empty first row or no rows at all fail, and a later "ok" row cannot rescue
// an empty first one.
TEST(WireListingRows, HealthNeedsExactlyOkInTheFirstCell) {
  const QList<QList<QStringList>> healthy = {{{"ok"}}, {{"ok", "more"}, {"other"}}};
  for (const auto& rows : healthy) {
    auto r = wire_listing::readHealth(rowsReply(rows));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, "ok");
  }
  const QList<QList<QStringList>> failing = {{},        {{}},           {{"OK"}},
                                             {{"ok "}}, {{""}, {"ok"}}, {{"okay"}}};
  for (const auto& rows : failing) {
    auto r = wire_listing::readHealth(rowsReply(rows));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(WireError::Kind::serverError));
    EXPECT_EQ(r.error().text(), "MarlixSQL health check failed");
  }
}

// Rows with fewer than two cells are skipped and cells past the second are ignored. A repeated
// name keeps its last value, so b ends as 2, and an empty name is a valid key.
TEST(WireListingRows, StatusSkipsShortRowsAndALaterNameWins) {
  EXPECT_EQ(wire_listing::readEngineStatus({{"a"}, {"b", "1", "x"}, {"b", "2"}}),
            (EngineStatus{{"b", "2"}}));
  EXPECT_EQ(wire_listing::readEngineStatus({{}, {"", "empty name"}, {"status", "ok"}}),
            (EngineStatus{{"", "empty name"}, {"status", "ok"}}));
}

// Only the first cell counts: rows whose first cell is empty or missing are dropped, while a lone
// blank is kept.
TEST(WireListingRows, NamesDropEmptyCellsAndKeepTheServersOrder) {
  EXPECT_EQ(wire_listing::readNames({{"zeta"}, {""}, {}, {"alpha", "ignored"}, {" "}}),
            (QStringList{"zeta", "alpha", " "}));
}

// Unlike the other listings, no row is dropped: even an empty row yields a column with an empty
// name and type. Nullable and primary key are true only for an exact "YES" in the third and fourth
// cells, so yes and Yes read false.
TEST(WireListingRows, EveryColumnRowMakesAColumn) {
  const QList<ColumnObject> columns = wire_listing::readColumns({{"id", "INT", "NO", "YES"},
                                                                 {"name", "VARCHAR(50)"},
                                                                 {},
                                                                 {"flag", "BIT", "yes", "Yes"},
                                                                 {"n", "INT", "YES", "NO", "x"}});
  ASSERT_EQ(columns.size(), 5);
  struct Expected {
    QString name, type;
    bool nullable, primaryKey;
  };
  const Expected expected[] = {{"id", "INT", false, true},
                               {"name", "VARCHAR(50)", false, false},
                               {"", "", false, false},
                               {"flag", "BIT", false, false},
                               {"n", "INT", true, false}};
  for (int i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(columns[i].name, expected[i].name);
    EXPECT_EQ(columns[i].dataType, expected[i].type);
    EXPECT_EQ(columns[i].isNullable, expected[i].nullable);
    EXPECT_EQ(columns[i].isPrimaryKey, expected[i].primaryKey);
  }
  // Each read mints fresh ids, so two columns differ and reading the same row twice gives two
  // identities.
  EXPECT_NE(columns[0].id, columns[1].id);
  EXPECT_NE(wire_listing::readColumns({{"id"}})[0].id, wire_listing::readColumns({{"id"}})[0].id)
      << "a reload yields new identities";
}

// A one-cell row fills the defaults: role developer, not disabled, empty timestamps, no failures,
// and neither locked nor expired.
TEST(WireListingRows, LoginRowsFillDefaultsAndReadTheFailureCountStrictly) {
  const std::optional<ServerLoginObject> bare = ServerLoginObject::fromRow({"bob"});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "bob");
  EXPECT_EQ(bare->role, "developer");
  EXPECT_FALSE(bare->isDisabled);
  EXPECT_TRUE(bare->createdAt.isEmpty() && bare->updatedAt.isEmpty() &&
              bare->passwordChangedAt.isEmpty());
  EXPECT_TRUE(bare->passwordExpiresAt.isEmpty() && bare->lockedUntilEpoch.isEmpty());
  EXPECT_EQ(bare->failedLoginCount, 0);
  EXPECT_FALSE(bare->isLocked());
  EXPECT_FALSE(bare->isPasswordExpired());

  // Cells are read by position: name, role, disabled flag, created, updated, password changed,
  // password expires, failure count and locked-until. A tenth cell is ignored.
  const std::optional<ServerLoginObject> full = ServerLoginObject::fromRow(
      {"ann", "read_only", "YES", "c", "u", "p", "e", "4", "123", "ignored"});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->role, "read_only");
  EXPECT_TRUE(full->isDisabled);
  EXPECT_EQ(full->createdAt, "c");
  EXPECT_EQ(full->updatedAt, "u");
  EXPECT_EQ(full->passwordChangedAt, "p");
  EXPECT_EQ(full->passwordExpiresAt, "e");
  EXPECT_EQ(full->failedLoginCount, 4);
  EXPECT_EQ(full->lockedUntilEpoch, "123");
  // The disabled flag, like the column flags, needs exactly "YES".
  EXPECT_FALSE(ServerLoginObject::fromRow({"ann", "developer", "yes"})->isDisabled);
  EXPECT_EQ(ServerLoginObject::fromRow({"ann", ""})->role, "")
      << "a present cell is taken as it is";

  struct Count {
    QString cell;
    qint64 value;
  };
  // The failure count accepts one optional sign and ASCII digits only, and it must fit qint64. The
  // largest value passes, while one more, a decimal point, surrounding blanks, hex or a non-ASCII
  // digit all read as 0.
  const Count counts[] = {{"+3", 3},
                          {"-2", -2},
                          {"3.0", 0},
                          {"abc", 0},
                          {"", 0},
                          {" 1", 0},
                          {"1 ", 0},
                          {"+-1", 0},
                          {"0x10", 0},
                          {"9223372036854775807", 9223372036854775807},
                          {"9223372036854775808", 0},
                          {QString::fromUtf8("\u0663"), 0}};
  for (const Count& c : counts)
    EXPECT_EQ(ServerLoginObject::fromRow({"bob", "developer", "NO", "", "", "", "", c.cell})
                  ->failedLoginCount,
              c.value)
        << c.cell.toStdString();

  // Logins with an empty or missing name are dropped, even when other cells are present.
  const QList<ServerLoginObject> logins =
      wire_listing::readLogins({{}, {""}, {"", "developer"}, {"kept"}});
  ASSERT_EQ(logins.size(), 1);
  EXPECT_EQ(logins[0].name, "kept");
}

// The lock cell is read as epoch seconds and locks only while it lies after the clock. Fractions
// and exponent forms count, and so does inf, but nan, blanks around the number and words do not.
TEST(WireListingRows, LockAndExpiryFlagsReadTheGivenClock) {
  FakeClock clock(QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
  const qint64 now = clock.now().toSecsSinceEpoch();
  struct Lock {
    QString cell;
    bool locked;
  };
  const Lock locks[] = {
      {"0", false},
      {QString::number(now - 60), false},
      {QString::number(now + 60), true},
      {QString::number(now + 60) + ".5", true},
      {QStringLiteral(" ") + QString::number(now + 60), false},
      {QString::number(now + 60) + QStringLiteral(" "), false},
      {"-5", false},
      {"inf", true},
      {"nan", false},
      {"", false},
      {"soon", false},
      {"1e300", true},
  };
  for (const Lock& l : locks) {
    ServerLoginObject login = *ServerLoginObject::fromRow({"bob"});
    login.lockedUntilEpoch = l.cell;
    EXPECT_EQ(login.isLocked(clock), l.locked) << l.cell.toStdString();
  }

  struct Expiry {
    QString cell;
    bool expired;
  };
  // Expiry is inclusive: a stamp at or before the clock's instant is expired, while one second or
  // half a second after it is not. Offsets are applied, so 13:30+02:00 is 11:30 UTC and expired. A
  // stamp with no offset, a bare date or a word reads as not expired.
  const Expiry expiries[] = {
      {"", false},
      {"2026-06-01T11:59:59+00:00", true},
      {"2026-06-01T12:00:00Z", true},
      {"2026-06-01T12:00:01Z", false},
      {"2026-06-01T11:59:59.123456+00:00", true},
      {"2026-06-01T12:00:00.5+00:00", false},
      {"2026-06-01T13:30:00+02:00", true},
      {"2026-06-01T11:00:00", false},
      {"2026-06-01", false},
      {"yesterday", false},
  };
  for (const Expiry& e : expiries) {
    ServerLoginObject login = *ServerLoginObject::fromRow({"bob"});
    login.passwordExpiresAt = e.cell;
    EXPECT_EQ(login.isPasswordExpired(clock), e.expired) << e.cell.toStdString();
  }
  // Nothing is cached: the flags follow the clock.
  ServerLoginObject login = *ServerLoginObject::fromRow({"bob"});
  login.passwordExpiresAt = "2026-06-02T00:00:00+00:00";
  login.lockedUntilEpoch = QString::number(now + 3600);
  EXPECT_FALSE(login.isPasswordExpired(clock));
  EXPECT_TRUE(login.isLocked(clock));
  // Advances 86,400,000 ms, one day: past the expiry twelve hours ahead and past the lock one hour
  // ahead.
  clock.advance(24 * 3600 * 1000);
  EXPECT_TRUE(login.isPasswordExpired(clock));
  EXPECT_FALSE(login.isLocked(clock));
}

// A role row needs three non-empty cells and a permission row needs five. A shorter row or any
// empty cell drops the row, and extra cells are ignored.
TEST(WireListingRows, RoleAndPermissionRowsNeedEveryCell) {
  const QList<DatabaseRoleObject> roles =
      wire_listing::readDatabaseRoles({{"shop", "bob", "db_datareader"},
                                       {"shop", "bob", ""},
                                       {"shop", "bob"},
                                       {"", "bob", "db_owner"},
                                       {"shop", "ann", "db_owner", "extra"}});
  ASSERT_EQ(roles.size(), 2);
  EXPECT_EQ(roles[0].database, "shop");
  EXPECT_EQ(roles[0].loginName, "bob");
  EXPECT_EQ(roles[0].role, "db_datareader");
  EXPECT_EQ(roles[1].loginName, "ann");

  const QList<ObjectPermissionObject> permissions =
      wire_listing::readObjectPermissions({{"shop", "bob", "orders", "SELECT", "GRANT"},
                                           {"shop", "bob", "orders", "SELECT"},
                                           {"shop", "bob", "", "SELECT", "GRANT"},
                                           {"shop", "ann", "items", "INSERT", "DENY", "extra"}});
  ASSERT_EQ(permissions.size(), 2);
  EXPECT_EQ(permissions[0].database, "shop");
  EXPECT_EQ(permissions[0].loginName, "bob");
  EXPECT_EQ(permissions[0].objectName, "orders");
  EXPECT_EQ(permissions[0].permission, "SELECT");
  EXPECT_EQ(permissions[0].state, "GRANT");
  EXPECT_EQ(permissions[1].state, "DENY");
}

}  // namespace
}  // namespace marlix::app
