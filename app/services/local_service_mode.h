// How the local server runs: a per-user launch agent that the app installs
// and controls, or a system daemon installed by the server's package, which
// the app only reads and asks to restart. Stored as its raw text.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace marlix::app {

enum class LocalServiceMode { userAgent, systemDaemon };

inline constexpr std::array<LocalServiceMode, 2> kAllLocalServiceModes = {
    LocalServiceMode::userAgent, LocalServiceMode::systemDaemon};

// "userAgent" or "systemDaemon".
QString rawValue(LocalServiceMode mode);
// The mode of exactly that raw text, else none.
std::optional<LocalServiceMode> localServiceModeFromRaw(const QString& raw);

}  // namespace marlix::app
