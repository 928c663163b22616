/*
 * Runs one administrative statement in a fresh operation tab. It opens and saves the tab, then
 * sends the statement through run.send. A missing client or a transport failure goes to
 * requestFailed; a reply goes to replied. replied always fills the tab's results. A server error
 * marks the tab and records a failed entry. Otherwise run.refresh runs first, and only then come
 * succeeded, the history entry and a final tab save.
 */
#include "app/state/operation_tab_run.h"

#include <QPointer>
#include <QTimer>

namespace marlix::app {

void runOperationInTab(AppState& state, const ConnectionPtr& connection, OperationTabRun run) {
  const QString statement = run.statement;
  QueryTabPtr tab = state.openOperationTab(run.title, statement, run.running);
  state.saveTabs();

  // The tab is shared-owned by the callbacks, but the state is not, so each continuation reaches
  // the state only through this guarded pointer.
  const QPointer<AppState> weak(&state);
  const Clock* clock = &state.clock();
  const QDateTime started = clock->now();
  const qint64 startedMs = clock->monotonicMs();
  // Uses the clock's monotonic milliseconds, so 2500 ms gives 2.5 seconds.
  auto elapsed = [clock, startedMs] { return double(clock->monotonicMs() - startedMs) / 1000.0; };
  auto record = [weak, statement, started](double seconds, qint64 rowCount, bool isError) {
    if (weak)
      weak->recordHistory({QUuid::createUuid(), statement, started, seconds, rowCount, isError});
  };

  auto requestFailed = [=](const QString& description) {
    tab->setError(description);
    if (!weak) return;
    weak->setStatusMessage(run.failurePrefix + description);
    record(elapsed(), 0, true);
    weak->saveTabs();
  };

  auto replied = [=](const WireResponse& reply) {
    tab->setResults({QueryResult{reply.columns, reply.rows, reply.rowsAffected, elapsed()}});
    if (reply.error) {
      tab->setError(*reply.error);
      if (weak) weak->setStatusMessage(QStringLiteral("Error"));
      // Only the server-error path honours untimedServerError; a failed request is always recorded
      // with its elapsed time.
      return record(run.untimedServerError ? 0 : elapsed(), 0, true);
    }
    run.refresh([=] {
      if (!weak) return;
      run.succeeded(*weak);
      // A fixed count of one: the statement, not the rows it touched.
      record(elapsed(), 1, false);
      weak->saveTabs();
    });
  };

  NetworkLayer* client = connection->networkClient();
  if (!client) {
    // Deferred to the event loop on the tab, so even this failure is reported after the call
    // returns and after the tab was saved.
    QTimer::singleShot(0, tab.data(),
                       [=] { requestFailed(EngineClient::EngineError::notLinked().text()); });
    return;
  }
  run.send(*client, statement, tab.data(), [=](Result<WireResponse, NetError> reply) {
    if (!reply) return requestFailed(reply.error().text());
    replied(*reply);
  });
}

}  // namespace marlix::app
