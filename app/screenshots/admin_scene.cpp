/*
 * Builds screenshot scenes of the administration and service interface over a main window.
 * AdminScene starts a loopback ListingPeer that answers scripted commands through answer(), plus
 * an AppState with an in-memory secret store and an ini settings file. It connects to that peer
 * and waits until the attempt settles. ServiceScene and FailedServiceScene write a placeholder
 * property list, logs and shell launchers, so their ServerManagers report fixed states. Each show
 * function parents its scene to the window and then presents a sheet, view or row.
 */
#include "app/screenshots/admin_scene.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

#include "app/platform/build_info.h"
#include "app/platform/memory_secret_store.h"
#include "app/screenshots/scene_steps.h"
#include "app/services/server_manager.h"
#include "app/ui/admin/activation_api_login_sheet.h"
#include "app/ui/admin/database_role_sheet.h"
#include "app/ui/admin/login_editor_sheet.h"
#include "app/ui/admin/login_row.h"
#include "app/ui/admin/object_permission_sheet.h"
#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/admin/sheet_frame.h"
#include "app/ui/desktop_platform.h"
#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/sidebar/service_control_row.h"
#include "app/ui/window/main_window.h"
#include "tests/app/net/listing_peer.h"

namespace marlix::app {
namespace {

using testing::ListingPeer;

// Epoch seconds `seconds` from now, taken when the answer is built, so the value stays ahead of
// the clock whenever the scene runs.
QString inSeconds(qint64 seconds) {
  return QString::number(QDateTime::currentSecsSinceEpoch() + seconds);
}

// Matches each command either exactly or by prefix, and order matters. The exact ".tables sales"
// must be tested before the ".tables" prefix, which answers every other database with no tables.
QJsonObject answer(const QString& sql) {
  const QString now = QStringLiteral("2026-03-01T09:30:00Z");
  if (sql == QLatin1String(".health")) return ListingPeer::rows({{"ok"}});
  if (sql.startsWith(QLatin1String(".admin.status")) || sql == QLatin1String(".status"))
    return ListingPeer::rows({{"database", "default"}, {"version", "1.0.0"}});
  if (sql == QLatin1String(".databases"))
    return ListingPeer::rows({{"default"}, {"sales"}, {"archive"}});
  if (sql == QLatin1String(".tables sales"))
    return ListingPeer::rows({{"orders"}, {"customers"}, {"invoices"}});
  if (sql.startsWith(QLatin1String(".tables"))) return ListingPeer::rows({});
  if (sql.startsWith(QLatin1String(".columns"))) return ListingPeer::rows({{"id", "INT", "NO"}});
  if (sql == QLatin1String(".logins"))
    return ListingPeer::rows({
        {"sa", "security_admin", "NO", now, now, now, "", "0", "0"},
        {"alice", "developer", "YES", now, "2026-02-11T08:12:40Z", now, "", "0", "0"},
        {"bob", "read_only", "NO", now, now, now, "", "5", inSeconds(900)},
        {"carol", "developer", "NO", now, now, now, "2026-01-01T00:00:00Z", "0", "0"},
        {"tessaly_api", "security_admin", "NO", now, now, now, "", "0", "0"},
    });
  if (sql == QLatin1String(".database_roles"))
    return ListingPeer::rows(
        {{"sales", "alice", "db_datawriter"}, {"archive", "carol", "db_datareader"}});
  if (sql == QLatin1String(".object_permissions"))
    return ListingPeer::rows({{"sales", "bob", "invoices", "SELECT", "DENY"},
                              {"sales", "carol", "orders", "UPDATE", "GRANT"},
                              {"sales", "alice", "customers", "DELETE", "deny"}});
  // Anything unscripted gets an error, so a screenshot that reaches an unexpected command shows it
  // rather than empty data.
  return ListingPeer::error(QStringLiteral("not in the screenshot script"));
}

}  // namespace

// Kept behind one pointer, so the addresses handed to the collaborators below stay put while the
// scene lives.
struct AdminScene::Parts {
  AppBuildInfo buildInfo;
  DesktopUrlOpener opener;
  ListingPeer peer{answer};
};

AdminScene::AdminScene(MainWindow& window) : QObject(&window), parts_(std::make_unique<Parts>()) {
  if (!parts_->peer.listen()) std::fprintf(stderr, "admin scene: no loopback port\n");
  AppState::Collaborators c;
  // An in-memory store keeps the scene's credentials out of the desktop keyring and the secrets
  // folder.
  c.secretStore = std::make_shared<MemorySecretStore>();
  c.updateEnvironment.buildInfo = &parts_->buildInfo;
  c.updateEnvironment.urlOpener = &parts_->opener;
  c.settings = std::make_shared<QSettings>(QDir::home().filePath(QStringLiteral("admin-scene.ini")),
                                           QSettings::IniFormat);
  c.buildInfo = &parts_->buildInfo;
  state_ = std::make_unique<AppState>(std::move(c));
  connection_ = ConnectionPtr::create(QUuid::createUuid(), QStringLiteral("Production engine"),
                                      QStringLiteral("127.0.0.1"), parts_->peer.port() - 1,
                                      QStringLiteral("sa"), QStringLiteral("screenshot"), QString(),
                                      QString());
  bool done = false;
  // The callback only flips `done`. The constructor waits on that flag through waitFor, so it
  // returns once the connect attempt has finished, whether or not it connected.
  connection_->connect([&done] { done = true; });
  waitFor([&] { return done; });
  if (!connection_->isConnected())
    std::fprintf(stderr, "admin scene: %s\n",
                 qPrintable(connection_->connectionError().value_or(QString())));
}

AdminScene::~AdminScene() { connection_->disconnect(); }

void showLoginRows(MainWindow& window) {
  auto* scene = new AdminScene(window);
  // The rows as the logins section lists them, in a panel over the window.
  auto* panel = new QDialog(&window);
  setUpSheetFrame(*panel, 760);
  panel->layout()->addWidget(sheetHeader(QStringLiteral("Logins"),
                                         QStringLiteral("person.crop.circle.badge.key"),
                                         scene->connection()->displayName(), panel));
  auto* rows = new QVBoxLayout;
  rows->setSpacing(6);
  for (const ServerLoginObject& login : scene->connection()->logins())
    rows->addWidget(new LoginRow(login, {}));
  // The cast relies on setUpSheetFrame having given the panel a vertical box layout; the rows go
  // below the header.
  static_cast<QVBoxLayout*>(panel->layout())->addLayout(rows);
  present(window, panel);
}

void showLoginEditorWithError(MainWindow& window) {
  auto* scene = new AdminScene(window);
  auto* sheet = new LoginEditorSheet(LoginEditorSheet::Mode::create(), scene->state(),
                                     scene->connection(), &window);
  // The name holds a semicolon, and the error is set directly with showResultMessage, so the sheet
  // shows the failure without submitting anything.
  sheet->nameField()->setText(QStringLiteral("report;writer"));
  sheet->passwordField()->setText(QStringLiteral("Quarterly-Report-26"));
  sheet->confirmField()->setText(QStringLiteral("Quarterly-Report-26"));
  sheet->showResultMessage(QStringLiteral("Login name contains unsupported characters"));
  present(window, sheet);
}

void showServiceLoginSheet(MainWindow& window) {
  auto* scene = new AdminScene(window);
  auto* sheet = new ActivationAPILoginSheet(scene->state(), scene->connection(), &window);
  sheet->passwordField()->setText(QStringLiteral("Activation-Key-2026!"));
  sheet->confirmField()->setText(QStringLiteral("Activation-Key-2026!"));
  present(window, sheet);
}

void showDatabaseRoleSheet(MainWindow& window) {
  auto* scene = new AdminScene(window);
  present(window, new DatabaseRoleSheet(scene->state(), scene->connection(), &window));
}

namespace {

// The detail view on the scene's connection, scrolled to put the label
// named `anchor` near its top.
void showEngineDetailAt(MainWindow& window, AdminScene& scene, const QString& anchor) {
  auto* dialogs = new WidgetDialogs(&window);
  auto* view = new RemoteEngineDetailView(&scene.state(), scene.connection(), dialogs, &window);
  // WidgetDialogs is deleted explicitly when the view is destroyed, so it lasts exactly as long as
  // the view.
  QObject::connect(view, &QObject::destroyed, [dialogs] { delete dialogs; });
  present(window, view);
  // Lets the presented view lay itself out first; otherwise mapTo would use positions that do not
  // match the final page.
  QCoreApplication::processEvents();
  if (auto* scroll = view->findChild<QScrollArea*>()) {
    if (auto* label = view->findChild<QLabel*>(anchor))
      scroll->verticalScrollBar()->setValue(label->mapTo(scroll->widget(), QPoint()).y() - 40);
  }
}

// A service launcher that answers every status question with `code`.
QString writeLauncher(const QString& folder, const QString& name, int code) {
  // Returns the path even when the file cannot be opened, so the manager is then given a launcher
  // that does not exist.
  const QString path = folder + QLatin1Char('/') + name;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return path;
  file.write("#!/bin/sh\nexit " + QByteArray::number(code) + "\n");
  file.close();
  // Owner-only read, write and execute, set after close so the file is complete before it becomes
  // runnable.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// The managers of the service rows and their launchers, gone with the window.
class ServiceScene : public QObject {
 public:
  explicit ServiceScene(MainWindow& window) : QObject(&window) {
    // An installed agent, so the stopped one reads "installed but stopped".
    QDir().mkpath(QFileInfo(ServerManager::installedPlistURL()).path());
    QFile plist(ServerManager::installedPlistURL());
    if (plist.open(QIODevice::WriteOnly)) plist.write("<plist/>\n");
    // Index 0 gets the launcher that exits 0 and index 1 the other one, matching running() and
    // stopped() below.
    for (int code : {0, 113}) {
      ServerManager::Environment env;
      env.launcherPath = writeLauncher(dir_.path(), QStringLiteral("launcher-%1").arg(code), code);
      env.build = std::make_shared<FixedBuildInfo>();
      env.secrets = std::make_shared<MemorySecretStore>();
      managers_.push_back(std::make_unique<ServerManager>(std::move(env)));
    }
  }
  ServerManager& running() { return *managers_[0]; }
  ServerManager& stopped() { return *managers_[1]; }

 private:
  // Declared before managers_, so the managers are destroyed first and the launchers still exist
  // while they go; the temporary folder is removed with the scene.
  QTemporaryDir dir_;
  std::vector<std::unique_ptr<ServerManager>> managers_;
};

// A loaded agent whose server could not bind its port, as the server and
// the launcher log it; the logs go with the window.
class FailedServiceScene : public QObject {
 public:
  explicit FailedServiceScene(MainWindow& window) : QObject(&window) {
    QDir().mkpath(QFileInfo(ServerManager::installedPlistURL()).path());
    QFile plist(ServerManager::installedPlistURL());
    if (plist.open(QIODevice::WriteOnly)) plist.write("<plist/>\n");
    QDir().mkpath(ServerManager::logFolder());
    // Two logs: an ordinary start line, and the error line the row shows for a failed start.
    for (const auto& [name, text] :
         {std::pair{"server.log", QByteArray("Starting MarlixSQL Server...\n")},
          std::pair{"server_error.log",
                    QByteArray("Failed to start server: cannot open the data root "
                               "/home/ana/Library/a_rather_long_folder_name_0/MarlixSQL: "
                               "Permission denied\n")}}) {
      QFile log(ServerManager::logFolder() + QLatin1Char('/') + QLatin1String(name));
      if (log.open(QIODevice::WriteOnly)) log.write(text);
    }
    ServerManager::Environment env;
    env.launcherPath = writeLauncher(dir_.path(), QStringLiteral("launcher"), 0);
    env.build = std::make_shared<FixedBuildInfo>();
    env.secrets = std::make_shared<MemorySecretStore>();
    manager_ = std::make_unique<ServerManager>(std::move(env));
  }
  ~FailedServiceScene() override {
    // Resets the manager first, then deletes the log folder and the property list that the
    // constructor wrote.
    manager_.reset();
    QDir(ServerManager::logFolder()).removeRecursively();
    QFile::remove(ServerManager::installedPlistURL());
  }
  ServerManager& manager() { return *manager_; }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<ServerManager> manager_;
};

// The row of `manager` at the top of the sidebar's list.
void insertServiceRow(MainWindow& window, ServerManager& manager, int at) {
  QWidget* list = window.sidebar()->findChild<QWidget*>(QStringLiteral("SidebarList"));
  // If the sidebar has no widget with that object name, or its layout is not a vertical box,
  // nothing is inserted.
  auto* column = list ? qobject_cast<QVBoxLayout*>(list->layout()) : nullptr;
  if (column) column->insertWidget(at, new ServiceControlRow(manager, list));
}

}  // namespace

void showFailedServiceRowNarrow(MainWindow& window) {
  auto* scene = new FailedServiceScene(window);
  insertServiceRow(window, scene->manager(), 0);
  // Narrows the sidebar to its minimum and gives the rest, less the splitter handle, to the
  // workspace. For example, a 1200-wide window with a 4-pixel handle and a 240 minimum gets sizes
  // 240 and 956.
  if (auto* splitter = window.findChild<QSplitter*>())
    splitter->setSizes({MainWindow::kSidebarMinWidth,
                        window.width() - MainWindow::kSidebarMinWidth - splitter->handleWidth()});
}

void showEngineDetailLogins(MainWindow& window) {
  // Scrolled to the logins, the grids above them out of sight.
  showEngineDetailAt(window, *new AdminScene(window), QStringLiteral("LoginCount"));
}

void showEngineDetailDatabases(MainWindow& window) {
  auto* scene = new AdminScene(window);
  // Set before the view is built, so the view finds a token on the connection from the start.
  scene->connection()->setAdminToken(QStringLiteral("screenshot-admin-token"));
  showEngineDetailAt(window, *scene, QStringLiteral("DatabaseCount"));
}

void showServiceRows(MainWindow& window) {
  // Where the window shows the row: at the top of the sidebar's list, at
  // the sidebar's width, with the workspace and its tabs in view beside it.
  auto* scene = new ServiceScene(window);
  int at = 0;
  // `at` goes 0 then 1, so the running row sits above the stopped one at the top of the list.
  for (ServerManager* manager : {&scene->running(), &scene->stopped()})
    insertServiceRow(window, *manager, at++);
}

void showObjectPermissionSheet(MainWindow& window) {
  auto* scene = new AdminScene(window);
  auto* sheet = new ObjectPermissionSheet(scene->state(), scene->connection(), &window);
  present(window, sheet);
  // As a user who chose the sales database would see it.
  const int sales = sheet->databasePicker()->findData(QStringLiteral("sales"));
  sheet->databasePicker()->setCurrentIndex(sales);
  // setCurrentIndex does not emit activated, which Qt fires only on a user's choice, so it is
  // emitted by hand to run the sheet's reaction to a pick.
  emit sheet->databasePicker()->activated(sales);
}

}  // namespace marlix::app
