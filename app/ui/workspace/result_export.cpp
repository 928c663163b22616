/*
 * Turns one result's columns and rows into CSV or JSON text, then writes it to a path chosen in a
 * save dialog. exportResult builds the text before asking for the path. It moves the text and the
 * failure callback into the dialog's completion handler, so the caller's rows need not outlive the
 * call. The handler writes through writeExportFile, which passes any write error up as plain text.
 */
#include "app/ui/workspace/result_export.h"

#include "app/core/whole_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace marlix::app {
namespace {

QString csvField(const QString& field) {
  // Example: the field he said "hi" has a quote, so it comes out as "he said ""hi""" with the
  // outer quotes added.
  const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
                     field.contains(u'\r');
  if (!quote) return field;
  QString quoted = field;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

QString csvRecord(const QStringList& fields) {
  // A lone empty field would be a blank line, which CSV readers skip.
  if (fields.size() == 1 && fields.front().isEmpty()) return QStringLiteral("\"\"");
  QStringList out;
  out.reserve(fields.size());
  for (const QString& f : fields) out.append(csvField(f));
  return out.join(u',');
}

}  // namespace

QString exportSuffix(ExportFormat format) {
  return format == ExportFormat::CSV ? QStringLiteral("csv") : QStringLiteral("json");
}

QString buildCSV(const QStringList& columns, const ResultRows& rows) {
  QStringList records;
  records.reserve(rows.size() + 1);
  records.append(csvRecord(columns));
  for (const QStringList& row : rows) records.append(csvRecord(row));
  // LF between records and none after the last; each row keeps its own cell count, so records may
  // differ in length.
  return records.join(u'\n');
}

QString buildJSON(const QStringList& columns, const ResultRows& rows) {
  // With no rows the answer is "[]" whatever the columns are.
  if (rows.isEmpty()) return QStringLiteral("[]");
  QJsonArray array;
  for (const QStringList& row : rows) {
    QJsonObject object;  // keeps its keys sorted; a repeated key is replaced
    // The loop runs over the columns, so a row's cells beyond them are never read, and a short
    // row's missing cells become empty strings.
    for (qsizetype i = 0; i < columns.size(); ++i)
      object.insert(columns[i], i < row.size() ? row[i] : QString());
    array.append(object);
  }
  const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Indented);
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(bytes);
  // An empty or undecodable serialisation falls back to "[]" rather than returning partial text.
  if (bytes.isEmpty() || decoder.hasError()) return QStringLiteral("[]");
  // The writer ends with a line break; the text is the array alone.
  return text.endsWith(u'\n') ? text.chopped(1) : text;
}

Result<void> writeExportFile(const QString& path, const QString& text) {
  auto written = writeWholeFile(path, text.toUtf8());
  // Only the error's description travels up; exportResult prefixes it for the user.
  if (!written) return err(written.error().description);
  return {};
}

void exportResult(const QStringList& columns, const ResultRows& rows, ExportFormat format,
                  FileDialogs& dialogs, std::function<void(const QString&)> failed) {
  QString text = format == ExportFormat::CSV ? buildCSV(columns, rows) : buildJSON(columns, rows);
  const QString suffix = exportSuffix(format);
  FileRequest request;
  request.title = format == ExportFormat::CSV ? QStringLiteral("Export as CSV")
                                              : QStringLiteral("Export as JSON");
  request.suggestedName = QStringLiteral("results.") + suffix;
  request.suffixes = {suffix};
  dialogs.chooseSaveFile(
      request, [text = std::move(text), failed = std::move(failed)](std::optional<QString> path) {
        // An empty optional means the dialog was cancelled: nothing is written and nothing is
        // reported.
        if (!path) return;
        const Result<void> written = writeExportFile(*path, text);
        // `failed` may be an empty function, so it is checked before the call.
        if (!written && failed) failed(QStringLiteral("Export failed: ") + written.error());
      });
}

}  // namespace marlix::app
