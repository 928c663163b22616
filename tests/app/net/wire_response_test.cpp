// Reading reply bodies: what counts as a reply, and which members of the
// wrong shape read as absent.
#include "app/net/wire_response.h"

#include <gtest/gtest.h>

namespace marlix::app {
namespace {

TEST(WireResponseParse, BodiesThatAreNoReplyAreMalformed) {
  for (const char* body :
       {"", "[]", "\"text\"", "42", "null", "{", "{\"a\":1} trailing", "\xff\xfe"}) {
    SCOPED_TRACE(body);
    auto r = WireResponse::parse(QByteArray(body));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), QStringLiteral("Malformed response: expected JSON object"));
  }
}

TEST(WireResponseParse, MembersOfTheWrongShapeReadAsAbsent) {
  struct Case {
    const char* body;
    WireResponse expected;
  };
  const Case cases[] = {
      {R"({})", {}},
      {R"({"columns":["a","b"],"rows":[["1","2"]],"rows_affected":0})",
       {{"a", "b"}, {{"1", "2"}}, 0, {}}},
      {R"({"columns":"a"})", {}},
      {R"({"columns":["a",null]})", {}},
      {R"({"rows":[["a"],"b"]})", {}},
      {R"({"rows":{"a":["b"]}})", {}},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = WireResponse::parse(QByteArray(c.body));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->columns, c.expected.columns);
    EXPECT_EQ(r->rows, c.expected.rows);
    EXPECT_EQ(r->rowsAffected, c.expected.rowsAffected);
    EXPECT_EQ(r->error, c.expected.error);
  }
}

}  // namespace
}  // namespace marlix::app
