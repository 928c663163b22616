// The process-wide settings of the application object: names (which place
// its settings and data) and the theme. The program and every driver that
// shows its window call this once, right after making the QApplication.
#pragma once

class QApplication;

namespace marlix::app {

void configureApplication(QApplication& app);

}  // namespace marlix::app
