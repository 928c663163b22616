// The texts the engine status views make from a connection's status map:
// one value with its fallback, and the uptime in its short form. Plain
// functions over the map; no widgets.
#pragma once

#include <QString>
#include <optional>

#include "app/net/wire_listings.h"

namespace marlix::app {

// The value of `key` exactly as the server sent it, or `fallback` when the
// key is missing or its value is empty (a value of blanks is kept).
QString statusValue(const EngineStatus& status, const QString& key, const QString& fallback);

// The engine's state as the status views show it: the "status" value
// (fallback "ok") in upper case.
QString shownEngineState(const EngineStatus& status);
// Whether that shown state is drawn as healthy (green): only "OK" is; any
// other word is a warning.
bool isHealthyEngineState(const QString& shown);

// "uptime_seconds" as "59s", "1m", "1h 0m" or "1d 0h" (divisions truncate,
// so a negative count stays in seconds: "-5s"); none when the key is
// missing, empty or not a strict 64-bit integer.
std::optional<QString> formattedUptime(const EngineStatus& status);

}  // namespace marlix::app
