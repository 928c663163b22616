#include "app/screenshots/screenshot_states.h"

#include "app/ui/window/main_window.h"

namespace marlix::app {

const std::vector<ScreenshotState>& screenshotStates() {
  static const std::vector<ScreenshotState> states = {
      {QStringLiteral("main-window"), [](MainWindow&) {}},
  };
  return states;
}

}  // namespace marlix::app
