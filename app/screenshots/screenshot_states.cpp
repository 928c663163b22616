/*
 * Builds the window setup for screenshots and the ordered, named list of states that each drive a
 * MainWindow into one picture. Some states start live helpers parented to the window, so they go
 * with it: a loopback HTTPS feed behind an UpdateManager, or a local server process for connection
 * and tree pictures. Other states fill the window's AppState directly with canned tabs, SQL and
 * results. waitFor pumps the event loop so that tests, queries, refreshes and update checks finish
 * before a state function returns.
 */
#include "app/screenshots/screenshot_states.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>

#include "app/net/connection.h"
#include "app/platform/build_info.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/screenshots/admin_scene.h"
#include "app/screenshots/feed_server.h"
#include "app/screenshots/local_server.h"
#include "app/screenshots/scene_steps.h"
#include "app/services/update_manager.h"
#include "app/state/app_state.h"
#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/admin/restore_database_sheet.h"
#include "app/ui/desktop_platform.h"
#include "app/ui/disclosure.h"
#include "app/ui/setup/first_run_setup_view.h"
#include "app/ui/setup/update_account_sheet.h"
#include "app/ui/setup/update_sheet.h"
#include "app/ui/sidebar/connection_row.h"
#include "app/ui/sidebar/database_row.h"
#include "app/ui/sidebar/new_connection_sheet.h"
#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/sidebar/table_row.h"
#include "app/ui/window/main_window.h"
#include "app/ui/workspace/query_tab_bar.h"
#include "app/ui/workspace/query_tab_item.h"
#include "app/ui/workspace/results_grid.h"
#include "app/ui/workspace/results_grid_model.h"
#include "app/ui/workspace/results_view.h"
#include "app/ui/workspace/sql_workspace_view.h"

namespace marlix::app {

namespace {

// The update sheet's surroundings: a loopback feed and the manager on it,
// gone with the window.
class UpdateScene : public QObject {
 public:
  // Parented to the window, so it and the feed it runs are destroyed with it. A feed that fails to
  // start is only reported, and the sheet then shows whatever the check ends with.
  UpdateScene(MainWindow& window, int status) : QObject(&window) {
    const QString started = feed_.start();
    if (!started.isEmpty()) std::fprintf(stderr, "update feed: %s\n", qPrintable(started));
    // The same body is set for every status. For a non-2xx status the feed sends an empty body, so
    // the 401 state sees only the status.
    feed_.answer(status, QByteArrayLiteral(R"({"version": "1.4.0", "build": 42, "channel": "stable",
        "published_at": "2026-03-01T09:30:00Z", "minimum_macos": "13.0",
        "release_notes_url": "https://example.com/notes",
        "dmg_url": "https://example.com/MarlixSQL.dmg", "pkg_url": "https://example.com/MarlixSQL_Server.pkg",
        "sha256": {"dmg": "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae",
                   "pkg": "fcde2b2edba56bf408601fb721fe9b5c338d10ee429ea04fae5511b68fbf8fb9"},
        "app": {"version": "1.4.0", "build": 42, "url": "https://example.com/MarlixSQL.dmg",
                "sha256": "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"},
        "server": {"version": "1.4.0", "build": 42, "url": "https://example.com/MarlixSQL_Server.pkg",
                   "sha256": "fcde2b2edba56bf408601fb721fe9b5c338d10ee429ea04fae5511b68fbf8fb9"}})"));
    UpdateManager::Environment env;
    env.buildInfo = &buildInfo_;
    env.urlOpener = &opener_;
    // The fetch trusts the feed's own certificate, which lets the HTTPS check to the loopback feed
    // succeed.
    env.fetch.tls = feed_.trusting();
    // The URL carries the port the feed actually got, so start() must run before this line.
    manager_ =
        std::make_unique<UpdateManager>(feed_.url(QStringLiteral("/updates/latest.json")), env);
  }
  UpdateManager& manager() { return *manager_; }

