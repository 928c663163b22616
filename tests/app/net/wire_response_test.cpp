// Reading reply bodies: what counts as a reply, and which members of the
// wrong shape read as absent.
#include "app/net/wire_response.h"

#include <gtest/gtest.h>

#include <optional>

namespace marlix::app {
namespace {

// Anything but one complete JSON object fails with the same text: an empty body, a top-level
// array, string, number or null, a cut object, or trailing data after the object.
TEST(WireResponseParse, BodiesThatAreNoReplyAreMalformed) {
  for (const char* body :
       {"", "[]", "\"text\"", "42", "null", "{", "{\"a\":1} trailing", "\xff\xfe"}) {
    SCOPED_TRACE(body);
    auto r = WireResponse::parse(QByteArray(body));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), QStringLiteral("Malformed response: expected JSON object"));
  }
}

// A rows member of any other shape, null included, gets its own error, unlike the members below,
// which read as absent.
TEST(WireResponseParse, RowsOfAnotherShapeAreMalformed) {
  for (const char* body : {R"({"rows":{"a":["b"]}})", R"({"rows":[["a"],"b"]})",
                           R"({"rows":"1 row"})", R"({"rows":3})", R"({"rows":null})",
                           R"({"columns":["a"],"rows":true,"rows_affected":0})"}) {
    SCOPED_TRACE(body);
    auto r = WireResponse::parse(QByteArray(body));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), QStringLiteral("Malformed response: rows is not a list of rows"));
  }
}

TEST(WireResponseParse, MembersOfTheWrongShapeReadAsAbsent) {
  struct Case {
    const char* body;
    WireResponse expected;
  };
  // Columns must be a list of strings or they read empty. Cells turn booleans into true or false,
  // null into empty text, and arrays or objects into compact JSON. Numbers keep integer digits
  // exactly, even at the qint64 limits.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"columns":["a","b"],"rows":[["1","2"]],"rows_affected":0})",
       {{"a", "b"}, {{"1", "2"}}, 0, {}}},
      {R"({"columns":"a"})", {}},
      {R"({"columns":["a",null]})", {}},
      {R"({"rows":[[]]})", {{}, {{}}, 0, {}}},
      {R"({"rows":[[true,false,null,[1,"x"],{"k":2}]]})",
       {{}, {{"true", "false", "", R"([1,"x"])", R"({"k":2})"}}, 0, {}}},
      {R"({"rows":[[0,-0.5,1e300,9223372036854775807,-9223372036854775808]]})",
       {{}, {{"0", "-0.5", "1e+300", "9223372036854775807", "-9223372036854775808"}}, 0, {}}},
      {R"({"rows_affected":7})", {{}, {}, 7, {}}},
      {R"({"rows_affected":9007199254740993})", {{}, {}, 9007199254740993, {}}},
      {R"({"rows_affected":3.0})", {{}, {}, 3, {}}},
      {R"({"rows_affected":3.5})", {}},
      {R"({"rows_affected":1e30})", {}},
      {R"({"rows_affected":"3"})", {}},
      {R"({"error":"boom","columns":["a"],"rows":[["1"]]})",
       {{"a"}, {{"1"}}, 0, QStringLiteral("boom")}},
      {R"({"error":""})", {{}, {}, 0, QString()}},
      {R"({"error":42})", {}},
      {R"({"error":null,"extra":{"ignored":true}})", {}},
      {R"({"error":"gone","nothing_ran":true})", {{}, {}, 0, QStringLiteral("gone"), true}},
      {R"({"error":"gone","nothing_ran":false})", {{}, {}, 0, QStringLiteral("gone")}},
      {R"({"error":"gone","nothing_ran":"true"})", {{}, {}, 0, QStringLiteral("gone")}},
      {R"({"error":"gone","nothing_ran":1})", {{}, {}, 0, QStringLiteral("gone")}},
  };
  // Each member is compared on its own, so a failure names the one that differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = WireResponse::parse(QByteArray(c.body));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->columns, c.expected.columns);
    EXPECT_EQ(r->rows, c.expected.rows);
    EXPECT_EQ(r->rowsAffected, c.expected.rowsAffected);
    EXPECT_EQ(r->error, c.expected.error);
    EXPECT_EQ(r->nothingRan, c.expected.nothingRan);
  }
}

