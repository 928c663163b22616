// Stand-in for the state's result record until the workspace builds on the
// state object: the same fields, the same name.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace marlix::app {

struct QueryResult {
  QStringList columns;
  QList<QStringList> rows;
  qint64 rowsAffected = 0;
  double executionTime = 0;
};

}  // namespace marlix::app
