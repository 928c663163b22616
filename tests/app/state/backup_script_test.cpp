// The backup script's text: the shop example byte for byte through a peer,
// the CREATE TABLE forms, the comment-safe database name and every value
// kind as a literal of its column's type; the restore's line scanner.
#include "app/state/backup_script.h"
#include "app/state/restore_script.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/net/listing_peer.h"
#include "tests/app/state/state_fixture.h"
#include "tests/common/file_size_limit.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace marlix::app {
namespace {

using testing::ListingPeer;
using testing::runUntil;

// Checks the backup script text and the restore script helpers. The golden test drives AppState
// against a scripted peer that answers the health, database, table, column and row queries. It
// captures the save dialog's request, answers it, then compares the written file exactly. It also
// covers a database with no tables, a cancelled dialog and a write cut short by a file size limit.
// The other tests call the static BackupScript and RestoreScript functions directly: table
// definitions, header lines, value literals, insert lines, line splitting and filtering, the
// restore head and strict UTF-8 decoding.
ColumnObject column(const QString& name, const QString& type, bool nullable, bool key) {
  ColumnObject c;
  c.name = name;
  c.dataType = type;
  c.isNullable = nullable;
  c.isPrimaryKey = key;
  return c;
}

TableObject table(const QString& name, QList<ColumnObject> columns) {
  TableObject t;
  t.name = name;
  t.columns = std::move(columns);
  return t;
}

class BackupGoldenTest : public testing::StateFixture {};

TEST_F(BackupGoldenTest, ShopExampleByteForByte) {
  // The peer matches whole statement texts only, so any change to the generated queries falls
  // through to the empty reply. A column row is name, type, nullable, primary key, so "NO" and
  // "YES" give NOT NULL PRIMARY KEY. The row query selects each column and then one IS NULL flag
  // per column. Row 3 has the name flag "true", so its empty cell is written as NULL rather than
  // ''.
  ListingPeer peer([](const QString& sql) -> QJsonObject {
    if (sql == ".health") return ListingPeer::rows({{"ok"}});
    if (sql == ".databases") return ListingPeer::rows({{"shop"}});
    if (sql == ".tables shop") return ListingPeer::rows({{"items"}});
    if (sql == ".columns shop items")
      return ListingPeer::rows({{"id", "Int", "NO", "YES"}, {"name", "Text", "YES", "NO"}});
    if (sql == "USE [shop];\nSELECT [id], [name], ([id] IS NULL), ([name] IS NULL) FROM [items]")
      return ListingPeer::rows({{"1", "Tea", "false", "false"},
                                {"2", "O'Neil", "false", "false"},
                                {"3", "", "false", "true"}});
    return ListingPeer::rows({});
  });
  ASSERT_TRUE(peer.listen());
  AppState& s = make();
  auto c = ConnectionPtr::create(QUuid::createUuid(), "p", "127.0.0.1", peer.port() - 1, "sa", "pw",
                                 "", "");
  bool done = false;
  c->connect([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_TRUE(c->isConnected());
  // The expected Created line comes from this clock with the 250 ms dropped, so the clock must be
  // set before the backup starts.
  clock_.set(QDateTime(QDate(2025, 3, 1), QTime(9, 15, 0, 250), Qt::UTC));

  // Nothing is written until the save dialog is answered. The running status appears only after
  // the answer.
  s.backupDatabaseSQL("shop", c);
  ASSERT_EQ(fileDialogs_.requests().size(), 1);
  const FileRequest& request = fileDialogs_.requests()[0].request;
  EXPECT_TRUE(fileDialogs_.requests()[0].save);
  EXPECT_EQ(request.title, "Back Up shop");
  EXPECT_EQ(request.suggestedName, "shop-backup.sql");
  EXPECT_EQ(request.suffixes, QStringList{"sql"});
  const QString path = dir_.filePath("out.sql");
  fileDialogs_.answer(path);
  EXPECT_EQ(s.statusMessage(), "Backing up shop...");
  // Only the change away from the running text is awaited; the next line checks which final text
  // it was.
  ASSERT_TRUE(runUntil([&] { return s.statusMessage() != "Backing up shop..."; }));
  EXPECT_EQ(s.statusMessage(), "Backed up shop");
  EXPECT_FALSE(s.statusIsError());

  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), R"(-- MarlixSQL development database export
-- Format: marlixsql-sql-backup-v1
-- Database: shop
-- Created: 2025-03-01T09:15:00Z
-- This backup contains table definitions and row INSERT statements.

CREATE DATABASE [shop];
USE [shop];

DROP TABLE IF EXISTS [items];
CREATE TABLE [items] (
    [id] Int NOT NULL PRIMARY KEY,
    [name] Text
);
INSERT INTO [items] ([id], [name]) VALUES (1, 'Tea');
INSERT INTO [items] ([id], [name]) VALUES (2, 'O''Neil');
INSERT INTO [items] ([id], [name]) VALUES (3, NULL);
)");
  // Python decodes the file strictly as UTF-8 and checks that it ends with exactly one newline
  // after the last statement, with no trailing blank line.
  auto run = testing::runPython(QStringLiteral(R"PY(
import sys
text = open(sys.argv[1], "rb").read().decode("utf-8", "strict")
assert text.endswith(";\n") and not text.endswith("\n\n"), repr(text[-5:])
)PY"),
                                {path});
  EXPECT_TRUE(run.ok()) << run.err.toStdString();

  // A database the profile does not list: the head only. Cancel: nothing.
  s.backupDatabaseSQL("none", c);
  fileDialogs_.answer(dir_.filePath("none.sql"));
  ASSERT_TRUE(runUntil([&] { return s.statusMessage() == "Backed up none"; }));
  QFile none(dir_.filePath("none.sql"));
  ASSERT_TRUE(none.open(QIODevice::ReadOnly));
  // The script for an unlisted database stops right after the header's CREATE DATABASE and USE
  // lines, with no table sections.
  EXPECT_TRUE(none.readAll().endsWith("\nCREATE DATABASE [none];\nUSE [none];\n"));
  s.setStatusMessage("idle");
  s.backupDatabaseSQL("shop", c);
  // Answering with no path cancels. The status set just before stays, which shows no running text
  // was ever set.
  fileDialogs_.answer(std::nullopt);
  EXPECT_EQ(s.statusMessage(), "idle");

  // A full disk (here a file size limit) cuts the script short: the platform's
  // reason is shown and the older backup stays whole.
  const QByteArray older("-- an older backup\n");
  {
    // The file is pre-seeded so the check can show that a failed backup leaves the earlier file as
    // it was.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(older), older.size());
  }
  {
    // The header alone is longer than 128 bytes, so the write fails. The limit is lifted when this
    // block ends, before the file is read back.
    test_util::FileSizeLimit limit(128);
    s.backupDatabaseSQL("shop", c);
    fileDialogs_.answer(path);
    ASSERT_TRUE(runUntil([&] { return s.statusMessage() != "Backing up shop..."; }));
  }
  EXPECT_EQ(s.statusMessage(),
            QStringLiteral("Backup failed: ") + QString::fromLocal8Bit(std::strerror(EFBIG)));
  EXPECT_TRUE(s.statusIsError());  // never in the colour of a success
  QFile kept(path);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), older);
  // Hidden files are included, so this shows no temporary or partial file starting with out.sql is
  // left beside the kept one.
  EXPECT_EQ(QDir(dir_.path()).entryList({QStringLiteral("out.sql*")}, QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("out.sql")});
}

