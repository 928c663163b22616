#include "app/state/tab_record.h"

#include "app/core/json_problem.h"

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

TabRecord::Contents TabRecord::decodeList(const QByteArray& data) {
  Contents out;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError) {
    out.unreadable.append(QStringLiteral("not valid JSON: ") + jsonProblem(error, data));
    return out;
  }
  if (!doc.isArray()) {
    out.unreadable.append(QStringLiteral("not a list of tabs"));
    return out;
  }
  const QJsonArray array = doc.array();
  for (qsizetype i = 0; i < array.size(); ++i) {
    const QJsonObject o = array.at(i).toObject();
    const QJsonValue title = o.value(QLatin1String("title"));
    const QJsonValue sql = o.value(QLatin1String("sql"));
    const QJsonValue database = o.value(QLatin1String("selectedDatabase"));
    QString label = QStringLiteral("tab %1").arg(i + 1);
    if (title.isString()) label += QStringLiteral(" (\u201c%1\u201d)").arg(title.toString());
    if (!array.at(i).isObject()) {
      out.unreadable.append(label + QStringLiteral(": not an object"));
      continue;
    }
    if (!title.isString() || !sql.isString()) {
      out.unreadable.append(label + (title.isString() ? QStringLiteral(": no text for its SQL")
                                                      : QStringLiteral(": no text for its title")));
      continue;
    }
    if (!database.isUndefined() && !database.isString())
      out.unreadable.append(label +
                            QStringLiteral(": no text for its database (it opens in Default)"));
    out.records.append({title.toString(), sql.toString(), database.toString()});
  }
  return out;
}

}  // namespace marlix::app
