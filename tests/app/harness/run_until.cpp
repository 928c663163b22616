/*
 * Both helpers spin a local QEventLoop, so timers and queued signals are delivered while the test
 * waits.
 */
#include "tests/app/harness/run_until.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace marlix::app::testing {

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  // A predicate that already holds returns without entering the loop.
  if (predicate()) return true;
  QEventLoop loop;
  QDeadlineTimer deadline(timeout);
  bool held = false;
  QTimer tick;
  tick.setInterval(2);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    // The deadline is checked only after the predicate fails, so a predicate that holds on the
    // last tick still counts.
    if (predicate()) {
      held = true;
      loop.quit();
    } else if (deadline.hasExpired()) {
      loop.quit();
    }
  });
  tick.start();
  loop.exec();
  return held;
}

void runFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace marlix::app::testing
