// The fixed states the screenshot driver captures, one PNG each.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "app/ui/window/main_window.h"

namespace marlix::app {

class MainWindow;

struct ScreenshotState {
  QString name;  // the PNG is "<name>.png"
  // Puts a freshly made, shown window into the state.
  std::function<void(MainWindow&)> prepare;
  // Captured at the window's smallest size instead of its default one.
  bool smallest = false;
};

const std::vector<ScreenshotState>& screenshotStates();

// The window's surroundings for the driver: this build without a bundled
// server, secrets in memory, no local service; the files under the
// temporary HOME the driver runs in.
MainWindow::Setup screenshotSetup();

}  // namespace marlix::app
