/*
 * Builds the SQL text the table menu writes into a query tab. The database and table pass through
 * bracketedName; column names are joined exactly as given.
 */
#include "app/ui/sidebar/table_scripts.h"

#include "app/state/sql_quoting.h"

namespace marlix::app {

QString scriptSelect(const QString& database, const QString& table) {
  return QStringLiteral("USE %1;\nSELECT * FROM %2 WHERE 1=0")
      .arg(bracketedName(database), bracketedName(table));
}

QString scriptInsert(const QString& database, const QString& table, const QStringList& columns) {
  QStringList nulls;
  // One NULL per column; with no columns, both the column list and VALUES come out as "()".
  for (qsizetype i = 0; i < columns.size(); ++i) nulls.append(QStringLiteral("NULL"));
  return QStringLiteral("USE %1;\nINSERT INTO %2 (%3)\nVALUES (%4)")
      .arg(bracketedName(database), bracketedName(table), columns.join(QStringLiteral(", ")),
           nulls.join(QStringLiteral(", ")));
}

}  // namespace marlix::app
