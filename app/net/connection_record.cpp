/*
 * Converts a ConnectionRecord to and from a JSON object. toJson writes the six members, and the id
 * goes through uuidText so that fromJson's parseUuidText can read it back. fromJson reads the
 * members in a fixed order: the string members go through the text helper, and the port has its
 * own check. It returns at the first failure, so a partly filled record never escapes.
 */
#include "app/net/connection_record.h"

#include "app/core/uuid_text.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace marlix::app {

namespace {

// Tells apart a member that is absent from one that is present but is not a string, and names the
// key in either message.
Result<QString> text(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  // Undefined means the key is absent. A JSON null is present, so it falls through to the string
  // check.
  if (v.isUndefined())
    return err(QStringLiteral("connection record: missing \"%1\"").arg(QLatin1String(key)));
  if (!v.isString())
    return err(
        QStringLiteral("connection record: \"%1\" must be a string").arg(QLatin1String(key)));
  return v.toString();
}

}  // namespace

QJsonObject ConnectionRecord::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("id"), uuidText(id));
  o.insert(QStringLiteral("name"), name);
  o.insert(QStringLiteral("host"), host);
  o.insert(QStringLiteral("port"), port);
  o.insert(QStringLiteral("username"), username);
  o.insert(QStringLiteral("defaultDatabase"), defaultDatabase);
  return o;
}

Result<ConnectionRecord> ConnectionRecord::fromJson(const QJsonObject& o) {
  ConnectionRecord r;
  auto id = text(o, "id");
  if (!id) return err(id.error());
  const std::optional<QUuid> parsed = parseUuidText(*id);
  if (!parsed) return err(QStringLiteral("connection record: \"id\" is not a UUID"));
  r.id = *parsed;

  auto name = text(o, "name");
  if (!name) return err(name.error());
  r.name = *name;
  auto host = text(o, "host");
  if (!host) return err(host.error());
  r.host = *host;

  const QJsonValue port = o.value(QLatin1String("port"));
  if (port.isUndefined()) return err(QStringLiteral("connection record: missing \"port\""));
  // A value that is not a number reads as NaN, and floor(NaN) != NaN, so it also fails the integer
  // test below.
  const double p = port.toDouble(std::nan(""));
  // For example, 5432.0 passes, 5432.5 fails because floor gives 5432, and 3e9 fails because it is
  // above int's maximum. Any int passes, negatives included.
  if (!port.isDouble() || std::floor(p) != p || p < std::numeric_limits<int>::min() ||
      p > std::numeric_limits<int>::max())
    return err(QStringLiteral("connection record: \"port\" must be an integer"));
  // The cast is exact, because p is already a whole number within int's range.
  r.port = static_cast<int>(p);

  auto username = text(o, "username");
  if (!username) return err(username.error());
  r.username = *username;
  auto database = text(o, "defaultDatabase");
  if (!database) return err(database.error());
  r.defaultDatabase = *database;
  return r;
}

}  // namespace marlix::app