// The table name "t]x" shows a closing bracket doubled inside the brackets. A nullable column gets
// no suffix and a non-nullable one gets NOT NULL. One key column is marked inline; two key columns
// give a table-level PRIMARY KEY list instead.
TEST(BackupScriptTest, CreateTableForms) {
  auto sql = [](QList<ColumnObject> columns) {
    return BackupScript::createTableSQL(table("t]x", columns));
  };
  EXPECT_EQ(*sql({column("a", "INT", true, false), column("b c", "TEXT", false, false)}),
            "CREATE TABLE [t]]x] (\n    [a] INT,\n    [b c] TEXT NOT NULL\n);");
  EXPECT_EQ(*sql({column("a", "INT", false, true), column("b", "TEXT", true, false)}),
            "CREATE TABLE [t]]x] (\n    [a] INT NOT NULL PRIMARY KEY,\n    [b] TEXT\n);");
  EXPECT_EQ(*sql({column("a", "INT", false, true), column("b]", "INT", false, true)}),
            "CREATE TABLE [t]]x] (\n    [a] INT NOT NULL,\n    [b]]] INT NOT NULL,\n    PRIMARY "
            "KEY ([a], [b]]])\n);");
  // The unlimited length as MAX, also where a server lists it as 0.
  EXPECT_EQ(
      *sql({column("a", "VARCHAR(MAX)", true, false), column("b", "nvarchar(0)", true, false),
            column("c", "VARBINARY( 0 )", true, false), column("d", "VARCHAR(10)", true, false),
            column("e", "DATETIME2(0)", true, false)}),
      "CREATE TABLE [t]]x] (\n    [a] VARCHAR(MAX),\n    [b] nvarchar(MAX),\n    [c] "
      "VARBINARY(MAX),\n    [d] VARCHAR(10),\n    [e] DATETIME2(0)\n);");
  // An empty column list is an error whose text names the table.
  auto none = sql({});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().contains("t]x"));
  // A column listing error recorded on the table is carried into the createTableSQL error.
  TableObject unlisted = table("u", {});
  unlisted.columnsError = "denied";
  ASSERT_FALSE(BackupScript::createTableSQL(unlisted).ok());
  EXPECT_TRUE(BackupScript::createTableSQL(unlisted).error().contains("denied"));
}

