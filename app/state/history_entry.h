// HistoryEntry: one executed statement of the in-memory query history. Plain
// value; `sql` is the text exactly as sent, and its first `contextLength`
// characters are the "USE [db];" line the application put in front (none
// when the user's own text chose the database). `database` is where the tab
// ran it, so that a recalled entry runs there again.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace marlix::app {

struct HistoryEntry {
  QUuid id;  // fresh for every entry
  QString sql;
  QDateTime timestamp;       // when the run started
  double executionTime = 0;  // seconds
  qint64 rowCount = 0;       // rowsAffected of a success, 0 for a failure
  bool isError = false;
  qsizetype contextLength = 0;
  // The tab's database choice it ran with ("" for Default); none when the
  // choice had no say (its text chose a database, or an operation ran it).
  std::optional<QString> database = std::nullopt;

  // The user's own SQL: what follows the line the application added.
  QString userSql() const { return sql.mid(qBound<qsizetype>(0, contextLength, sql.size())); }

  bool operator==(const HistoryEntry&) const = default;
};

}  // namespace marlix::app
