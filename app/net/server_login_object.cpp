/*
 * Builds a login record from a listing row. It derives the lock and password-expiry flags from the
 * stored text, compared with the time the given clock reports on each call.
 */
#include "app/net/server_login_object.h"

#include "app/core/c_number.h"
#include "app/core/iso8601.h"
#include "app/core/strict_int.h"

namespace marlix::app {

std::optional<ServerLoginObject> ServerLoginObject::fromRow(const QStringList& row) {
  if (row.isEmpty() || row[0].isEmpty()) return std::nullopt;
  ServerLoginObject login;
  login.name = row[0];
  if (row.size() > 1) login.role = row[1];
  // value() gives an empty string for a missing cell, so a short row leaves the flag false, the
  // texts empty and the count 0.
  login.isDisabled = row.value(2) == QLatin1String("YES");
  login.createdAt = row.value(3);
  login.updatedAt = row.value(4);
  login.passwordChangedAt = row.value(5);
  login.passwordExpiresAt = row.value(6);
  login.failedLoginCount = parseStrictInt64(row.value(7)).value_or(0);
  login.lockedUntilEpoch = row.value(8);
  return login;
}

bool ServerLoginObject::isLocked(const Clock& clock) const {
  const std::optional<double> until = parseCDouble(lockedUntilEpoch);
  // Compared as numbers: "inf" is locked for good and "nan" never, and
  // neither has to become a point in time.
  if (!until || !(*until > 0)) return false;
  // Dividing milliseconds keeps the fraction of a second, so a lock until 100.5 s is still active
  // at 100.2 s.
  const double now = static_cast<double>(clock.now().toMSecsSinceEpoch()) / 1000.0;
  return *until > now;
}

bool ServerLoginObject::isPasswordExpired(const Clock& clock) const {
  const std::optional<QDateTime> expires = parseIso8601DateTime(passwordExpiresAt);
  return expires && *expires <= clock.now();
}

}  // namespace marlix::app
