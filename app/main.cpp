// MarlixSQL: the desktop application. It takes no arguments of its own and
// opens its one window, whose state is made before it is first shown.
#include <QApplication>

#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  marlix::app::configureApplication(app);
  int code = 0;
  {
    marlix::app::MainWindow window(marlix::app::applicationSetup());
    window.show();
    code = marlix::app::runApplication();
  }
  // What the window's end posted, delivered before the application goes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}
