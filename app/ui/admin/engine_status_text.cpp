/*
 * Turns a connection's status map into display text: one value with its fallback, the engine state
 * in upper case and whether it counts as healthy, and the uptime in short form. The functions
 * share no state and can be called in any order.
 */
#include "app/ui/admin/engine_status_text.h"

#include "app/core/strict_int.h"

namespace marlix::app {

QString statusValue(const EngineStatus& status, const QString& key, const QString& fallback) {
  const auto found = status.constFind(key);
  if (found == status.constEnd() || found->isEmpty()) return fallback;
  return *found;
}

QString shownEngineState(const EngineStatus& status) {
  return statusValue(status, QStringLiteral("status"), QStringLiteral("ok")).toUpper();
}

bool isHealthyEngineState(const QString& shown) { return shown == QLatin1String("OK"); }

std::optional<QString> formattedUptime(const EngineStatus& status) {
  const auto found = status.constFind(QStringLiteral("uptime_seconds"));
  if (found == status.constEnd() || found->isEmpty()) return std::nullopt;
  const std::optional<qint64> parsed = parseStrictInt64(*found);
  if (!parsed) return std::nullopt;
  const qint64 s = *parsed;
  // The unit is chosen by size and the remainder is truncated: 59 gives "59s", 3599 gives "59m",
  // 3661 gives "1h 1m", and 90000 gives "1d 1h".
  if (s <= 59) return QString::number(s) + QLatin1Char('s');
  if (s < 3600) return QString::number(s / 60) + QLatin1Char('m');
  if (s < 86400)
    return QString::number(s / 3600) + QStringLiteral("h ") + QString::number(s % 3600 / 60) +
           QLatin1Char('m');
  return QString::number(s / 86400) + QStringLiteral("d ") + QString::number(s % 86400 / 3600) +
         QLatin1Char('h');
}

}  // namespace marlix::app
