// The process-wide settings of the application object: names (which place
// its settings and data) and the theme; and the real surroundings of the
// window. The program and every driver that shows its window call
// configureApplication once, right after making the QApplication.
#pragma once

#include "app/ui/window/main_window.h"

class QApplication;

namespace marlix::app {

void configureApplication(QApplication& app);

// The running program's: its build, the desktop's URL opener, the keychain,
// the application's settings, the application updater and the shared
// service manager. Lives as long
// as the application object.
MainWindow::Setup applicationSetup();

// Runs the event loop until the last window closes, then delivers what is
// still posted (deferred deletes of sheets and clients) while every object
// they touch still exists. Returns the loop's exit code.
int runApplication();

}  // namespace marlix::app
