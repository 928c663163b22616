// HistoryEntry: one executed statement of the in-memory query history. Plain
// value; `sql` is the text exactly as sent.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace marlix::app {

struct HistoryEntry {
  QUuid id;                  // fresh for every entry
  QString sql;
  QDateTime timestamp;       // when the run started
  double executionTime = 0;  // seconds
  qint64 rowCount = 0;       // rowsAffected of a success, 0 for a failure
  bool isError = false;

  bool operator==(const HistoryEntry&) const = default;
};

}  // namespace marlix::app
