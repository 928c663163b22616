// TableObject: one table of the schema tree with its columns. Plain value;
// `id` is fresh for every record built. A table whose columns could not be
// listed keeps the reason in `columnsError`, so it never passes for a table
// without columns.
#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "app/net/column_object.h"

namespace marlix::app {

struct TableObject {
  QUuid id = QUuid::createUuid();
  QString name;
  QList<ColumnObject> columns;
  std::optional<QString> columnsError;  // none when `columns` is the listing
};

}  // namespace marlix::app
