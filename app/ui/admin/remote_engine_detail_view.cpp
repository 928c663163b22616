#include "app/ui/admin/remote_engine_detail_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/platform/dialogs.h"
#include "app/state/app_state.h"
#include "app/state/login_management.h"
#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/engine_status_text.h"
#include "app/ui/admin/login_row.h"
#include "app/ui/admin/remote_database_admin_row.h"
#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

const QString kUnknown = QStringLiteral("unknown");
constexpr int kSummaryRoles = 6;
constexpr int kSummaryPermissions = 8;

QLabel* dimText(const QString& text, int points, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(Fonts::system(points));
  label->setWordWrap(true);
  setTextColor(label, Theme::marlixDimtext());
  return label;
}

void clear(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
}

QPushButton* actionButton(const QString& text, const QString& symbol, const QColor& tint, QWidget* parent) {
  auto* button = new QPushButton(Icons::get(symbol, tint, 13), text, parent);
  button->setProperty("actionButton", true);
  button->setAutoDefault(false);
  button->setFont(Fonts::system(12));
  setTextColor(button, tint);
  return button;
}

}  // namespace

RemoteEngineDetailView::RemoteEngineDetailView(AppState* state, QSharedPointer<Connection> connection, Dialogs* dialogs,
                                               QWidget* parent)
    : QDialog(parent), state_(state), connection_(std::move(connection)), dialogs_(dialogs) {
  setObjectName(QStringLiteral("RemoteEngineDetailView"));
  setWindowTitle(QStringLiteral("Remote Engine"));
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(18, 18, 18, 18);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  auto* title = new QLabel(QStringLiteral("Remote Engine"), header);
  title->setFont(Fonts::system(15, QFont::DemiBold));
  setTextColor(title, Theme::marlixText());
  auto* name = new ElidedLabel(connection_->displayName(), Qt::ElideMiddle, header);
  name->setObjectName(QStringLiteral("ConnectionName"));
  name->setFont(Fonts::monospaced(12));
  setTextColor(name, Theme::marlixSubtext());
  titles->addWidget(title);
  titles->addWidget(name);
  headerRow->addLayout(titles, 1);
  auto* done = new QPushButton(QStringLiteral("Done"), header);
  done->setAutoDefault(false);
  headerRow->addWidget(done);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  column->addWidget(header);
  column->addWidget(new MarlixDivider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("DetailBody"));
  auto* parts = new QVBoxLayout(body);
  parts->setContentsMargins(18, 18, 18, 18);
  parts->setSpacing(18);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  const auto grid = [&](const QString& sectionTitle, const QStringList& labels) {
    auto* box = new QWidget(body);
    auto* layout = new QGridLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(14);
    layout->setVerticalSpacing(7);
    layout->setColumnStretch(1, 1);
    for (const QString& label : labels) grid_.insert(label, addGridRow(layout, label));
    parts->addWidget(section(sectionTitle, box));
  };
  grid(QStringLiteral("Status"),
       {QStringLiteral("Status"), QStringLiteral("Version"), QStringLiteral("Uptime"), QStringLiteral("Databases")});
  grid(QStringLiteral("Network"), {QStringLiteral("Host"), QStringLiteral("Advertised"), QStringLiteral("Bind"),
                                   QStringLiteral("TDS Port"), QStringLiteral("Wire Port")});
  grid(QStringLiteral("Storage"), {QStringLiteral("Data Root"), QStringLiteral("Active Data"), QStringLiteral("Logs")});
  grid(QStringLiteral("Authentication"),
       {QStringLiteral("Wire Auth"), QStringLiteral("Admin Auth"), QStringLiteral("TDS Auth")});
  parts->addWidget(section(QStringLiteral("Logins"), buildLogins(body)));
  parts->addWidget(section(QStringLiteral("Permissions"), buildPermissions(body)));

  // Databases.
  auto* databases = new QWidget(body);
  auto* dbColumn = new QVBoxLayout(databases);
  dbColumn->setContentsMargins(0, 0, 0, 0);
  dbColumn->setSpacing(8);
  auto* dbHeader = new QHBoxLayout;
  dbHeader->setSpacing(8);
  databaseCount_ = new QLabel(databases);
  databaseCount_->setObjectName(QStringLiteral("DatabaseCount"));
  databaseCount_->setFont(Fonts::monospaced(12));
  setTextColor(databaseCount_, Theme::marlixSubtext());
  refreshSchemaButton_ = new IconButton(QStringLiteral("arrow.clockwise"), Theme::marlixText(),
                                        QStringLiteral("Refresh remote schema"), 12, databases);
  createDatabaseButton_ = actionButton(QStringLiteral("Create Database"), QStringLiteral("cylinder.split.1x2"),
                                       Theme::marlixText(), databases);
  dbHeader->addWidget(databaseCount_);
  dbHeader->addStretch(1);
  dbHeader->addWidget(refreshSchemaButton_);
  dbHeader->addWidget(createDatabaseButton_);
  dbColumn->addLayout(dbHeader);
  tokenHint_ = new QLabel(
      QStringLiteral("Add the remote admin token to enable create, restore, drop, restart, and audit actions."),
      databases);
  tokenHint_->setObjectName(QStringLiteral("AdminTokenHint"));
  tokenHint_->setFont(Fonts::system(11));
  tokenHint_->setWordWrap(true);
  setTextColor(tokenHint_, Theme::marlixDimtext());
  dbColumn->addWidget(tokenHint_);
  databaseList_ = new QWidget(databases);
  databaseRows_ = new QVBoxLayout(databaseList_);
  databaseRows_->setContentsMargins(0, 0, 0, 0);
  databaseRows_->setSpacing(6);
  dbColumn->addWidget(databaseList_);
  parts->addWidget(section(QStringLiteral("Databases"), databases));
  connect(refreshSchemaButton_, &QToolButton::clicked, this, &RemoteEngineDetailView::refreshEngine);

  // Engine actions.
  // Two lines: the six controls do not fit the sheet's width on one.
  auto* actions = new QWidget(body);
  auto* actionLines = new QVBoxLayout(actions);
  actionLines->setContentsMargins(0, 0, 0, 0);
  actionLines->setSpacing(8);
  auto* actionRow = new QHBoxLayout;
  actionRow->setSpacing(10);
  auto* actionRow2 = new QHBoxLayout;
  actionRow2->setSpacing(10);
  actionLines->addLayout(actionRow);
  actionLines->addLayout(actionRow2);
  auto* logs = actionButton(QStringLiteral("Open Logs"), QStringLiteral("doc.text.magnifyingglass"),
                            Theme::marlixText(), actions);
  integrityButton_ =
      actionButton(QStringLiteral("Integrity"), QStringLiteral("checkmark.shield"), Theme::marlixText(), actions);
  auditButton_ =
      actionButton(QStringLiteral("Security Audit"), QStringLiteral("checklist.shield"), Theme::marlixText(), actions);
  auditFilter_ = new QLineEdit(actions);
  auditFilter_->setPlaceholderText(QStringLiteral("Audit filter"));
  auditFilter_->setAccessibleName(QStringLiteral("Audit filter"));
  auditFilter_->setFixedWidth(130);
  refreshButton_ =
      actionButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), Theme::marlixText(), actions);
  restartButton_ = actionButton(QStringLiteral("Restart"), QStringLiteral("arrow.triangle.2.circlepath"),
                                Theme::marlixRed(), actions);
  for (QWidget* w : std::initializer_list<QWidget*>{logs, integrityButton_, auditButton_, auditFilter_})
    actionRow->addWidget(w);
  actionRow->addStretch(1);
  actionRow2->addWidget(refreshButton_);
  actionRow2->addWidget(restartButton_);
  actionRow2->addStretch(1);
  parts->addWidget(actions);
  parts->addStretch(1);

  connect(logs, &QPushButton::clicked, this, [this] {
    if (state_) state_->showRemoteLogs(connection_);
  });
  connect(integrityButton_, &QPushButton::clicked, this, [this] {
    if (state_) state_->showIntegrityReport(connection_);
  });
  connect(auditButton_, &QPushButton::clicked, this, [this] {
    // The filter goes on exactly as typed.
    if (state_) state_->showSecurityAudit(connection_, auditFilter_->text());
  });
  connect(refreshButton_, &QPushButton::clicked, this, &RemoteEngineDetailView::refreshEngine);
  connect(restartButton_, &QPushButton::clicked, this, &RemoteEngineDetailView::askToRestart);
  connect(createDatabaseButton_, &QPushButton::clicked, this, &RemoteEngineDetailView::showCreateDatabase);

  Connection* c = connection_.data();
  for (auto signal : {&Connection::engineStatusChanged, &Connection::hostChanged, &Connection::portChanged,
                      &Connection::passwordChanged, &Connection::adminTokenChanged, &Connection::nameChanged})
    connect(c, signal, this, &RemoteEngineDetailView::refresh);
  connect(c, &Connection::databasesChanged, this, &RemoteEngineDetailView::rebuildDatabases);
  connect(c, &Connection::adminTokenChanged, this, &RemoteEngineDetailView::rebuildDatabases);
  connect(c, &Connection::loginsChanged, this, &RemoteEngineDetailView::rebuildLogins);
  connect(c, &Connection::databaseRolesChanged, this, &RemoteEngineDetailView::rebuildPermissions);
  connect(c, &Connection::objectPermissionsChanged, this, &RemoteEngineDetailView::rebuildPermissions);
  connect(c, &Connection::nameChanged, name, [name, c] { name->setFullText(c->displayName()); });
  // A restart that worked disconnects the profile: the sheet goes with it.
  connect(c, &Connection::isConnectedChanged, this, [this] {
    if (!connection_->isConnected()) reject();
  });
  refresh();
  rebuildLogins();
  rebuildPermissions();
  rebuildDatabases();
}

