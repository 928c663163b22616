/*
 * A panel that lists the connection's databases as RemoteDatabaseAdminRow widgets, with header
 * buttons for schema refresh and database creation. rebuild re-reads the database list and the
 * admin token; it runs at construction and on databasesChanged and adminTokenChanged, so the rows,
 * count, hint and create button follow the latest data. Row callbacks capture a copy of their
 * DatabaseObject and route use, backup, restore and drop through AppState. Create and restore open
 * sheets held in QPointer slots, so a second click while a sheet is open does nothing.
 */
#include "app/ui/admin/engine_databases_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/platform/dialogs.h"
#include "app/state/app_state.h"
#include "app/ui/action_button.h"
#include "app/ui/admin/detail_parts.h"
#include "app/ui/admin/remote_database_admin_row.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

EngineDatabasesPanel::EngineDatabasesPanel(AppState* state, QSharedPointer<Connection> connection,
                                           Dialogs* dialogs, QWidget* parent)
    : QWidget(parent), state_(state), connection_(std::move(connection)), dialogs_(dialogs) {
  auto* databases = new QWidget(this);
  auto* column = new QVBoxLayout(databases);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  databaseCount_ = new QLabel(databases);
  databaseCount_->setObjectName(QStringLiteral("DatabaseCount"));
  databaseCount_->setFont(Fonts::monospaced(12));
  setTextColor(databaseCount_, Theme::marlixSubtext());
  refreshSchemaButton_ = new IconButton(QStringLiteral("arrow.clockwise"), Theme::marlixText(),
                                        QStringLiteral("Refresh remote schema"), 12, databases);
  createDatabaseButton_ =
      makeActionButton(QStringLiteral("Create Database"), QStringLiteral("cylinder.split.1x2"),
                       Theme::marlixText(), databases);
  header->addWidget(databaseCount_);
  header->addStretch(1);
  header->addWidget(refreshSchemaButton_);
  header->addWidget(createDatabaseButton_);
  column->addLayout(header);
  tokenHint_ = dimText(QStringLiteral("Add the remote admin token to enable create, restore, drop, "
                                      "restart, and audit actions."),
                       11, databases);
  tokenHint_->setObjectName(QStringLiteral("AdminTokenHint"));
  column->addWidget(tokenHint_);
  databaseList_ = new QWidget(databases);
  databaseRows_ = new QVBoxLayout(databaseList_);
  databaseRows_->setContentsMargins(0, 0, 0, 0);
  databaseRows_->setSpacing(6);
  column->addWidget(databaseList_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(detailSection(QStringLiteral("Databases"), databases));

  // The refresh click is only forwarded as a signal; the panel learns that the refresh has ended
  // through setRefreshing.
  connect(refreshSchemaButton_, &QToolButton::clicked, this,
          &EngineDatabasesPanel::refreshRequested);
  connect(createDatabaseButton_, &QPushButton::clicked, this,
          &EngineDatabasesPanel::showCreateDatabase);
  // Both signals rebuild every row, because the rows depend on the list and on whether a token
  // exists.
  connect(connection_.data(), &Connection::databasesChanged, this, &EngineDatabasesPanel::rebuild);
  connect(connection_.data(), &Connection::adminTokenChanged, this, &EngineDatabasesPanel::rebuild);
  rebuild();
}

void EngineDatabasesPanel::setRefreshing(bool refreshing) {
  refreshSchemaButton_->setEnabled(!refreshing);
}

void EngineDatabasesPanel::rebuild() {
  // Any non-empty token counts as admin, and the token is read fresh on every rebuild.
  const bool admin = !connection_->adminToken().isEmpty();
  createDatabaseButton_->setEnabled(admin);
  tokenHint_->setVisible(!admin);
  // The old rows, including any empty-list label, are removed before new ones are added.
  clearRows(databaseRows_);
  const QList<DatabaseObject>& databases = connection_->databases();
  // Example: three databases give the text "3 databases".
  databaseCount_->setText(QString::number(databases.size()) + QStringLiteral(" databases"));
  // With no databases, one dim label takes the place of the rows and the loop is skipped.
  if (databases.isEmpty()) {
    auto* none = new QLabel(QStringLiteral("No databases loaded"), databaseList_);
    none->setObjectName(QStringLiteral("NoDatabases"));
    none->setFont(Fonts::system(12));
    setTextColor(none, Theme::marlixDimtext());
    databaseRows_->addWidget(none);
    return;
  }
  for (const DatabaseObject& database : databases) {
    // Each lambda captures its database by value, so the row keeps acting on the entry it was
    // built for even after the list changes.
    auto* row = new RemoteDatabaseAdminRow(
        database, admin, [this, database] { useDatabase(database); },
        [this, database] {
          // Backup goes straight to the state, without a confirmation.
          if (state_) state_->backupDatabaseSQL(database.name, connection_);
        },
        [this, database] { showRestore(database); }, [this, database] { askToDrop(database); },
        databaseList_);
    databaseRows_->addWidget(row);
  }
}

void EngineDatabasesPanel::useDatabase(const DatabaseObject& database) {
  if (!state_) return;
  // Only the active tab changes; with no active tab, the tabs are still saved.
  if (const QueryTabPtr tab = state_->activeTab()) tab->setSelectedDatabase(database.name);
  state_->saveTabsIfNeeded();
}

void EngineDatabasesPanel::showCreateDatabase() {
  // Returns when the sheet is already open or no admin token is set, so a click on a stale button
  // cannot open it.
  if (createDatabaseSheet_ || connection_->adminToken().isEmpty()) return;
  // The sheet is parented to the top-level window, not to the panel.
  presentSheet(this, createDatabaseSheet_, new CreateDatabaseSheet(state_, connection_, window()));
}

void EngineDatabasesPanel::showRestore(const DatabaseObject& database) {
  if (restoreSheet_ || connection_->adminToken().isEmpty()) return;
  presentSheet(this, restoreSheet_,
               new RestoreDatabaseSheet(state_, state_ ? state_->fileDialogs() : nullptr, dialogs_,
                                        connection_, database.name, window()));
}

void EngineDatabasesPanel::askToDrop(const DatabaseObject& database) {
  if (!dialogs_) return;
  // Each new ask overwrites the pending entry, and the answer reads whatever is pending when it
  // arrives, not the database captured here.
  databasePendingDrop_ = database;
  QPointer<EngineDatabasesPanel> self(this);
  dialogs_->confirm(
      {QStringLiteral("Drop database ") + database.name + QLatin1Char('?'),
       QStringLiteral("This permanently deletes the selected remote database and its tables. This "
                      "cannot be undone."),
       QStringLiteral("Drop Database")},
      [self](bool confirmed) {
        // The QPointer check skips an answer that arrives after the panel is destroyed.
        if (!self) return;
        // Cancel, closing the dialog and the drop itself all end the choice.
        const std::optional<DatabaseObject> pending =
            std::exchange(self->databasePendingDrop_, std::nullopt);
        // exchange has already cleared the pending drop, so a repeated answer finds nothing and
        // drops nothing.
        if (confirmed && pending && self->state_)
          self->state_->dropDatabase(pending->name, self->connection_);
      });
}

}  // namespace marlix::app
