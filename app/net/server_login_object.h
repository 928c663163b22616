// ServerLoginObject: one login as the ".logins" listing gives it, with its
// lock and expiry flags. Plain value; `id` is fresh for every record built.
// The flags read the given clock each time; nothing is cached.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QUuid>

#include "app/core/clock.h"

namespace marlix::app {

struct ServerLoginObject {
  QUuid id = QUuid::createUuid();
  QString name;                     // cell 0
  QString role = QStringLiteral("developer");  // cell 1
  bool isDisabled = false;          // cell 2 is exactly "YES"
  QString createdAt;                // cell 3
  QString updatedAt;                // cell 4
  QString passwordChangedAt;        // cell 5
  QString passwordExpiresAt;        // cell 6, ISO 8601 with a zone
  qint64 failedLoginCount = 0;      // cell 7: a strict decimal integer, else 0
  QString lockedUntilEpoch;         // cell 8: Unix seconds as text

  // None when the row is empty or its login name is empty. Missing cells
  // keep the defaults above; cells after the ninth are ignored.
  static std::optional<ServerLoginObject> fromRow(const QStringList& row);

  // True when lockedUntilEpoch is a C-locale number (the whole text) above
  // zero and that many seconds after the Unix epoch lie after now.
  bool isLocked(const Clock& clock = systemClock()) const;

  // True when passwordExpiresAt is an ISO 8601 date-time with a zone (a
  // fraction of a second allowed) at or before now.
  bool isPasswordExpired(const Clock& clock = systemClock()) const;
};

}  // namespace marlix::app
