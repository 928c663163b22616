// The fake clock stands still until set or advanced, and both of its
// readings move together.
#include "app/core/clock.h"

#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

TEST(FakeClock, MovesOnlyWhenTold) {
  FakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
  EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
  clock.advance(1500);
  EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 3, 1), QTime(12, 0, 1, 500), Qt::UTC));
  EXPECT_EQ(clock.monotonicMs(), 1500);
  clock.set(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(clock.now().date(), QDate(2025, 1, 1));
  EXPECT_EQ(clock.monotonicMs(), 1500);  // setting the wall clock never moves the monotonic one
  EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);
}

}  // namespace
}  // namespace marlix::app
