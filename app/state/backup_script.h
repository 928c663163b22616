// BackupScript: the text of the SQL backup script ("marlixsql-sql-backup-v1")
// built from the schema a connection holds and the rows read from the
// server. Pure. Every value is written as a literal of its column's type, so
// the script restores each cell and its NULL exactly: the row request names
// the columns and adds one IS NULL indicator per column, because the wire
// sends NULL and '' alike. A value no literal can carry (binary data) or a
// table without a column listing fails the whole script, naming the table.
#pragma once

#include "app/core/result.h"
#include "app/net/result_rows.h"
#include "app/net/table_object.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace marlix::app {

class BackupScript {
 public:
  static inline const QString kFormatTag = QStringLiteral("marlixsql-sql-backup-v1");

  // Lines 1-9: the comment header, CREATE DATABASE, USE and the empty lines.
  static QStringList headerLines(const QString& database, const QDateTime& created);
  // The database name for its comment line: line breaks and other control
  // characters as "\u000D", so the name cannot end the comment.
  static QString commentSafe(const QString& name);

  // The table's CREATE TABLE statement (several lines); fails for a table
  // without a column listing or without columns.
  static Result<QString> createTableSQL(const TableObject& table);
  // "USE [db];\nSELECT [c1], ..., ([c1] IS NULL), ... FROM [t]".
  static QString selectAllRowsSQL(const QString& database, const TableObject& table);
  // One INSERT line per row of that request's reply (the cells, then the
  // indicators); fails naming the table and column of a value it cannot write.
  static Result<QStringList> insertLines(const TableObject& table, const ResultRows& rows);
  // One cell as a literal of a column of `dataType`; fails with the reason.
  static Result<QString> valueLiteral(const QString& cell, bool isNull, const QString& dataType);
};

}  // namespace marlix::app
