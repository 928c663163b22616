/*
 * Opens the administrative reports as tabs and requests the engine restart. Each report goes
 * through runReport: it opens an operation tab that shows the command and a loading status, then
 * starts the connection's request with the tab object as its context. On the reply it writes the
 * tab's results and error, sets the status line and saves the tabs. The state is held through a
 * QPointer, so a reply that comes after the state is gone still fills the tab but skips the status
 * and the save.
 */
#include "app/state/remote_reports.h"

#include "app/core/white_space.h"

#include <QPointer>

namespace marlix::app {

namespace {

using Request = std::function<void(QObject* context, NetworkLayer::Callback<WireResponse> done)>;

// Opens the report's tab and fills it from the request's outcome; `loaded`
// gives the status text of a reply.
void runReport(AppState& state, const QString& title, const QString& command,
               const QString& loading, std::function<QString(const WireResponse&)> loaded,
               const Request& request) {
  QueryTabPtr tab = state.openOperationTab(title, command, loading);
  const QPointer<AppState> weak(&state);
  const Clock* clock = &state.clock();
  const qint64 startedMs = clock->monotonicMs();
  // The tab is captured shared, so the reply still has an object to write into after the tab
  // leaves the strip.
  request(tab.data(), [weak, tab, clock, startedMs, loaded](Result<WireResponse, NetError> reply) {
    if (reply) {
      // Measured on the monotonic clock in milliseconds and turned into seconds: started at 1000
      // ms and answered at 3500 ms gives 2.5.
      const double seconds = double(clock->monotonicMs() - startedMs) / 1000.0;
      // A reply makes exactly one result set, replacing whatever the tab held.
      tab->setResults({QueryResult{reply->columns, reply->rows, reply->rowsAffected, seconds}});
      // A reply can carry a server error beside its rows; when it does, the status reads "Error"
      // instead of the report's loaded text.
      tab->setError(reply->error);
      if (weak) weak->setStatusMessage(reply->error ? QStringLiteral("Error") : loaded(*reply));
    } else {
      // A failed exchange leaves the tab's results as they were and stores only the error text.
      tab->setError(reply.error().text());
      if (weak) weak->setStatusMessage(QStringLiteral("Error"));
    }
    if (weak) weak->saveTabs();
  });
}

QString fixed(const char* text) { return QString::fromLatin1(text); }

}  // namespace

void RemoteReports::showRemoteLogs(AppState& state, const ConnectionPtr& connection) {
  runReport(
      state, fixed("Remote Logs"), fixed(".admin.logs"), fixed("Loading remote logs..."),
      [](const WireResponse&) { return fixed("Remote logs loaded"); },
      [connection](QObject* context, NetworkLayer::Callback<WireResponse> done) {
        connection->loadRemoteLogs(context, std::move(done));
      });
}

void RemoteReports::showSecurityAudit(AppState& state, const ConnectionPtr& connection,
                                      const QString& filter) {
  const QString trimmed = trimWhiteSpace(filter);
  QString command = fixed(".admin.security_audit");
  // A blank filter leaves the bare command; "  login " gives ".admin.security_audit login", and
  // the same trimmed text is sent with the request.
  if (!trimmed.isEmpty()) command += QLatin1Char(' ') + trimmed;
  runReport(
      state, fixed("Security Audit"), command, fixed("Loading security audit..."),
      [](const WireResponse&) { return fixed("Security audit loaded"); },
      [connection, trimmed](QObject* context, NetworkLayer::Callback<WireResponse> done) {
        connection->loadSecurityAudit(trimmed, context, std::move(done));
      });
}

void RemoteReports::showIntegrityReport(AppState& state, const ConnectionPtr& connection) {
  runReport(
      state, fixed("Integrity"), fixed(".admin.integrity"), fixed("Checking database integrity..."),
      [](const WireResponse& reply) {
        // The status line tells the outcome apart, unlike the other reports' fixed texts.
        return integrityPassed(reply) ? fixed("Integrity check passed")
                                      : fixed("Integrity issues found");
      },
      [connection](QObject* context, NetworkLayer::Callback<WireResponse> done) {
        connection->loadIntegrityReport(context, std::move(done));
      });
}

void RemoteReports::restartRemoteEngine(AppState& state, const ConnectionPtr& connection) {
  state.setStatusMessage(fixed("Restarting remote engine..."));
  const QPointer<AppState> weak(&state);
  connection->restartRemoteEngine(
      connection.data(), [weak, connection](Result<WireResponse, NetError> reply) {
        if (reply) {
          connection->disconnect();
          if (weak) weak->setStatusMessage(fixed("Remote engine restart requested"));
        } else if (weak) {
          weak->setStatusMessage(fixed("Remote restart failed: ") + reply.error().text());
        }
      });
}

bool RemoteReports::integrityPassed(const WireResponse& reply) {
  // The checks run before at(1), so an empty reply or a first row of one cell counts as failed
  // rather than being read out of range; the match is case-sensitive, so "ok" fails.
  return !reply.rows.isEmpty() && reply.rows.first().size() >= 2 &&
         reply.rows.first().at(1) == QLatin1String("OK");
}

}  // namespace marlix::app