QWidget* RemoteEngineDetailView::buildLogins(QWidget* parent) {
  auto* logins = new QWidget(parent);
  auto* column = new QVBoxLayout(logins);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  loginCount_ = new QLabel(logins);
  loginCount_->setObjectName(QStringLiteral("LoginCount"));
  loginCount_->setFont(Fonts::monospaced(12));
  setTextColor(loginCount_, Theme::marlixSubtext());
  refreshLoginsButton_ = new IconButton(QStringLiteral("arrow.clockwise"), Theme::marlixText(),
                                        QStringLiteral("Refresh logins"), 12, logins);
  auto* create = actionButton(QStringLiteral("Create Login"), QStringLiteral("person.badge.plus"),
                              Theme::marlixText(), logins);
  auto* api =
      actionButton(QStringLiteral("API Login"), QStringLiteral("key.viewfinder"), Theme::marlixText(), logins);
  header->addWidget(loginCount_);
  header->addStretch(1);
  header->addWidget(refreshLoginsButton_);
  header->addWidget(create);
  header->addWidget(api);
  column->addLayout(header);
  loginList_ = new QWidget(logins);
  loginRows_ = new QVBoxLayout(loginList_);
  loginRows_->setContentsMargins(0, 0, 0, 0);
  loginRows_->setSpacing(6);
  column->addWidget(loginList_);
  column->addWidget(dimText(QStringLiteral("Login, role, permission, lockout, password reset, and audit workflows "
                                           "are routed through the remote admin connection when an admin token is "
                                           "configured."),
                            11, logins));
  connect(refreshLoginsButton_, &QToolButton::clicked, this, &RemoteEngineDetailView::refreshLogins);
  connect(create, &QPushButton::clicked, this, &RemoteEngineDetailView::showCreateLogin);
  connect(api, &QPushButton::clicked, this, &RemoteEngineDetailView::showActivationAPILogin);
  return logins;
}

