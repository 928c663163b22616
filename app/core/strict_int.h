// parseStrictInt64: a whole text read as a 64-bit signed integer: one
// optional "+" or "-", then one or more ASCII digits, nothing else (no
// blanks, no other scripts' digits), and no overflow. QString::toLongLong
// and QChar::isDigit accept more than this.
#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace marlix::app {

std::optional<qint64> parseStrictInt64(QStringView text);

}  // namespace marlix::app
