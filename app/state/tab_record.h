// TabRecord: the stored form of one query tab (title, SQL, database context)
// and the saved list's JSON: a compact array of objects. Reading keeps every
// tab that reads: one without text for its title or SQL is left out and
// named, one whose database is not text comes back in the default database
// and is named too; other members are ignored.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace marlix::app {

struct TabRecord {
  QString title;
  QString sql;
  QString selectedDatabase;  // written for every tab, "" when read without one

  // What stored data held: the tabs that read, in order, and a line for
  // each that did not read whole ("tab 2 (“Report”): no text for its SQL")
  // or one for data that is not a list of tabs at all.
  struct Contents {
    QList<TabRecord> records;
    QStringList unreadable;
    bool damaged() const { return !unreadable.isEmpty(); }
  };

  static QByteArray encodeList(const QList<TabRecord>& records);
  static Contents decodeList(const QByteArray& data);

  bool operator==(const TabRecord&) const = default;
};

}  // namespace marlix::app
