// RestoreScript: the restore's reading of a SQL script and the text it runs.
// Pure. The scanner follows the server's lexer: single-quoted strings (''
// inside), bracketed names (]] inside), double- and back-quoted names, line
// and block comments. Inside strings, names and block comments nothing is
// split, changed or removed; outside, each character of the newline set
// (LF, VT, FF, CR, U+0085, U+2028, U+2029) ends a line, and a line comment
// ends at any of them. A line that starts with USE, CREATE DATABASE or DROP
// TABLE loses its leading statement, up to the first ";" outside literals.
#pragma once

#include "app/core/result.h"
#include "app/net/database_object.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlix::app {

class RestoreScript {
 public:
  static QStringList splitLines(const QString& text);
  // The line without its leading database or drop statement; none when
  // nothing but white space is left. Other lines come back unchanged.
  static std::optional<QString> filterLine(const QString& line);
  // The head for `target` (created when `databases` does not list it,
  // exactly; its listed tables dropped in reverse order when asked), then
  // the filtered lines of `loaded`, joined with LF.
  static QString buildRestoreSQL(const QString& loaded, const QString& target,
                                 const QList<DatabaseObject>& databases,
                                 bool replaceExistingObjects);
  // Strict UTF-8: a byte sequence that is not UTF-8 fails instead of
  // turning into replacement characters.
  static Result<QString> decodeUtf8(const QByteArray& bytes);
};

}  // namespace marlix::app
