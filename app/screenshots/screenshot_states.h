// The fixed states the screenshot driver captures, one PNG each.
#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace marlix::app {

class MainWindow;

struct ScreenshotState {
  QString name;  // the PNG is "<name>.png"
  // Puts a freshly made, shown window into the state.
  std::function<void(MainWindow&)> prepare;
};

const std::vector<ScreenshotState>& screenshotStates();

}  // namespace marlix::app
