// QueryResult: one result set of a run or a report, as the server sent it.
// Plain value.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "app/net/result_rows.h"

namespace marlix::app {

struct QueryResult {
  QStringList columns;       // in reply order
  ResultRows rows;           // every cell as the server's text
  qint64 rowsAffected = 0;   // 0 when the reply has none
  double executionTime = 0;  // seconds from the run's start to the reply

  bool operator==(const QueryResult&) const = default;
};

}  // namespace marlix::app
