// TableObject: one table of the schema tree with its columns. Plain value;
// `id` is fresh for every record built.
#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include "app/net/column_object.h"

namespace marlix::app {

struct TableObject {
  QUuid id = QUuid::createUuid();
  QString name;
  QList<ColumnObject> columns;
};

}  // namespace marlix::app
