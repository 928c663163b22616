// QueryTask: the handle of one query run of a tab. Cancelling only raises a
// flag: the request already sent keeps waiting for its reply, and the run
// then ends as cancelled. `run` is the tab's run number the task belongs to,
// so a task can tell whether it is still its tab's current run.
#pragma once

#include <QtGlobal>

namespace marlix::app {

class QueryTask {
 public:
  explicit QueryTask(quint64 run) : run_(run) {}

  quint64 run() const { return run_; }
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }

 private:
  const quint64 run_;
  bool cancelled_ = false;
};

}  // namespace marlix::app
