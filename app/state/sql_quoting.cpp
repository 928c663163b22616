/*
 * Each closing delimiter is doubled before wrapping: a name a]b becomes [a]]b], the text it's
 * becomes 'it''s'.
 */
#include "app/state/sql_quoting.h"

namespace marlix::app {

QString bracketedName(const QString& name) {
  QString out = name;
  out.replace(QLatin1Char(']'), QStringLiteral("]]"));
  return QLatin1Char('[') + out + QLatin1Char(']');
}

QString quotedText(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + out + QLatin1Char('\'');
}

}  // namespace marlix::app
