/*
 * Builds the launch agent's property list text and the XML escaping it depends on. xmlEscaped
 * walks the UTF-16 units, copies valid surrogate pairs as they stand, refuses units XML 1.0 cannot
 * carry and turns the markup characters and carriage return into entities. AgentPropertyList::text
 * appends fixed lines in a set order and sends every value through xmlEscaped. The first value
 * that fails stops all later values, and its name becomes the error. Because order and indentation
 * are fixed, an unchanged configuration always gives the same text.
 */
#include "app/services/agent_property_list.h"

namespace marlix::app {

namespace {

// Accepts tab, line feed and carriage return, and refuses every other code below 0x20, any
// surrogate unit and the non-characters U+FFFE and U+FFFF. Example: U+0007 fails, while a space
// (U+0020) passes.
bool xmlCarries(char32_t c) {
  if (c == 0x9 || c == 0xA || c == 0xD) return true;
  if (c < 0x20) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;  // a lone surrogate
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

}  // namespace

Result<QString> xmlEscaped(const QString& value) {
  QString out;
  out.reserve(value.size());
  const qsizetype n = value.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = value.at(i);
    // A high surrogate followed by a low one encodes a character beyond the basic plane, so both
    // units are copied and i skips the second. A high surrogate with no low one after it falls
    // through, and xmlCarries refuses it.
    if (c.isHighSurrogate() && i + 1 < n && value.at(i + 1).isLowSurrogate()) {
      out.append(c);
      out.append(value.at(++i));
      continue;
    }
    const char32_t code = c.unicode();
    // The error shows the unit as upper-case hex padded to four digits. Example: 0x1F is reported
    // as U+001F.
    if (!xmlCarries(code))
      return err(QStringLiteral("the character U+%1 cannot be stored in a property list")
                     .arg(QString::number(static_cast<uint>(code), 16)
                              .toUpper()
                              .rightJustified(4, QLatin1Char('0'))));
    switch (code) {
      case u'&':
        out.append(QLatin1String("&amp;"));
        break;
      case u'"':
        out.append(QLatin1String("&quot;"));
        break;
      case u'\'':
        out.append(QLatin1String("&apos;"));
        break;
      case u'<':
        out.append(QLatin1String("&lt;"));
        break;
      case u'>':
        out.append(QLatin1String("&gt;"));
        break;
      // An XML reader would turn a raw carriage return into a line feed, so it is written as a
      // character reference and reads back unchanged.
      case u'\r':
        out.append(QLatin1String("&#13;"));
        break;
      default:
        out.append(c);
    }
  }
  return out;
}

Result<QString> AgentPropertyList::text() const {
  const QString indent1(4, QLatin1Char(' '));
  const QString indent2(8, QLatin1Char(' '));
  QString xml = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n");
  auto line = [&xml](const QString& indent, const QString& element) {
    xml += indent + element + QLatin1Char('\n');
  };
  auto key = [&](const QString& indent, const QString& name) {
    line(indent, QStringLiteral("<key>%1</key>").arg(name));
  };
  // Every value passes through here; the first failure names its key.
  QString failure;
  // Once failure is set, later calls write nothing, so the error names the first bad value. Lines
  // still appended after that point are discarded, because a failure returns only the error.
  auto string = [&](const QString& indent, const QString& what, const QString& value) {
    if (!failure.isEmpty()) return;
    Result<QString> escaped = xmlEscaped(value);
    if (!escaped.ok()) {
      failure = QStringLiteral("%1: %2").arg(what, escaped.error());
      return;
    }
    line(indent, QStringLiteral("<string>") + *escaped + QStringLiteral("</string>"));
  };

  key(indent1, QStringLiteral("Label"));
  string(indent1, QStringLiteral("Label"), label);
  key(indent1, QStringLiteral("ProgramArguments"));
  line(indent1, QStringLiteral("<array>"));
  // The argument order is what InstalledDaemonConfiguration::fromPropertyList reads back: index 1
  // is the database name and index 2 is the port.
  string(indent2, QStringLiteral("server program path"), program);
  string(indent2, QStringLiteral("database name"), config.databaseName);
  string(indent2, QStringLiteral("TDS port"), QString::number(config.tdsPort));
  line(indent1, QStringLiteral("</array>"));

  key(indent1, QStringLiteral("EnvironmentVariables"));
  line(indent1, QStringLiteral("<dict>"));
  const std::pair<const char*, QString> variables[] = {
      {"MARLIXSQL_DATA_ROOT", config.dataRoot},
      {"MARLIXSQL_BIND_HOST", config.effectiveBindHost()},
      {"MARLIXSQL_ADVERTISED_HOST", config.host},
      {"MARLIXSQL_WIRE_TOKEN", wireToken},
      {"MARLIXSQL_ADMIN_TOKEN", adminToken},
      {"MARLIXSQL_LOG_DIR", logFolder},
      {"MARLIXSQL_TDS_USER", config.tdsUsername},
      {"MARLIXSQL_TDS_PASSWORD", tdsPassword},
  };
  // Each variable's name serves as both its key and the label in a failure message.
  for (const auto& [name, value] : variables) {
    key(indent2, QLatin1String(name));
    string(indent2, QLatin1String(name), value);
  }
  line(indent1, QStringLiteral("</dict>"));

  key(indent1, QStringLiteral("RunAtLoad"));
  line(indent1, QStringLiteral("<true/>"));
  key(indent1, QStringLiteral("KeepAlive"));
  line(indent1, QStringLiteral("<true/>"));
  key(indent1, QStringLiteral("StandardOutPath"));
  string(indent1, QStringLiteral("StandardOutPath"), logFolder + QStringLiteral("/server.log"));
  key(indent1, QStringLiteral("StandardErrorPath"));
  string(indent1, QStringLiteral("StandardErrorPath"),
         logFolder + QStringLiteral("/server_error.log"));
  xml += QStringLiteral("</dict>\n</plist>");
  // The closing tags were appended regardless, but any failure discards the whole text.
  if (!failure.isEmpty()) return err(failure);
  return xml;
}

}  // namespace marlix::app