// Parsing is strict JSON, except that lone surrogate escapes become U+FFFD. Invalid UTF-8, raw
// control characters, bad escapes or numbers, trailing commas, cut input and a second object all
// fail with the top-level malformed text.
TEST(WireResponseParse, TextsAndHostileBodies) {
  struct Case {
    const char* name;
    QByteArray body;
    std::optional<QStringList> cells;  // of the one row; none: malformed
  };
  // 100,000 nested brackets are accepted inside a member nobody reads but rejected inside a cell.
  const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
  const Case cases[] = {
      {"escapes", R"({"rows":[["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u65e5"]]})",
       QStringList{"a\"b\\c/d\b\f\n\r\t", QString::fromUtf8("\u00e9\u65e5")}},
      {"a surrogate pair and lone halves", R"({"rows":[["\ud83d\ude00", "\ud83d", "x\ude00y"]]})",
       QStringList{QString::fromUtf8("\U0001F600"), QString(QChar(0xFFFD)),
                   QStringLiteral("x") + QChar(0xFFFD) + QStringLiteral("y")}},
      {"UTF-8 as is",
       QByteArray("{\"rows\":[[\"Gr\xc3\xbc\xc3\x9f"
                  "e \xf0\x9f\x98\x80\"]]}"),
       QStringList{QString::fromUtf8("Gr\u00fc\u00dfe \U0001F600")}},
      {"white space everywhere", " \n{ \"rows\" : [ [ \"a\" , 1 ] ] } \t", QStringList{"a", "1"}},
      {"deep nesting in a member nobody reads", "{\"x\":" + deep + ",\"rows\":[[\"ok\"]]}",
       QStringList{"ok"}},
      {"invalid UTF-8 in a cell", QByteArray("{\"rows\":[[\"\xff\"]]}"), std::nullopt},
      {"an overlong form", QByteArray("{\"rows\":[[\"\xc0\xaf\"]]}"), std::nullopt},
      {"an encoded surrogate", QByteArray("{\"rows\":[[\"\xed\xa0\x80\"]]}"), std::nullopt},
      {"a raw control character", QByteArray("{\"rows\":[[\"a\x01\"]]}"), std::nullopt},
      {"an unknown escape", R"({"rows":[["\q"]]})", std::nullopt},
      {"a short \\u escape", R"({"rows":[["\u12"]]})", std::nullopt},
      {"a leading zero", R"({"rows":[[01]]})", std::nullopt},
      {"a bare minus", R"({"rows":[[-]]})", std::nullopt},
      {"NaN", R"({"rows":[[NaN]]})", std::nullopt},
      {"a trailing comma", R"({"rows":[["a",]]})", std::nullopt},
      {"an unclosed row", R"({"rows":[["a"})", std::nullopt},
      {"a cut string", R"({"rows":[["abc)", std::nullopt},
      {"two objects", R"({"rows":[]}{})", std::nullopt},
      {"a member without a value", R"({"rows":})", std::nullopt},
      {"deep nesting in a cell", "{\"rows\":[[" + deep + "]]}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = WireResponse::parse(c.body);
    if (!c.cells) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), QStringLiteral("Malformed response: expected JSON object"));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text().toStdString();
    ASSERT_EQ(r->rows.size(), 1);
    EXPECT_EQ(r->rows.at(0), *c.cells);
  }
}

// Out-of-range rows or cells read as empty text rather than failing, and an empty row reads as an
// empty list.
TEST(ResultRows, CellsReadAsTheyWereWrittenAndHugeOnesShowTheirHead) {
  // 3000 characters of 2 UTF-8 bytes each make 6000 bytes, far over the 4095-byte head limit.
  const QString wide = QString::fromUtf8("\u00e9").repeated(3000);  // 2 bytes each
  ResultRows rows{{"a", "", QString::fromUtf8("\U0001F600")}, {}, {wide}};
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows.cellCount(0), 3);
  EXPECT_EQ(rows.cellCount(1), 0);
  EXPECT_EQ(rows.cell(0, 2), QString::fromUtf8("\U0001F600"));
  EXPECT_EQ(rows.cell(0, 3), QString());
  EXPECT_EQ(rows.cell(5, 0), QString());
  EXPECT_EQ(rows.at(1), QStringList());
  EXPECT_EQ(rows.cell(2, 0), wide);
  // Cut at a character, never inside one: 4095 bytes hold 2047 of them.
  EXPECT_EQ(rows.cellHead(2, 0, 4095), wide.left(2047) + QChar(0x2026));
  // A cell within the limit comes back whole, with no ellipsis.
  EXPECT_EQ(rows.cellHead(0, 0, 4095), QStringLiteral("a"));
  // Iteration yields each row as a string list, so rebuilding from them gives an equal value.
  QList<QStringList> back;
  for (const QStringList& row : rows) back.append(row);
  EXPECT_EQ(ResultRows(back), rows);
  // Equality compares cells, so changing only the last cell of the first row makes them differ.
  EXPECT_FALSE(rows == ResultRows({{"a", "", ""}, {}, {wide}}));
}

}  // namespace
}  // namespace marlix::app
