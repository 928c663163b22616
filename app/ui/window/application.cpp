#include "app/ui/window/application.h"

#include <QApplication>

#include "app/platform/app_updater.h"
#include "app/platform/build_info.h"
#include "app/services/server_manager.h"
#include "app/ui/desktop_platform.h"
#include "app/ui/setup/first_run_setup_view.h"
#include "app/ui/theme.h"

namespace marlix::app {

void configureApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("MarlixSQL"));
  QApplication::setOrganizationName(QStringLiteral("MarlixSQL"));
  Theme::apply(app);
}

MainWindow::Setup applicationSetup() {
  static AppBuildInfo buildInfo;
  static DesktopUrlOpener urlOpener;
  MainWindow::Setup setup;
  setup.state.buildInfo = &buildInfo;
  setup.state.updateEnvironment.buildInfo = &buildInfo;
  setup.state.updateEnvironment.urlOpener = &urlOpener;
  // The application's own updater, around the keychain delegate the update
  // manager makes, telling the user through the window's message boxes.
  setup.state.updateEnvironment.makeUpdater =
      [](FrameworkUpdateDelegate* delegate,
         const UpdateManager::Environment& env) -> std::unique_ptr<Updater> {
    return std::make_unique<AppUpdater>(delegate, env.buildInfo, env.dialogs, env.urlOpener,
                                        env.fetch);
  };
  setup.serverManager = &ServerManager::shared();
  setup.localServerSetup = [manager = setup.serverManager](AppState& state,
                                                           QWidget* parent) -> QDialog* {
    return new FirstRunSetupView(state, parent, manager);
  };
  return setup;
}

int runApplication() {
  const int code = QApplication::exec();
  // Deferred deletes posted while the loop ended would otherwise run inside
  // the application object's destructor, after the objects they reach.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}

}  // namespace marlix::app
