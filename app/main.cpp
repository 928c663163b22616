// MarlixSQL: the desktop application. It takes no arguments of its own and
// opens its one window.
#include <QApplication>

#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  marlix::app::configureApplication(app);

  marlix::app::MainWindow window;
  window.show();
  return QApplication::exec();
}
