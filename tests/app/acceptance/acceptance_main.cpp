// The acceptance program: the environment first (temporary HOME, XDG
// folders and system prefix, no session bus, the xcb platform), then the
// application object as the program makes it, then the flow.
//   scripts/xvfb.sh 1600x1000 app_acceptance_test [QtTest options]
#include <QApplication>
#include <QTest>

#include "app/ui/window/application.h"
#include "tests/app/acceptance/acceptance_test.h"

int main(int argc, char** argv) {
  marlix::app::acceptance::AcceptanceDriver::prepareProcess();
  int status = 0;
  {
    QApplication app(argc, argv);
    marlix::app::configureApplication(app);
    marlix::app::acceptance::AcceptanceTest test;
    status = QTest::qExec(&test, argc, argv);
  }
  return status;
}
