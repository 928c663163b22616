// AdminScene: the surroundings of the administration screenshots: a state
// object on the temporary home, and a connection to a scripted loopback peer
// that answers the wire listings with a few logins, databases and tables.
// Gone with the window it is made for.
#pragma once

#include <QObject>
#include <memory>

#include "app/state/app_state.h"

namespace marlix::app {

class MainWindow;

class AdminScene : public QObject {
 public:
  explicit AdminScene(MainWindow& window);
  ~AdminScene() override;

  AppState& state() { return *state_; }
  const ConnectionPtr& connection() const { return connection_; }

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<AppState> state_;
  ConnectionPtr connection_;
};

// The screenshot states of the administration screens.
void showLoginRows(MainWindow& window);
void showLoginEditorWithError(MainWindow& window);
void showServiceLoginSheet(MainWindow& window);
void showDatabaseRoleSheet(MainWindow& window);
void showObjectPermissionSheet(MainWindow& window);
// The engine detail view scrolled to its logins and permissions.
void showEngineDetailLogins(MainWindow& window);
// The engine detail view, with the admin token, scrolled to its databases and actions.
void showEngineDetailDatabases(MainWindow& window);
// The local service row, running and stopped, at the sidebar's ideal width.
void showServiceRows(MainWindow& window);
// The local service row of a server that cannot bind its port, with the
// sidebar at its narrowest.
void showFailedServiceRowNarrow(MainWindow& window);

}  // namespace marlix::app
