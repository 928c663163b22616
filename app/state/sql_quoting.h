// The two quotings of generated SQL: a name in square brackets with every
// "]" doubled, and a text value in single quotes with every "'" doubled.
// Either keeps the value whole as one name or one literal to the server.
#pragma once

#include <QString>

namespace marlix::app {

QString bracketedName(const QString& name);
QString quotedText(const QString& text);

}  // namespace marlix::app
