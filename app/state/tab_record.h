// TabRecord: the stored form of one query tab (title, SQL, database context)
// and the saved list's JSON: a compact array of objects, read strictly (a
// missing or mistyped title or sql fails the whole list; selectedDatabase is
// optional; other members are ignored).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace marlix::app {

struct TabRecord {
  QString title;
  QString sql;
  QString selectedDatabase;  // written for every tab, "" when read without one

  static QByteArray encodeList(const QList<TabRecord>& records);
  // None when the data is not such an array.
  static std::optional<QList<TabRecord>> decodeList(const QByteArray& data);

  bool operator==(const TabRecord&) const = default;
};

}  // namespace marlix::app
