// The launch agent property list that runs the bundled server: XML text
// from a fixed template, every value XML-escaped, byte for byte stable so an
// unchanged configuration finds an equal file and is not rewritten.
#pragma once

#include <QString>

#include "app/core/result.h"
#include "app/services/local_server_config.h"

namespace marlix::app {

struct AgentPropertyList {
  QString label;
  QString program;    // the server program's path
  QString logFolder;  // server.log and server_error.log go here
  LocalServerConfig config;
  QString wireToken;
  QString adminToken;
  QString tdsPassword;

  // The file's text. Fails, naming the value, when one holds a character
  // XML 1.0 cannot carry (a control character other than tab, line feed and
  // carriage return, or a non-character): such a file would not load or
  // would read back different.
  Result<QString> text() const;
};

// Text for XML content and attributes: "&", the double quote, "'", "<" and
// ">" as entities and a carriage return as "&#13;", which a reader would
// otherwise turn into a line feed. Fails on what XML 1.0 cannot carry.
Result<QString> xmlEscaped(const QString& value);

}  // namespace marlix::app
