/*
 * The real clock is one process-wide object built on first use; the fake clock's readings change
 * only through set and advance.
 */
#include "app/core/clock.h"

#include <QElapsedTimer>

namespace marlix::app {
namespace {

class SystemClock final : public Clock {
 public:
  SystemClock() { timer_.start(); }
  QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
  qint64 monotonicMs() const override { return timer_.elapsed(); }

 private:
  QElapsedTimer timer_;
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(QDateTime start) : now_(start.toUTC()) {}

// Only the wall time moves; the monotonic count keeps its value.
void FakeClock::set(const QDateTime& now) { now_ = now.toUTC(); }

void FakeClock::advance(qint64 ms) {
  now_ = now_.addMSecs(ms);
  monotonicMs_ += ms;
}

}  // namespace marlix::app
