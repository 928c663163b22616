// RemoteReports: the server's logs, security audit and integrity report,
// each opened as a new tab that holds the administrative command and then
// the reply or the error; and the restart of the remote engine, reported in
// the status line only. Requests carry the profile's admin token. A report
// adds no history and cannot be cancelled. Main thread only.
#pragma once

#include "app/state/app_state.h"

namespace marlix::app {

class RemoteReports {
 public:
  static void showRemoteLogs(AppState& state, const ConnectionPtr& connection);
  static void showSecurityAudit(AppState& state, const ConnectionPtr& connection,
                                const QString& filter);
  static void showIntegrityReport(AppState& state, const ConnectionPtr& connection);
  static void restartRemoteEngine(AppState& state, const ConnectionPtr& connection);

  // Row 0, cell 1 is exactly "OK".
  static bool integrityPassed(const WireResponse& reply);
};

}  // namespace marlix::app
