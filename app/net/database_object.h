// DatabaseObject: one database of the schema tree with its tables. Plain
// value; `id` is fresh for every record built.
#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include "app/net/table_object.h"

namespace marlix::app {

struct DatabaseObject {
  QUuid id = QUuid::createUuid();
  QString name;
  QList<TableObject> tables;
};

}  // namespace marlix::app
