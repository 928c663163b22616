/*
 * Converts LocalServiceMode to and from the raw text stored in the configuration file.
 */
#include "app/services/local_service_mode.h"

namespace marlix::app {

QString rawValue(LocalServiceMode mode) {
  switch (mode) {
    case LocalServiceMode::userAgent:
      return QStringLiteral("userAgent");
    case LocalServiceMode::systemDaemon:
      return QStringLiteral("systemDaemon");
  }
  // Unreached for the two enumerators; any other value gives an empty string.
  return {};
}

std::optional<LocalServiceMode> localServiceModeFromRaw(const QString& raw) {
  // An exact, case-sensitive match against each mode's text, so "useragent" gives none.
  for (LocalServiceMode mode : kAllLocalServiceModes)
    if (rawValue(mode) == raw) return mode;
  return std::nullopt;
}

}  // namespace marlix::app
