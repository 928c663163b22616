/*
 * Builds a ColumnObject from one row of cells, reading name, type and the two YES flags by
 * position.
 */
#include "app/net/column_object.h"

namespace marlix::app {

ColumnObject ColumnObject::fromRow(const QStringList& row) {
  ColumnObject c;
  c.name = row.value(0);
  c.dataType = row.value(1);
  c.isNullable = row.value(2) == QLatin1String("YES");
  c.isPrimaryKey = row.value(3) == QLatin1String("YES");
  return c;
}

}  // namespace marlix::app
