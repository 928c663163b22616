/*
 * Writes the saved tab list as compact JSON and reads it back leniently. decodeList parses the
 * whole data first; when that fails it records the problem and falls back to leadingElements, a
 * scanner that keeps the array elements complete before the damage. Each element is then checked
 * for text in its title and SQL and turned into a TabRecord, with a line in unreadable for each
 * tab left out or opened in the default database.
 */
#include "app/state/tab_record.h"

#include "app/core/json_problem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace marlix::app {

namespace {

// The elements of a JSON array that read whole, in order, up to the first
// that does not: what a list cut short by an interrupted write still holds.
QJsonArray leadingElements(const QByteArray& data) {
  QJsonArray out;
  qsizetype pos = 0;
  // The four white space characters JSON allows between tokens.
  const auto skipSpace = [&] {
    while (pos < data.size() &&
           (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\n'))
      ++pos;
  };
  skipSpace();
  // Data that does not open with "[" yields no tabs at all.
  if (pos >= data.size() || data[pos] != '[') return out;
  ++pos;
  for (;;) {
    skipSpace();
    const qsizetype start = pos;
    int depth = 0;
    bool inString = false;
    // Runs to the comma or closing bracket at depth 0 that ends this element; nesting and strings
    // are tracked so that commas and brackets inside them do not end it.
    for (; pos < data.size(); ++pos) {
      const char c = data[pos];
      if (inString) {
        // The byte after a backslash is skipped, so an escaped quote does not close the string.
        if (c == '\\')
          ++pos;
        else if (c == '"')
          inString = false;
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        // A closing bracket at depth 0 is the array's own end.
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    // Cut off inside this element: it is not whole.
    if (pos >= data.size() || depth != 0 || inString) return out;
    // The element is reparsed alone inside brackets; an empty slice, as in "[]" or after a
    // trailing comma, parses as an empty array and ends the scan.
    const QJsonDocument one = QJsonDocument::fromJson('[' + data.mid(start, pos - start) + ']');
    if (!one.isArray() || one.array().size() != 1) return out;
    out.append(one.array().at(0));
    // A comma goes on to the next element, the closing bracket stops; for [{"a":1},{"b" the first
    // object is kept and the cut-off second one dropped.
    if (data[pos] != ',') return out;
    ++pos;
  }
}

}  // namespace

QByteArray TabRecord::encodeList(const QList<TabRecord>& records) {
  QJsonArray array;
  for (const TabRecord& r : records) {
    QJsonObject o;
    o.insert(QStringLiteral("title"), r.title);
    o.insert(QStringLiteral("sql"), r.sql);
    o.insert(QStringLiteral("selectedDatabase"), r.selectedDatabase);
    array.append(o);
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

TabRecord::Contents TabRecord::decodeList(const QByteArray& data) {
  Contents out;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  QJsonArray array;
  if (error.error != QJsonParseError::NoError) {
    out.unreadable.append(QStringLiteral("not valid JSON: ") + jsonProblem(error, data));
    // The tabs written whole before the damage still read.
    array = leadingElements(data);
  } else if (!doc.isArray()) {
    out.unreadable.append(QStringLiteral("not a list of tabs"));
    return out;
  } else {
    array = doc.array();
  }
  for (qsizetype i = 0; i < array.size(); ++i) {
    // A non-object reads as an empty object here, so the label can be built before the object
    // check below.
    const QJsonObject o = array.at(i).toObject();
    const QJsonValue title = o.value(QLatin1String("title"));
    const QJsonValue sql = o.value(QLatin1String("sql"));
    const QJsonValue database = o.value(QLatin1String("selectedDatabase"));
    // Numbered by position from 1, so skipped tabs still count: the third element is "tab 3"
    // whatever came before it.
    QString label = QStringLiteral("tab %1").arg(i + 1);
    if (title.isString()) label += QStringLiteral(" (\u201c%1\u201d)").arg(title.toString());
    if (!array.at(i).isObject()) {
      out.unreadable.append(label + QStringLiteral(": not an object"));
      continue;
    }
    if (!title.isString() || !sql.isString()) {
      out.unreadable.append(label + (title.isString() ? QStringLiteral(": no text for its SQL")
                                                      : QStringLiteral(": no text for its title")));
      continue;
    }
    // A missing database is fine; one that is not text is named, and its toString() gives an empty
    // string, the default database.
    if (!database.isUndefined() && !database.isString())
      out.unreadable.append(label +
                            QStringLiteral(": no text for its database (it opens in Default)"));
    out.records.append({title.toString(), sql.toString(), database.toString()});
  }
  return out;
}

}  // namespace marlix::app