QWidget* RemoteEngineDetailView::buildPermissions(QWidget* parent) {
  auto* permissions = new QWidget(parent);
  auto* column = new QVBoxLayout(permissions);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* role = actionButton(QStringLiteral("Database Role"), QStringLiteral("person.2.badge.gearshape"),
                            Theme::marlixText(), permissions);
  auto* object = actionButton(QStringLiteral("Object Permission"), QStringLiteral("lock.doc"), Theme::marlixText(),
                              permissions);
  buttons->addWidget(role);
  buttons->addWidget(object);
  buttons->addStretch(1);
  column->addLayout(buttons);
  summary_ = new QWidget(permissions);
  summary_->setObjectName(QStringLiteral("PermissionSummary"));
  summaryRows_ = new QVBoxLayout(summary_);
  summaryRows_->setContentsMargins(0, 0, 0, 0);
  summaryRows_->setSpacing(8);
  column->addWidget(summary_);
  connect(role, &QPushButton::clicked, this, &RemoteEngineDetailView::showDatabaseRoleSheet);
  connect(object, &QPushButton::clicked, this, &RemoteEngineDetailView::showObjectPermissionSheet);
  return permissions;
}

QList<LoginRow*> RemoteEngineDetailView::loginRows() const {
  QList<LoginRow*> rows;
  for (int i = 0; i < loginRows_->count(); ++i)
    if (auto* row = qobject_cast<LoginRow*>(loginRows_->itemAt(i)->widget())) rows.append(row);
  return rows;
}