TEST(BackupScriptTest, DatabaseNameStaysInItsComment) {
  // CR, LF, U+2028, U+0085, tab and U+0001 are each written as a backslash-u escape with four
  // uppercase hex digits. This keeps the Database comment on one line.
  const QString name = QStringLiteral("a\rb\nc\u2028d\u0085e\tf\u0001g");
  const QStringList head =
      BackupScript::headerLines(name, QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(head[2], "-- Database: a\\u000Db\\u000Ac\\u2028d\\u0085e\\u0009f\\u0001g");
  // splitLines also breaks at these separators, so an unescaped name would split into extra lines.
  // Equal counts show it did not.
  EXPECT_EQ(RestoreScript::splitLines(head.join('\n')).size(), head.size());
  // Only the comment is escaped; the CREATE DATABASE line keeps the raw name inside brackets.
  EXPECT_EQ(head[6], QStringLiteral("CREATE DATABASE [") + name + "];");
}

TEST(BackupScriptTest, ValuesAreLiteralsOfTheirColumnType) {
  struct Case {
    const char* type;
    QString cell;
    bool isNull;
    const char* literal;
  };
  // Text, date and uniqueidentifier cells are always quoted, with ' doubled, and the null flag
  // wins over any cell text. Integers are written bare only when the text is a plain integer: "
  // 42" and "" are quoted. 9007199254740993 is one above 2^53, which a double cannot hold, so it
  // must pass through as text. The BIGINT minimum becomes an expression. FLOAT always gets a
  // fractional part, even for 1e21 and hex, and NaN and infinities become casts. NUMERIC keeps
  // every digit. Booleans map true and false in any case, while BIT "1" and other words stay as
  // given or quoted.
  const Case cases[] = {
      {"NVARCHAR(20)", "007", false, "'007'"},
      {"TEXT", "true", false, "'true'"},
      {"TEXT", "", false, "''"},
      {"TEXT", "", true, "NULL"},
      {"TEXT", "NULL", false, "'NULL'"},
      {"TEXT", "1e5", false, "'1e5'"},
      {"TEXT", "O'Neil", false, "'O''Neil'"},
      {"DATE", "2025-01-01", false, "'2025-01-01'"},
      {"UNIQUEIDENTIFIER", "42", false, "'42'"},
      {"INT", "42", false, "42"},
      {"BIGINT", "9007199254740993", false, "9007199254740993"},
      {"BIGINT", "9223372036854775807", false, "9223372036854775807"},
      {"BIGINT", "-9223372036854775808", false, "(-9223372036854775807 - 1)"},
      {"INT", " 42", false, "' 42'"},
      {"INT", "", false, "''"},
      {"FLOAT", "0.1", false, "0.1"},
      {"FLOAT", "3", false, "3.0"},
      {"FLOAT", "-0", false, "-0.0"},
      {"FLOAT", "1000000000000000000000", false, "1000000000000000000000.0"},
      {"FLOAT", "1e21", false, "1000000000000000000000.0"},
      {"FLOAT", "0x1F", false, "31.0"},
      {"DOUBLE", "NaN", false, "CAST('NaN' AS FLOAT)"},
      {"FLOAT", "inf", false, "CAST('inf' AS FLOAT)"},
      {"FLOAT", "-inf", false, "CAST('-inf' AS FLOAT)"},
      {"NUMERIC(38,10)", "123456789012345678901234567.1234567891", false,
       "123456789012345678901234567.1234567891"},
      {"MONEY", "abc", false, "'abc'"},
      {"BOOLEAN", "true", false, "TRUE"},
      {"BIT", "False", false, "FALSE"},
      {"BIT", "1", false, "1"},
      {"BOOLEAN", "yes", false, "'yes'"},
  };
  for (const Case& c : cases) {
    auto literal = BackupScript::valueLiteral(c.cell, c.isNull, c.type);
    ASSERT_TRUE(literal.ok()) << c.type << " " << c.cell.toStdString();
    EXPECT_EQ(*literal, c.literal) << c.type << " " << c.cell.toStdString();
  }
  // A non-null binary cell cannot be written as a literal and is refused; a null one is still
  // NULL.
  EXPECT_FALSE(BackupScript::valueLiteral("<2 bytes>", false, "VARBINARY(10)").ok());
  EXPECT_EQ(*BackupScript::valueLiteral("", true, "VARBINARY(10)"), "NULL");
  // Each row lists the cell values and then one null flag per column, as in the peer's row query.
  // The failure names both the table and the column.
  auto lines = BackupScript::insertLines(
      table("b", {column("k", "INT", true, false), column("bin", "BINARY(2)", true, false)}),
      {{"1", "<2 bytes>", "false", "false"}});
  ASSERT_FALSE(lines.ok());
  EXPECT_TRUE(lines.error().contains("table b, column bin")) << lines.error().toStdString();
}

TEST(RestoreScriptTest, SplitsAndFiltersLikeTheServerReads) {
  struct Case {
    const char* name;
    QString file;
    QString kept;  // the filtered lines joined with LF
  };
  // USE, CREATE DATABASE and DROP TABLE statements are dropped in any case and after leading
  // spaces, but only up to their ending semicolon; the rest of the line stays. "DROP TABLEx;" and
  // a bare USE are kept. CR and LF each break a line, so CRLF gives an empty line. Breaks inside
  // quotes, brackets, double quotes, backticks and block comments do not split. A line comment
  // ends at U+2028 or U+2029, which becomes a line break. Dropped lines vanish while empty lines
  // stay.
  const Case cases[] = {
      {"hand-written lines",
       "   use other;\ndrop table x;\nDROP TABLEx;\nUSE\nCREATE DATABASE [d];\nSELECT 1;",
       "DROP TABLEx;\nUSE\nSELECT 1;"},
      {"CR only", "SELECT 1;\rUSE x;\rSELECT 2;", "SELECT 1;\nSELECT 2;"},
      {"CRLF gives empty lines", "SELECT 1;\r\nSELECT 2;", "SELECT 1;\n\nSELECT 2;"},
      {"the statement after USE stays", "USE x; INSERT INTO t VALUES (1);",
       " INSERT INTO t VALUES (1);"},
      {"literal lines stay", "INSERT INTO t VALUES ('a\nUSE x;\r\nDROP TABLE y;');\nUSE z;",
       "INSERT INTO t VALUES ('a\nUSE x;\r\nDROP TABLE y;');"},
      {"a semicolon inside a literal does not end the statement", "USE [a;b]; SELECT 1;\nUSE 'x;y'",
       " SELECT 1;"},
      {"names and comments",
       "SELECT [x\nUSE y] FROM \"q\nUSE\" /* \nUSE z;\n */ -- c\u2028USE w;\nSELECT `b\nDROP TABLE "
       "c`",
       "SELECT [x\nUSE y] FROM \"q\nUSE\" /* \nUSE z;\n */ -- c\nSELECT `b\nDROP TABLE c`"},
      {"an unterminated literal keeps the rest", "SELECT 'open\nUSE x;\nDROP TABLE y;",
       "SELECT 'open\nUSE x;\nDROP TABLE y;"},
      {"doubled quotes stay inside", "SELECT 'it''s\nUSE x;' ;\nUSE y;",
       "SELECT 'it''s\nUSE x;' ;"},
      {"a line comment ends at U+2029", "-- note\u2029USE x;\nSELECT 1", "-- note\nSELECT 1"},
  };
  for (const Case& c : cases) {
    QStringList kept;
    for (const QString& line : RestoreScript::splitLines(c.file))
      if (auto f = RestoreScript::filterLine(line)) kept << *f;
    EXPECT_EQ(kept.join('\n'), c.kept) << c.name;
  }
}

TEST(RestoreScriptTest, HeadForTheTarget) {
  DatabaseObject listed;
  listed.name = "shop";
  listed.tables = {table("a", {}), table("b]", {}), table("c", {})};
  const QString backup =
      "-- header\nCREATE DATABASE [orig];\nUSE [orig];\n\nDROP TABLE IF EXISTS [a];\nCREATE TABLE "
      "[a] (\n    [x] INT\n);\n";
  // "shop_copy" is not listed, so it gets CREATE DATABASE and USE. The backup's own CREATE
  // DATABASE, USE and DROP lines are removed, and its blank line is kept.
  EXPECT_EQ(RestoreScript::buildRestoreSQL(backup, "shop_copy", {listed}, true),
            "-- MarlixSQL restore generated by the desktop app\nCREATE DATABASE [shop_copy];\nUSE "
            "[shop_copy];\n\n"
            "-- header\n\nCREATE TABLE [a] (\n    [x] INT\n);\n");
  // For the listed target with the last argument true, each listed table is dropped, in reverse
  // order and with brackets doubled, before the script.
  EXPECT_EQ(RestoreScript::buildRestoreSQL("SELECT 1", "shop", {listed}, true),
            "-- MarlixSQL restore generated by the desktop app\nUSE [shop];\n\n"
            "DROP TABLE IF EXISTS [c];\nDROP TABLE IF EXISTS [b]]];\nDROP TABLE IF EXISTS "
            "[a];\n\nSELECT 1");
  EXPECT_EQ(RestoreScript::buildRestoreSQL("SELECT 1", "shop", {listed}, false),
            "-- MarlixSQL restore generated by the desktop app\nUSE [shop];\n\nSELECT 1");
  // "SHOP" is not matched to the listed "shop", so it still gets a CREATE DATABASE.
  EXPECT_TRUE(RestoreScript::buildRestoreSQL("", "SHOP", {listed}, true)
                  .contains("CREATE DATABASE [SHOP];"));
}

TEST(RestoreScriptTest, StrictUtf8) {
  // A lone Latin-1 byte and an encoded surrogate are both errors, not replacement characters.
  EXPECT_EQ(*RestoreScript::decodeUtf8("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
  EXPECT_FALSE(RestoreScript::decodeUtf8("caf\xe9").ok());
  EXPECT_FALSE(RestoreScript::decodeUtf8("\xed\xa0\x80").ok());  // an encoded surrogate
}

}  // namespace
}  // namespace marlix::app
