#include "app/state/tab_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace marlix::app {

QByteArray TabRecord::encodeList(const QList<TabRecord>& records) {
  QJsonArray array;
  for (const TabRecord& r : records) {
    QJsonObject o;
    o.insert(QStringLiteral("title"), r.title);
    o.insert(QStringLiteral("sql"), r.sql);
    o.insert(QStringLiteral("selectedDatabase"), r.selectedDatabase);
    array.append(o);
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<TabRecord>> TabRecord::decodeList(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QList<TabRecord> records;
  for (const QJsonValue& v : doc.array()) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue title = o.value(QLatin1String("title"));
    const QJsonValue sql = o.value(QLatin1String("sql"));
    const QJsonValue database = o.value(QLatin1String("selectedDatabase"));
    if (!title.isString() || !sql.isString()) return std::nullopt;
    if (!database.isUndefined() && !database.isString()) return std::nullopt;
    records.append({title.toString(), sql.toString(), database.toString()});
  }
  return records;
}

}  // namespace marlix::app