void RemoteEngineDetailView::rebuildLogins() {
  clear(loginRows_);
  const QList<ServerLoginObject>& logins = connection_->logins();
  loginCount_->setText(QString::number(logins.size()) + QStringLiteral(" server logins"));
  if (logins.isEmpty()) {
    auto* none = dimText(QStringLiteral("No logins returned by the server"), 12, loginList_);
    none->setObjectName(QStringLiteral("NoLogins"));
    loginRows_->addWidget(none);
    auto* provision = actionButton(QStringLiteral("Provision Activation API Login"), QStringLiteral("key.viewfinder"),
                                   Theme::marlixCyan(), loginList_);
    connect(provision, &QPushButton::clicked, this, &RemoteEngineDetailView::showActivationAPILogin);
    loginRows_->addWidget(provision, 0, Qt::AlignLeft);
    return;
  }
  for (const ServerLoginObject& login : logins) {
    // Each action names the login as listed; the toggle reads its state as listed at the click.
    LoginRow::Actions actions;
    actions.onResetPassword = [this, login] { showPasswordReset(login); };
    actions.onToggleEnabled = [this, login] {
      if (!state_) return;
      if (login.isDisabled)
        LoginManagement::enableLogin(*state_, login.name, connection_);
      else
        LoginManagement::disableLogin(*state_, login.name, connection_);
    };
    actions.onUnlock = [this, login] {
      if (state_) LoginManagement::unlockLogin(*state_, login.name, connection_);
    };
    actions.onRoleChange = [this, login](const QString& role) {
      if (state_) LoginManagement::setLoginRole(*state_, role, login.name, connection_);
    };
    actions.onDrop = [this, login] { askToDropLogin(login); };
    auto* row = new LoginRow(login, std::move(actions), systemClock(), loginList_);
    // The name and the time stamps give way at the sheet's width, so the
    // picker and the buttons stay in sight; the full texts stay in the tool tips.
    for (QLabel* label : row->findChildren<QLabel*>()) {
      const QString text = label->text();
      if (label == row->personIcon() || label == row->badgeLabel() ||
          !(text == login.name || text.startsWith(QLatin1String("updated ")) ||
            text.startsWith(QLatin1String("expires "))))
        continue;
      label->setMinimumWidth(1);  // below its text's width: clipped, never pushing the row wider
      label->setToolTip(text);
    }
    loginRows_->addWidget(row);
  }
}

QList<RemoteEngineDetailView::SummaryLine> RemoteEngineDetailView::permissionSummary(
    const QList<DatabaseRoleObject>& roles, const QList<ObjectPermissionObject>& permissions) {
  QList<SummaryLine> lines;
  const QString dot = QStringLiteral(" \u00b7 ");
  for (const DatabaseRoleObject& role : roles.mid(0, kSummaryRoles))
    lines.append({QStringLiteral("cylinder"), Theme::marlixCyan(), role.loginName + dot + role.database, role.role});
  for (const ObjectPermissionObject& p : permissions.mid(0, kSummaryPermissions)) {
    const bool deny = p.state == QLatin1String("DENY");
    lines.append({deny ? QStringLiteral("lock.slash") : QStringLiteral("lock.open"),
                  deny ? Theme::marlixRed() : Theme::systemGreen(), p.loginName + dot + p.objectName,
                  p.state + QLatin1Char(' ') + p.permission});
  }
  return lines;
}