 private:
  // Members are destroyed in reverse order, so manager_ goes first, while the feed and the objects
  // env points at still exist.
  FeedServer feed_;
  FixedBuildInfo buildInfo_;
  DesktopUrlOpener opener_;
  std::unique_ptr<UpdateManager> manager_;
};

// Hides the new-connection sheet, then opens an update sheet on a fresh scene. It waits until the
// sheet stops being busy or about 10 s pass, and returns the sheet so a caller can go on from it.
UpdateSheet* showUpdateSheet(MainWindow& window, int feedStatus) {
  window.state().setShowingNewConnection(false);
  auto* scene = new UpdateScene(window, feedStatus);
  auto* sheet = new UpdateSheet(&scene->manager(), &window);
  present(window, sheet);
  waitFor([&] { return !sheet->isBusy(); });
  return sheet;
}

// A server of this build beside the window, gone with it.
LocalServer* startServer(MainWindow& window) {
  // Parented to the window so its process is killed when the window goes; callers end their scene
  // on nullptr.
  auto* server = new LocalServer(&window);
  if (!server->start()) {
    std::fprintf(stderr, "the local server did not start\n");
    return nullptr;
  }
  return server;
}

// A profile connected and opened down to a table's columns, after a few
// queries that fill the history.
void showConnectedTree(MainWindow& window) {
  AppState& state = window.state();
  state.setShowingNewConnection(false);
  LocalServer* server = startServer(window);
  if (!server) return;
  // Points at the child's lower port with the fixed password and the database "sales", the name
  // the child is started with.
  auto connection =
      ConnectionPtr::create(QUuid::createUuid(), QStringLiteral("Sales Server"),
                            QStringLiteral("127.0.0.1"), server->tdsPort(), QStringLiteral("sa"),
                            LocalServer::kPassword, QString(), QStringLiteral("sales"));
  state.addConnection(connection);
  ConnectionRow* row = window.sidebar()->rowFor(connection->id());
  if (!row) return;
  // Expanding the row is followed by a wait until it no longer reports connecting, before any
  // query runs.
  row->setExpanded(true);
  waitFor([&] { return !row->isConnecting(); });
  // Makes sure a tab exists to run the statements in.
  if (!state.activeTab()) state.newTab();
  QueryTabPtr tab = state.activeTab();
  if (!tab) return;
  // Create, insert, select, in that order. Each statement waits for the previous to finish
  // executing, so the table exists before its rows go in.
  for (const char* sql :
       {"CREATE TABLE orders (id INT PRIMARY KEY, customer VARCHAR(40), total DECIMAL(10,2))",
        "INSERT INTO orders VALUES (1, 'Ada', 12.50), (2, 'Grace', 99.00)",
        "SELECT customer, total\n  FROM orders\n WHERE total > 10"}) {
    tab->setSql(QString::fromLatin1(sql));
    state.executeQuery(tab);
    waitFor([&] { return !tab->isExecuting(); });
  }
  // Reloads the tree so the newly created table shows under its database.
  row->refresh();
  waitFor([&] { return !row->isRefreshing(); });
  // Opens every database row and every table row inside it, so the columns are visible.
  for (DatabaseRow* database : window.sidebar()->findChildren<DatabaseRow*>()) {
    database->disclosure()->setOpen(true);
    for (TableRow* table : database->findChildren<TableRow*>()) table->disclosure()->setOpen(true);
  }
}

// The new-connection sheet after a test against a server of this build.
void showNewConnectionTest(MainWindow& window, bool good) {
  // The server starts before the sheet shows; if it fails, the window is left without the sheet.
  LocalServer* server = startServer(window);
  if (!server) return;
  window.state().setShowingNewConnection(true);
  auto* sheet = qobject_cast<NewConnectionSheet*>(window.newConnectionSheet());
  if (!sheet) return;
  // Placed like present() does it, but this is the window's own sheet, made visible by the state
  // flag rather than opened here.
  sheet->adjustSize();
  sheet->move(window.geometry().x() + (window.width() - sheet->width()) / 2,
              window.geometry().y() + 40);
  sheet->nameField()->setText(QStringLiteral("Sales Server"));
  sheet->hostField()->setText(QStringLiteral("127.0.0.1"));
  sheet->portField()->setText(QString::number(server->tdsPort()));
  // The good flag picks the real or a wrong password: the ok and failed pictures.
  sheet->passwordField()->setText(good ? LocalServer::kPassword
                                       : QStringLiteral("not-the-password"));
  sheet->testConnection();
  waitFor([&] { return !sheet->isTestingConnection(); });
  // Sized again after the test, since its outcome may change the sheet's content.
  sheet->adjustSize();
}

// The window's state object, with no sheet over the workspace.
AppState* workspaceState(MainWindow& window) {
  window.state().setShowingNewConnection(false);
  return &window.state();
}

const QString kSql =
    QStringLiteral("SELECT id, name, region, revenue\nFROM customers\nORDER BY name;");

// Twelve rows of text cells. rowsAffected matches the row count, and 0.0042 s is the 4ms in
// finishedTab's status line.
QueryResult customers() {
  QueryResult r;
  r.columns = {"id", "name", "region", "revenue"};
  r.rows = {{"1", "Northwind", "EU", "12500.50"},
            {"2", "Contoso", "US", "9800"},
            {"3", "Fabrikam", "US", "15200.75"},
            {"4", "Adventure Works", "APAC", "4300"},
            {"5", "Tailspin", "EU", "100"},
            {"6", "Wide World", "US", "22000"},
            {"7", "Litware", "EU", "7600.25"},
            {"8", "Proseware", "APAC", "18100"},
            {"9", "Lucerne", "EU", "950"},
            {"10", "Coho Winery", "US", "3100"},
            {"11", "Trey Research", "APAC", "12500.5"},
            {"12", "Margie's Travel", "EU", "6400"}};
  r.rowsAffected = 12;
  r.executionTime = 0.0042;
  return r;
}

// The first tab with SQL and one finished result, a second idle tab.
QueryTabPtr finishedTab(AppState& state) {
  // Dereferences the active tab without a check, so the window must already have one.
  QueryTabPtr tab = state.activeTab();
  tab->setTitle(QStringLiteral("Customers"));
  tab->setSql(kSql);
  tab->setResults({customers()});
  // A second tab is added and the first made active again, so the bar shows two tabs with the
  // finished one in front.
  state.newTab();
  state.setActiveTabID(tab->id());
  state.setStatusMessage(QStringLiteral("12 rows \u00b7 4ms"));
  return tab;
}

// A remote profile as the admin screens show it before its status arrives;
// the screens that show it keep it.
QSharedPointer<Connection> remoteProfile(const QString& adminToken) {
  // Port 1433, no database; an empty adminToken gives the variant without admin actions.
  return QSharedPointer<Connection>::create(
      QUuid::createUuid(), QStringLiteral("Production"), QStringLiteral("db.example.net"), 1433,
      QStringLiteral("sa"), QStringLiteral("secret"), adminToken, QString());
}

// The connected tree with an admin token on its profile, so the engine panel
// offers its actions, with the sidebar `sidebarWidth` wide.
void showEngineStatusRow(MainWindow& window, int sidebarWidth) {
  showConnectedTree(window);
  // Only profiles that reached connected get the token.
  for (const ConnectionPtr& connection : window.state().connections())
    if (connection->isConnected())
      connection->setAdminToken(QStringLiteral("screenshot-admin-token"));
  // Closes the database rows the connected tree opened, leaving the connection row compact.
  for (DatabaseRow* database : window.sidebar()->findChildren<DatabaseRow*>())
    database->disclosure()->setOpen(false);
  // The rest goes to the workspace after the handle. For example, a 1200 wide window, a 260
  // sidebar and a 1 pixel handle leave 939.
  if (auto* splitter = window.findChild<QSplitter*>())
    splitter->setSizes({sidebarWidth, window.width() - sidebarWidth - splitter->handleWidth()});
}

// A second, smaller result set for the multi-result state.
QueryResult orderTotals() {
  QueryResult r;
  r.columns = {"region", "orders"};
  r.rows = {{"EU", "5"}, {"US", "4"}, {"APAC", "3"}};
  r.rowsAffected = 3;
  r.executionTime = 0.0011;
  return r;
}

void showEngineDetail(MainWindow& window, const QString& adminToken) {
  window.state().setShowingNewConnection(false);
  // The dialogs object is deleted when the view is destroyed, through the destroyed hookup below.
  auto* dialogs = new WidgetDialogs(&window);
  auto* view = new RemoteEngineDetailView(nullptr, remoteProfile(adminToken), dialogs, &window);
  QObject::connect(view, &QObject::destroyed, [dialogs] { delete dialogs; });
  present(window, view);
}

}  // namespace

MainWindow::Setup screenshotSetup() {
  // Static because the setup keeps raw pointers to them, which must stay valid for the window's
  // whole life.
  static FixedBuildInfo buildInfo;
  static DesktopUrlOpener urlOpener;
  MainWindow::Setup setup;
  // Secrets stay in memory for the run.
  setup.state.secretStore = std::make_shared<MemorySecretStore>();
  setup.state.buildInfo = &buildInfo;
  setup.state.updateEnvironment.urlOpener = &urlOpener;
  // A loopback feed address, so any update check the window makes on its own stays on the machine.
  setup.state.updateFeedURL = QUrl(QStringLiteral("https://127.0.0.1:9/updates/latest.json"));
  return setup;
}

const std::vector<ScreenshotState>& screenshotStates() {
  // Built once on first call. Order matters: later states rely on the profile the connected-tree
  // state saves.
  static const std::vector<ScreenshotState> states = {
      {QStringLiteral("main-window"), [](MainWindow&) {}},
      {QStringLiteral("new-connection-test-ok"),
       [](MainWindow& window) { showNewConnectionTest(window, true); }},
      {QStringLiteral("new-connection-test-failed"),
       [](MainWindow& window) { showNewConnectionTest(window, false); }},
      // After the states of a first start: its profile stays saved for the states below.
      {QStringLiteral("connected-tree"), showConnectedTree},
      {QStringLiteral("setup-sheet-lan"),
       [](MainWindow& window) {
         window.state().setShowingNewConnection(false);
         auto* sheet = new FirstRunSetupView(nullptr, &systemClock(), &window);
         present(window, sheet);
         // The form is copied, changed and set back, then the sheet is resized to its new content.
         FirstRunSetupForm form = sheet->form();
         form.allowLANConnections = true;
         form.advertisedHost = QStringLiteral("192.168.1.20");
         sheet->setForm(form);
         sheet->adjustSize();
       }},
      {QStringLiteral("update-sheet-available"),
       [](MainWindow& window) { showUpdateSheet(window, 200); }},
      {QStringLiteral("update-sheet-failed"),
       [](MainWindow& window) { showUpdateSheet(window, 401); }},
      {QStringLiteral("update-account-sheet"),
       [](MainWindow& window) {
         // Starts from the available-update picture, then opens the account sheet over it.
         UpdateSheet* updates = showUpdateSheet(window, 200);
         updates->showUpdateAccount();
         UpdateAccountSheet* account = updates->accountSheet();
         if (!account) return;
         account->usernameField()->setText(QStringLiteral("ana"));
         account->passwordField()->setText(QStringLiteral("correct horse"));
         account->save();
         account->adjustSize();
         // 200 pixels down, below where present() puts the update sheet at 40.
         account->move(window.geometry().x() + (window.width() - account->width()) / 2,
                       window.geometry().y() + 200);
         // Mapped anew at its grown size: the desktop keeps no stale strip of it.
         account->hide();
         account->show();
         // Let the grown sheet paint its new rows before the capture.
         QElapsedTimer shown;
         shown.start();
         // The predicate ignores state; it only keeps the event loop running for about 300 ms.
         waitFor([&] { return shown.elapsed() > 300; });
       }},
      {QStringLiteral("admin-login-rows"), showLoginRows},
      {QStringLiteral("admin-login-editor-error"), showLoginEditorWithError},
      {QStringLiteral("admin-service-login-sheet"), showServiceLoginSheet},
      {QStringLiteral("admin-database-role-sheet"), showDatabaseRoleSheet},
      {QStringLiteral("admin-object-permission-sheet"), showObjectPermissionSheet},
      {QStringLiteral("engine-detail-logins"), showEngineDetailLogins},
      {QStringLiteral("workspace-sorted-grid"),
       [](MainWindow& window) {
         AppState* state = workspaceState(window);
         finishedTab(*state);
         ResultsGrid* grid = window.workspace()->resultsView()->grid();
         // Column 3 is revenue in customers(). Its header is clicked twice and rows 1 and 2
         // toggled, all through the model.
         grid->model()->headerClicked(3);
         grid->model()->headerClicked(3);
         grid->model()->toggleRow(1);
         grid->model()->toggleRow(2);
       }},
      {QStringLiteral("workspace-messages"),
       [](MainWindow& window) {
         // What an UPDATE leaves: no rows, the count of rows it changed.
         AppState* state = workspaceState(window);
         QueryTabPtr tab = finishedTab(*state);
         tab->setSql(QStringLiteral("UPDATE customers\nSET region = 'EU'\nWHERE region = 'EMEA'"));
         QueryResult updated;
         updated.rowsAffected = 12;
         updated.executionTime = 0.0042;
         tab->setResults({updated});
         // Switches the results view to pane 1 for this picture.
         window.workspace()->resultsView()->setSelectedPane(1);
       }},
      {QStringLiteral("workspace-error"),
       [](MainWindow& window) {
         AppState* state = workspaceState(window);
         QueryTabPtr tab = finishedTab(*state);
         tab->setSql(QStringLiteral("SELECT id, name\nFROM customers\nWHERE region = 'EU' ORDER"));
         // Clears the rows before the error, so only the error and the Error status show.
         tab->setResults({});
         tab->setError(QStringLiteral("parse error at 3:26: expected BY after ORDER"));
         state->setStatusMessage(QStringLiteral("Error"));
       }},
      {QStringLiteral("workspace-long-notice-smallest"),
       [](MainWindow& window) {
         // A start-up notice far wider than the toolbar, at the smallest
         // window: shortened in the middle, whole in its tool tip.
         AppState* state = workspaceState(window);
         finishedTab(*state);
         // The status is set directly, with no file read involved.
         state->setErrorStatus(QStringLiteral(
             "secrets.json could not be read whole (the file is not valid JSON: unterminated "
             "string at byte 312; the 1 secret before it is kept); it is kept as "
             "secrets.json.damaged; Saved tabs were damaged (not valid JSON: unterminated string "
             "at byte 161); 2 tabs are back (\u201cKept\u201d, \u201cSecond\u201d) and what "
             "was stored is kept as savedQueryTabs.json.damaged"));
       },
       true},
      {QStringLiteral("workspace-executing"),
       [](MainWindow& window) {
         AppState* state = workspaceState(window);
         QueryTabPtr tab = finishedTab(*state);
         tab->setResults({});
         // The flag is set without running anything, so the tab stays in its executing look for
         // the capture.
         tab->setIsExecuting(true);
         state->setStatusMessage(QStringLiteral("Executing query..."));
       }},
      {QStringLiteral("workspace-result-sets"),
       [](MainWindow& window) {
         AppState* state = workspaceState(window);
         QueryTabPtr tab = finishedTab(*state);
         QueryResult none;
         none.rowsAffected = 2;
         // The third set has no columns or rows, only a count of 2. Index 1 selects the order
         // totals.
         tab->setResults({customers(), orderTotals(), none});
         window.workspace()->resultsView()->setSelectedResultSet(1);
       }},
      {QStringLiteral("workspace-no-tab"),
       [](MainWindow& window) {
         // Closing the last tab opens a fresh one: an emptied list shows the state.
         workspaceState(window)->setQueryTabs({});
       }},
      {QStringLiteral("workspace-tab-rename"),
       [](MainWindow& window) {
         AppState* state = workspaceState(window);
         QueryTabPtr tab = finishedTab(*state);
         // Only when the bar has an item for the finished tab; otherwise the state shows no
         // rename.
         if (QueryTabItem* item = window.workspace()->tabBar()->item(tab->id()))
           item->beginRename();
       }},
      {QStringLiteral("sidebar-engine-status"),
       [](MainWindow& window) { showEngineStatusRow(window, MainWindow::kSidebarIdealWidth); }},
      {QStringLiteral("sidebar-engine-status-narrow"),
       [](MainWindow& window) { showEngineStatusRow(window, MainWindow::kSidebarMinWidth); }},
      {QStringLiteral("sidebar-tree-narrow"),
       [](MainWindow& window) {
         showConnectedTree(window);
         // Same split as the narrow engine status, but the tree's database rows stay open.
         if (auto* splitter = window.findChild<QSplitter*>())
           splitter->setSizes(
               {MainWindow::kSidebarMinWidth,
                window.width() - MainWindow::kSidebarMinWidth - splitter->handleWidth()});
       }},
      {QStringLiteral("service-rows"), showServiceRows},
      {QStringLiteral("service-row-failed-narrow"), showFailedServiceRowNarrow},
      {QStringLiteral("service-row-failed-smallest"), showFailedServiceRowNarrow, true},
      {QStringLiteral("engine-detail-databases"), showEngineDetailDatabases},
      {QStringLiteral("engine-detail-admin"),
       [](MainWindow& window) { showEngineDetail(window, "token"); }},
      {QStringLiteral("engine-detail-no-token"),
       [](MainWindow& window) { showEngineDetail(window, QString()); }},
      {QStringLiteral("create-database-sheet"),
       [](MainWindow& window) {
         // A remote profile with a token, and the name field filled in.
         auto* sheet =
             new CreateDatabaseSheet(nullptr, remoteProfile(QStringLiteral("token")), &window);
         present(window, sheet);
         sheet->nameField()->setText(QStringLiteral("sales"));
       }},
      {QStringLiteral("restore-database-sheet"),
       [](MainWindow& window) {
         // Given no objects for its first three arguments, only the profile and the database name.
         auto* sheet = new RestoreDatabaseSheet(nullptr, nullptr, nullptr,
                                                remoteProfile(QStringLiteral("token")),
                                                QStringLiteral("sales"), &window);
         present(window, sheet);
       }},
  };
  return states;
}

}  // namespace marlix::app
