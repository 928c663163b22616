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
#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/engine_status_text.h"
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
  connect(c, &Connection::nameChanged, name, [name, c] { name->setFullText(c->displayName()); });
  // A restart that worked disconnects the profile: the sheet goes with it.
  connect(c, &Connection::isConnectedChanged, this, [this] {
    if (!connection_->isConnected()) reject();
  });
  refresh();
  rebuildDatabases();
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
  refreshButton_->setEnabled(!isRefreshingEngine_);
}

void RemoteEngineDetailView::rebuildDatabases() {
  while (QLayoutItem* item = databaseRows_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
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
