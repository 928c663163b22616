/*
 * Shows one database of a profile as a disclosure titled with its name, whose body holds a
 * TableRow per table, with a right-click menu over the whole group. The menu's actions either call
 * AppState (set the active tab's database, back up, drop) or open a restore sheet. Actions that
 * need a server are offered and run only when a connection was given. The drop confirmation
 * captures only what it needs, so it still acts if the row is replaced while the dialog is open.
 */
#include "app/ui/sidebar/database_row.h"

#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include "app/platform/dialogs.h"
#include "app/ui/admin/restore_database_sheet.h"
#include "app/ui/disclosure.h"
#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/sidebar/sidebar_parts.h"
#include "app/ui/sidebar/table_row.h"
#include "app/ui/theme.h"

namespace marlix::app {

QString DatabaseRow::dropMessage(const QString& database) {
  // Example: for "shop" this reads "This permanently deletes shop and its tables. This cannot be
  // undone."
  return QStringLiteral("This permanently deletes ") + database +
         QStringLiteral(" and its tables. This cannot be undone.");
}

DatabaseRow::DatabaseRow(AppState& state, DatabaseObject database, ConnectionPtr connection,
                         Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      state_(state),
      database_(std::move(database)),
      connection_(std::move(connection)),
      dialogs_(dialogs) {
  setObjectName(QStringLiteral("DatabaseRow"));
  setAccessibleName(database_.name);
  // Created without a parent and handed to the Disclosure as its header.
  QWidget* label = sidebarTitle(QStringLiteral("cylinder"), Theme::marlixCyan(), 12, database_.name,
                                Fonts::system(12), Theme::marlixText(), nullptr);
  // The factory captures copies of the name and table list and a pointer to the state, not this,
  // so it reads nothing from the row when it runs.
  const QString name = database_.name;
  const QList<TableObject> tables = database_.tables;
  AppState* s = &state_;
  disclosure_ = new Disclosure(label, [s, name, tables] {
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Tables appear in the order the DatabaseObject lists them, each parented to the list widget.
    for (const TableObject& t : tables) layout->addWidget(new TableRow(*s, name, t, list));
    return list;
  });
  // On the whole group, its open table list included; the table rows' own
  // menus take precedence over their area.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = makeMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(at));
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(disclosure_);
}

QMenu* DatabaseRow::makeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const auto icon = [](const char* symbol) {
    return Icons::get(QString::fromLatin1(symbol), Theme::marlixText(), 14);
  };
  menu->addAction(icon("checkmark.circle"), QStringLiteral("Use in Active Query Tab"), this,
                  &DatabaseRow::useInActiveTab);
  // Without a connection only the active-tab action is offered.
  if (connection_) {
    menu->addAction(icon("externaldrive"), QStringLiteral("Back Up Database..."), this,
                    &DatabaseRow::backUp);
    menu->addAction(icon("arrow.clockwise.circle"), QStringLiteral("Restore SQL Backup..."), this,
                    &DatabaseRow::requestRestore);
    menu->addSeparator();
    menu->addAction(icon("trash"), QStringLiteral("Drop Database..."), this, &DatabaseRow::drop);
  }
  return menu;
}

void DatabaseRow::useInActiveTab() {
  // With no active tab nothing is selected, but saveTabsIfNeeded is still called.
  if (QueryTabPtr tab = state_.activeTab()) tab->setSelectedDatabase(database_.name);
  state_.saveTabsIfNeeded();
}

void DatabaseRow::backUp() {
  if (connection_) state_.backupDatabaseSQL(database_.name, connection_);
}

void DatabaseRow::requestRestore() {
  // Checked again here because the method is public and can be called on a row without a profile.
  if (!connection_) return;
  auto* sheet = new RestoreDatabaseSheet(&state_, state_.fileDialogs(), &dialogs_, connection_,
                                         database_.name, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

void DatabaseRow::drop() {
  if (!connection_) return;
  // The answer may come after a refresh replaced this row: the state and the
  // profile are held by the continuation, not the row.
  QPointer<AppState> guard(&state_);
  const QString name = database_.name;
  const ConnectionPtr connection = connection_;
  dialogs_.confirm(
      {QStringLiteral("Drop Database?"), dropMessage(name), QStringLiteral("Drop Database")},
      [guard, name, connection](bool confirmed) {
        // A declined answer does nothing, and a state destroyed before the answer is skipped
        // through the QPointer.
        if (confirmed && guard) guard->dropDatabase(name, connection);
      });
}

}  // namespace marlix::app
