// Clock: the wall-clock time and a monotonic millisecond count the
// application reads, behind one interface so tests can set the time.
// systemClock() reads the real clocks; FakeClock returns what it was given.
#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace marlix::app {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time in UTC.
  virtual QDateTime now() const = 0;
  // Milliseconds on a clock that never goes back; only differences mean anything.
  virtual qint64 monotonicMs() const = 0;
};

// The process's real clocks; lives for the whole process.
Clock& systemClock();

// A clock that stands still until set or advanced; both readings move together.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));

  QDateTime now() const override { return now_; }
  qint64 monotonicMs() const override { return monotonicMs_; }

  void set(const QDateTime& now);
  void advance(qint64 ms);

 private:
  QDateTime now_;
  qint64 monotonicMs_ = 0;
};

}  // namespace marlix::app
