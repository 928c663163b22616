// The SQL the sidebar's table menu writes into the active query tab. Pure.
// Database and table names stand in square brackets with every "]" doubled,
// so a name keeps being one name; column names are written as they are.
#pragma once

#include <QString>
#include <QStringList>

namespace marlix::app {

// "USE [db];\nSELECT * FROM [table] WHERE 1=0"
QString scriptSelect(const QString& database, const QString& table);
// "USE [db];\nINSERT INTO [table] (a, b)\nVALUES (NULL, NULL)", one NULL per column.
QString scriptInsert(const QString& database, const QString& table, const QStringList& columns);

}  // namespace marlix::app
