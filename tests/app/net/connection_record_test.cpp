// ConnectionRecord: six members, all required, read back by Python's json.
#include "app/net/connection_record.h"
#include "tests/app/harness/python_runner.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace marlix::app {
namespace {

// The name contains a non-ASCII character, and the port is not the default, so both must survive
// the round trip unchanged.
ConnectionRecord sample() {
  return ConnectionRecord{
      QUuid::fromString(QStringLiteral("{5f0c2b1e-8a4d-4c3b-9e2f-a1b2c3d4e5f6}")),
      QStringLiteral("Prod \u00e9"),
      QStringLiteral("db.example.net"),
      1533,
      QStringLiteral("sa"),
      QStringLiteral("sales")};
}

TEST(ConnectionRecordTest, RoundTripsThroughJsonAndPython) {
  const ConnectionRecord r = sample();
  const QJsonObject o = r.toJson();
  // QJsonObject keeps its keys sorted, so this checks that exactly the six members are present and
  // nothing else.
  EXPECT_EQ(o.keys(), (QStringList{"defaultDatabase", "host", "id", "name", "port", "username"}));
  // The id is written in upper case, without the braces that QUuid::fromString accepted.
  EXPECT_EQ(o.value("id").toString(), QStringLiteral("5F0C2B1E-8A4D-4C3B-9E2F-A1B2C3D4E5F6"));
  auto back = ConnectionRecord::fromJson(o);
  ASSERT_TRUE(back.ok()) << back.error().toStdString();
  EXPECT_EQ(*back, r);

  // Python reads it, checks the types, adds a member of its own and writes
  // it back in its own style; the extra member is ignored.
  auto run = testing::runPython(QStringLiteral(R"PY(
import json, sys, uuid
doc = json.load(sys.stdin)
assert sorted(doc) == ["defaultDatabase", "host", "id", "name", "port", "username"], doc
assert type(doc["port"]) is int
assert str(uuid.UUID(doc["id"])).upper() == doc["id"]
doc["color"] = "blue"
print(json.dumps(doc, ensure_ascii=True, indent=1))
)PY"),
                                {}, QJsonDocument(o).toJson());
  // The object goes to Python on stdin. The script asserts the member set, an integer port and an
  // id that stays the same after uuid upper-casing.
  ASSERT_TRUE(run.ok()) << run.err.toStdString();
  auto fromPython = ConnectionRecord::fromJson(QJsonDocument::fromJson(run.out).object());
  ASSERT_TRUE(fromPython.ok()) << fromPython.error().toStdString();
  EXPECT_EQ(*fromPython, r);
}

TEST(ConnectionRecordTest, EveryMemberIsRequiredAndTyped) {
  const QJsonObject good = sample().toJson();
  // Each missing member on its own is enough to fail, and the error must name that member.
  for (const char* key : {"id", "name", "host", "port", "username", "defaultDatabase"}) {
    QJsonObject o = good;
    o.remove(QLatin1String(key));
    auto r = ConnectionRecord::fromJson(o);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_TRUE(r.error().contains(QLatin1String(key))) << r.error().toStdString();
  }
  // The braced id is rejected here even though QUuid parses it. A string port, a fractional port,
  // a numeric name and a null database are also rejected.
  const std::pair<const char*, QJsonValue> wrong[] = {
      {"id", QStringLiteral("not-a-uuid")},
      {"id", QStringLiteral("{5f0c2b1e-8a4d-4c3b-9e2f-a1b2c3d4e5f6}")},
      {"port", QStringLiteral("1433")},
      {"port", 1433.5},
      {"name", 7},
      {"defaultDatabase", QJsonValue::Null},
  };
  for (const auto& [key, value] : wrong) {
    QJsonObject o = good;
    o.insert(QLatin1String(key), value);
    EXPECT_FALSE(ConnectionRecord::fromJson(o).ok()) << key;
  }
  // A lower-case id without braces is accepted and gives the same QUuid as the upper-case form.
  QJsonObject lower = good;
  lower.insert("id", QStringLiteral("5f0c2b1e-8a4d-4c3b-9e2f-a1b2c3d4e5f6"));
  auto r = ConnectionRecord::fromJson(lower);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id, sample().id);
}

}  // namespace
}  // namespace marlix::app