void RemoteEngineDetailView::rebuildPermissions() {
  clear(summaryRows_);
  const QList<SummaryLine> lines = permissionSummary(connection_->databaseRoles(), connection_->objectPermissions());
  if (lines.isEmpty()) {
    auto* none = dimText(QStringLiteral("No explicit database roles or object permissions"), 12, summary_);
    none->setObjectName(QStringLiteral("NoPermissions"));
    summaryRows_->addWidget(none);
    return;
  }
  for (const SummaryLine& line : lines) {
    auto* row = new QWidget(summary_);
    row->setObjectName(QStringLiteral("SummaryRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("SummarySymbol"));
    icon->setPixmap(Icons::pixmap(line.symbol, line.colour, 12));
    icon->setProperty("symbol", line.symbol);
    auto* text = new ElidedLabel(line.text, Qt::ElideMiddle, row);
    text->setObjectName(QStringLiteral("SummaryText"));
    text->setFont(Fonts::system(12));
    setTextColor(text, Theme::marlixText());
    auto* detail = new QLabel(line.detail, row);
    detail->setObjectName(QStringLiteral("SummaryDetail"));
    detail->setFont(Fonts::monospaced(10));
    setTextColor(detail, Theme::marlixSubtext());
    layout->addWidget(icon);
    layout->addWidget(text, 1);
    layout->addWidget(detail);
    summaryRows_->addWidget(row);
  }
}

ElidedLabel* RemoteEngineDetailView::addGridRow(QGridLayout* grid, const QString& label) {
  const int row = grid->rowCount();
  auto* caption = new QLabel(label, grid->parentWidget());
  caption->setFont(Fonts::system(11, QFont::Medium));
  caption->setFixedWidth(92);
  setTextColor(caption, Theme::marlixSubtext());
  auto* value = new ElidedLabel(QString(), Qt::ElideMiddle, grid->parentWidget());
  value->setObjectName(label);
  value->setFont(Fonts::monospaced(11));
  setTextColor(value, Theme::marlixText());
  grid->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(value, row, 1);
  return value;
}

QWidget* RemoteEngineDetailView::section(const QString& title, QWidget* content) {
  auto* box = new QWidget(content->parentWidget());
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* heading = new QLabel(title.toUpper(), box);
  heading->setFont(Fonts::system(10, QFont::DemiBold));
  setTextColor(heading, Theme::marlixDimtext());
  layout->addWidget(heading);
  content->setParent(box);
  layout->addWidget(content);
  return box;
}

QString RemoteEngineDetailView::gridValue(const QString& label) const {
  const ElidedLabel* value = grid_.value(label);
  return value ? value->fullText() : QString();
}

QString RemoteEngineDetailView::uptime() const {
  return formattedUptime(connection_->engineStatus()).value_or(kUnknown);
}

void RemoteEngineDetailView::refresh() {
  const Connection& c = *connection_;
  const EngineStatus& s = c.engineStatus();
  const auto set = [this](const QString& label, const QString& text) { grid_.value(label)->setFullText(text); };
  set(QStringLiteral("Status"), statusValue(s, QStringLiteral("status"), QStringLiteral("ok")));
  set(QStringLiteral("Version"), statusValue(s, QStringLiteral("engine_version"), kUnknown));
  set(QStringLiteral("Uptime"), uptime());
  set(QStringLiteral("Databases"),
      statusValue(s, QStringLiteral("database_count"), QString::number(c.databases().size())));
  set(QStringLiteral("Host"), c.host());  // the profile's, never the server's word
  set(QStringLiteral("Advertised"), statusValue(s, QStringLiteral("advertised_host"), c.host()));
  set(QStringLiteral("Bind"), statusValue(s, QStringLiteral("bind_host"), kUnknown));
  set(QStringLiteral("TDS Port"), statusValue(s, QStringLiteral("tds_port"), QString::number(c.port())));
  set(QStringLiteral("Wire Port"), statusValue(s, QStringLiteral("wire_port"), QString::number(c.port() + 1)));
  set(QStringLiteral("Data Root"), statusValue(s, QStringLiteral("database_root"), kUnknown));
  set(QStringLiteral("Active Data"), statusValue(s, QStringLiteral("data_dir"), kUnknown));
  set(QStringLiteral("Logs"), statusValue(s, QStringLiteral("log_dir"), kUnknown));
  const auto enabled = [](bool on) { return on ? QStringLiteral("enabled") : QStringLiteral("disabled"); };
  set(QStringLiteral("Wire Auth"), statusValue(s, QStringLiteral("wire_auth"), enabled(!c.password().isEmpty())));
  set(QStringLiteral("Admin Auth"), statusValue(s, QStringLiteral("admin_auth"), enabled(!c.adminToken().isEmpty())));
  set(QStringLiteral("TDS Auth"), statusValue(s, QStringLiteral("tds_auth"), kUnknown));

  const bool admin = !c.adminToken().isEmpty();
  createDatabaseButton_->setEnabled(admin);
  integrityButton_->setEnabled(admin);
  auditButton_->setEnabled(admin);
  restartButton_->setEnabled(admin);
  tokenHint_->setVisible(!admin);
  refreshSchemaButton_->setEnabled(!isRefreshingEngine_);
  refreshLoginsButton_->setEnabled(!isRefreshingLogins_);
  refreshButton_->setEnabled(!isRefreshingEngine_);
}

void RemoteEngineDetailView::rebuildDatabases() {
  clear(databaseRows_);
  const QList<DatabaseObject>& databases = connection_->databases();
  databaseCount_->setText(QString::number(databases.size()) + QStringLiteral(" databases"));
  if (databases.isEmpty()) {
    auto* none = new QLabel(QStringLiteral("No databases loaded"), databaseList_);
    none->setObjectName(QStringLiteral("NoDatabases"));
    none->setFont(Fonts::system(12));
    setTextColor(none, Theme::marlixDimtext());
    databaseRows_->addWidget(none);
    return;
  }
  const bool admin = !connection_->adminToken().isEmpty();
  for (const DatabaseObject& database : databases) {
    auto* row = new RemoteDatabaseAdminRow(
        database, admin, [this, database] { useDatabase(database); },
        [this, database] {
          if (state_) state_->backupDatabaseSQL(database.name, connection_);
        },
        [this, database] { showRestore(database); }, [this, database] { askToDrop(database); }, databaseList_);
    databaseRows_->addWidget(row);
  }
}

void RemoteEngineDetailView::useDatabase(const DatabaseObject& database) {
  if (!state_) return;
  if (const QueryTabPtr tab = state_->activeTab()) tab->setSelectedDatabase(database.name);
  state_->saveTabsIfNeeded();
}

void RemoteEngineDetailView::showCreateDatabase() {
  if (createDatabaseSheet_ || connection_->adminToken().isEmpty()) return;
  createDatabaseSheet_ = new CreateDatabaseSheet(state_, connection_, this);
  createDatabaseSheet_->setAttribute(Qt::WA_DeleteOnClose);
  createDatabaseSheet_->open();
}

void RemoteEngineDetailView::showRestore(const DatabaseObject& database) {
  if (restoreSheet_ || connection_->adminToken().isEmpty()) return;
  restoreSheet_ =
      new RestoreDatabaseSheet(state_, state_ ? state_->fileDialogs() : nullptr, connection_, database.name, this);
  restoreSheet_->setAttribute(Qt::WA_DeleteOnClose);
  restoreSheet_->open();
}

void RemoteEngineDetailView::setRefreshingEngine(bool refreshing) {
  if (refreshing == isRefreshingEngine_) return;
  isRefreshingEngine_ = refreshing;
  refresh();
  emit refreshingEngineChanged();
}

void RemoteEngineDetailView::refreshEngine() {
  if (isRefreshingEngine_) return;
  setRefreshingEngine(true);
  QPointer<RemoteEngineDetailView> self(this);
  connection_->refreshSchema([self] {
    if (self) self->setRefreshingEngine(false);
  });
}

void RemoteEngineDetailView::askToDrop(const DatabaseObject& database) {
  if (!dialogs_) return;
  databasePendingDrop_ = database;
  QPointer<RemoteEngineDetailView> self(this);
  dialogs_->confirm({QStringLiteral("Drop database ") + database.name + QLatin1Char('?'),
                     QStringLiteral("This permanently deletes the selected remote database and its tables. This "
                                    "cannot be undone."),
                     QStringLiteral("Drop Database")},
                    [self](bool confirmed) {
                      if (!self) return;
                      // Cancel, closing the dialog and the drop itself all end the choice.
                      const std::optional<DatabaseObject> pending =
                          std::exchange(self->databasePendingDrop_, std::nullopt);
                      if (confirmed && pending && self->state_)
                        self->state_->dropDatabase(pending->name, self->connection_);
                    });
}

void RemoteEngineDetailView::setRefreshingLogins(bool refreshing) {
  if (refreshing == isRefreshingLogins_) return;
  isRefreshingLogins_ = refreshing;
  refreshLoginsButton_->setEnabled(!refreshing);
  emit refreshingLoginsChanged();
}

void RemoteEngineDetailView::refreshLogins() {
  if (isRefreshingLogins_) return;
  setRefreshingLogins(true);
  QPointer<RemoteEngineDetailView> self(this);
  connection_->refreshLogins([self] {
    if (self) self->setRefreshingLogins(false);
  });
}

void RemoteEngineDetailView::askToDropLogin(const ServerLoginObject& login) {
  if (!dialogs_) return;
  loginPendingDrop_ = login;
  QPointer<RemoteEngineDetailView> self(this);
  dialogs_->confirm({QStringLiteral("Drop login ") + login.name + QLatin1Char('?'), QString(),
                     QStringLiteral("Drop Login")},
                    [self](bool confirmed) {
                      if (!self) return;
                      // Cancel, closing the dialog and the drop itself all end the choice.
                      const std::optional<ServerLoginObject> pending =
                          std::exchange(self->loginPendingDrop_, std::nullopt);
                      if (confirmed && pending && self->state_)
                        LoginManagement::dropLogin(*self->state_, pending->name, self->connection_);
                    });
}

template <class Sheet>
void RemoteEngineDetailView::present(QPointer<Sheet>& slot, Sheet* sheet) {
  slot = sheet;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // The slot is the "showing" flag: it empties as the sheet finishes, not when it is deleted later.
  connect(sheet, &QDialog::finished, this, [&slot, sheet] {
    if (slot == sheet) slot = nullptr;
  });
  sheet->open();
}

void RemoteEngineDetailView::showCreateLogin() {
  if (createLoginSheet_ || !state_) return;
  present(createLoginSheet_, new LoginEditorSheet(LoginEditorSheet::Mode::create(), *state_, connection_, this));
}

void RemoteEngineDetailView::showPasswordReset(const ServerLoginObject& login) {
  if (passwordSheet_ || !state_) return;
  present(passwordSheet_,
          new LoginEditorSheet(LoginEditorSheet::Mode::resetPassword(login), *state_, connection_, this));
}

void RemoteEngineDetailView::showActivationAPILogin() {
  if (activationAPILoginSheet_ || !state_) return;
  present(activationAPILoginSheet_, new ActivationAPILoginSheet(*state_, connection_, this));
}

void RemoteEngineDetailView::showDatabaseRoleSheet() {
  if (databaseRoleSheet_ || !state_) return;
  present(databaseRoleSheet_, new DatabaseRoleSheet(*state_, connection_, this));
}

void RemoteEngineDetailView::showObjectPermissionSheet() {
  if (objectPermissionSheet_ || !state_) return;
  present(objectPermissionSheet_, new ObjectPermissionSheet(*state_, connection_, this));
}

void RemoteEngineDetailView::askToRestart() {
  if (confirmingRestart_ || !dialogs_) return;
  confirmingRestart_ = true;
  QPointer<RemoteEngineDetailView> self(this);
  dialogs_->confirm(
      {QStringLiteral("Restart remote MarlixSQL engine?"), QString(), QStringLiteral("Restart Remote Engine")},
      [self](bool confirmed) {
        if (!self) return;
        self->confirmingRestart_ = false;
        if (confirmed && self->state_) self->state_->restartRemoteEngine(self->connection_);
      });
}

}  // namespace marlix::app
