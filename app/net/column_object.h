// ColumnObject: one column of a table as the ".columns" listing gives it.
// Plain value; `id` is fresh for every record built, so a reload yields new
// identities.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

namespace marlix::app {

struct ColumnObject {
  QUuid id = QUuid::createUuid();
  QString name;
  QString dataType;  // the server's type text, e.g. "VARCHAR(50)"
  bool isNullable = false;
  bool isPrimaryKey = false;

  // Every row makes a column: missing cells read empty, and the two flags
  // are true only for exactly "YES".
  static ColumnObject fromRow(const QStringList& row);
};

}  // namespace marlix::app
