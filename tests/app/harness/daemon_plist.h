// The installed system daemon's property list as the signed package leaves
// it, written by Python's plistlib (an independent writer) at
// Paths::installedDaemonPlist(): database "sales" on TDS port 1533,
// advertised on 127.0.0.1 for the TDS user "service", with the wire token
// "wire-secret", the TDS password "tds-secret" and the admin token
// "admin-secret".
#pragma once

#include <QString>

namespace marlix::app::testing {

// Empty on success, else what went wrong.
QString writeInstalledDaemonPlist();

}  // namespace marlix::app::testing
