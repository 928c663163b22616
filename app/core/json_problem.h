// jsonProblem: the words for JSON that did not parse, with a place a user
// can find: "unterminated string at byte 302", counting bytes from 1 and
// never past the last byte of the data (the parser may point one or two past
// the end of cut data, or at the byte before the one at fault).
#pragma once

#include <QByteArray>
#include <QJsonParseError>
#include <QString>

namespace marlix::app {

// "the file is empty" for no bytes at all.
QString jsonProblem(const QJsonParseError& error, const QByteArray& data);

}  // namespace marlix::app
