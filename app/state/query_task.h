// QueryTask: the handle of one query run of a tab. Cancelling raises a flag
// and stops the run's exchange (see NetworkLayer::cancelRequest: the request
// is not sent, or its connection is closed so no late reply can reach a later
// run); the run then ends as cancelled. `run` is the tab's run number the
// task belongs to, so a task can tell whether it is still its tab's current
// run.
#pragma once

#include <QtGlobal>

#include <functional>
#include <utility>

namespace marlix::app {

class QueryTask {
 public:
  explicit QueryTask(quint64 run) : run_(run) {}

  quint64 run() const { return run_; }
  // Runs `stop` at the first cancel (at once when already cancelled).
  void setStop(std::function<void()> stop) {
    stop_ = std::move(stop);
    if (cancelled_) cancel();
  }
  void cancel() {
    cancelled_ = true;
    if (auto stop = std::exchange(stop_, nullptr)) stop();
  }
  bool isCancelled() const { return cancelled_; }

 private:
  const quint64 run_;
  bool cancelled_ = false;
  std::function<void()> stop_;
};

}  // namespace marlix::app
