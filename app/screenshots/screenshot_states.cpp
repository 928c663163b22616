#include "app/screenshots/screenshot_states.h"

#include "app/screenshots/admin_scene.h"
#include "app/ui/window/main_window.h"

namespace marlix::app {

const std::vector<ScreenshotState>& screenshotStates() {
  static const std::vector<ScreenshotState> states = {
      {QStringLiteral("main-window"), [](MainWindow&) {}},
      {QStringLiteral("admin-login-rows"), showLoginRows},
      {QStringLiteral("admin-login-editor-error"), showLoginEditorWithError},
      {QStringLiteral("admin-service-login-sheet"), showServiceLoginSheet},
      {QStringLiteral("admin-database-role-sheet"), showDatabaseRoleSheet},
      {QStringLiteral("admin-object-permission-sheet"), showObjectPermissionSheet},
  };
  return states;
}

}  // namespace marlix::app
