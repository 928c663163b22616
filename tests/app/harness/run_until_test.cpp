// runUntil turns the event loop: a timer's effect becomes visible, and a
// predicate that never holds gives up at the bound.
#include "tests/app/harness/run_until.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "tests/app/harness/test_environment.h"

namespace marlix::app::testing {
namespace {

TEST(RunUntil, SeesWhatTheEventLoopDelivers) {
  bool fired = false;
  QTimer::singleShot(10, [&] { fired = true; });
  EXPECT_TRUE(runUntil([&] { return fired; }));
  EXPECT_FALSE(runUntil([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(TestEnvironment, HomeAndXdgFoldersAreTemporary) {
  EXPECT_EQ(qEnvironmentVariable("HOME"), TestEnvironment::home());
  EXPECT_TRUE(TestEnvironment::root().startsWith(QStringLiteral("/tmp/marlix_app_test_")));
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
    EXPECT_TRUE(qEnvironmentVariable(name).startsWith(TestEnvironment::root())) << name;
  EXPECT_FALSE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
  EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

}  // namespace
}  // namespace marlix::app::testing
