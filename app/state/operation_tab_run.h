// runOperationInTab: one administrative statement run in a new tab of its
// own, reported as a query run reports its own: the tab holds the statement
// and its outcome, the status line tells the running, failed and finished
// states, and the history gets one entry. A reply without error refreshes
// what the statement changed before the success is reported. Main thread
// only; every continuation checks the state object still exists.
#pragma once

#include <QString>

#include <functional>

#include "app/state/app_state.h"

namespace marlix::app {

struct OperationTabRun {
  using Send = std::function<void(NetworkLayer& client, const QString& statement, QObject* context,
                                  NetworkLayer::Callback<WireResponse> done)>;

  QString title;
  QString statement;
  QString running;        // the status line while the statement runs
  QString failurePrefix;  // put before the description of a failed request
  Send send;              // puts the statement on the wire
  // After a reply without error: brings the profile up to date with what the
  // statement changed, then calls `done`.
  std::function<void(std::function<void()> done)> refresh;
  // After the refresh, while the state object exists: the success's status line.
  std::function<void(AppState& state)> succeeded;
  // A server's refusal goes into the history with no time.
  bool untimedServerError = false;
};

void runOperationInTab(AppState& state, const ConnectionPtr& connection, OperationTabRun run);

}  // namespace marlix::app
