// Export of one result set as CSV or JSON text, and the writing of that text
// to a file the user chose. The texts cover every row of the result in the
// order the server sent them, whatever the grid shows. The file is written
// whole or not at all (writeWholeFile): a failed write leaves any old file intact.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/core/result.h"
#include "app/net/result_rows.h"
#include "app/platform/file_dialogs.h"

namespace marlix::app {

enum class ExportFormat { CSV, JSON };

// "csv" or "json".
QString exportSuffix(ExportFormat format);

// A header record and one record per row, joined by LF, no final LF. A field
// holding a comma, a double quote, LF or CR is quoted with its quotes
// doubled; a record of one empty field is written as "" so that it reads
// back as one empty cell rather than a blank line. Rows keep their own
// number of cells.
QString buildCSV(const QStringList& columns, const ResultRows& rows);

// An indented JSON array of one object per row, keys sorted, every value a
// string; a row's missing cells are empty texts, cells beyond the columns
// are left out, and of two columns with one name the later wins. "[]" when
// the text cannot be made.
QString buildJSON(const QStringList& columns, const ResultRows& rows);

// Writes `text` as UTF-8 to `path`, atomically.
Result<void> writeExportFile(const QString& path, const QString& text);

// Builds the text, asks for a path ("results.csv" or "results.json", the
// format's one file type) and writes it. Returns at once. A cancelled panel
// does nothing; a failed write calls `failed` with "Export failed: " and the
// reason.
void exportResult(const QStringList& columns, const ResultRows& rows, ExportFormat format,
                  FileDialogs& dialogs, std::function<void(const QString&)> failed);

}  // namespace marlix::app
