// The main of every application test binary: the guard that ends the
// processes the test starts, the isolated environment, then
// the Qt application object (QApplication for the widget tests, built with
// MARLIX_APP_TEST_WIDGETS; QCoreApplication for the rest), then the tests.
#include <gtest/gtest.h>

#include <memory>

#ifdef MARLIX_APP_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include "tests/app/harness/child_guard.h"
#include "tests/app/harness/test_environment.h"

int main(int argc, char** argv) {
  marlix::app::testing::startChildGuard();
  marlix::app::testing::TestEnvironment environment;
  ::testing::InitGoogleTest(&argc, argv);
  int status = 0;
  {
    TestApplication app(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("MarlixSQL"));
    TestApplication::setOrganizationName(QStringLiteral("MarlixSQL"));
    status = RUN_ALL_TESTS();
  }
  return status;
}
