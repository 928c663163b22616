// TableRow: one table under its database in the sidebar. Opening it lists
// the columns (built on the first opening); its label shows an "eye" button
// while the pointer is over it; its menu browses the table and writes the
// SELECT and INSERT templates into the active tab. Holds the state weakly
// through its owner's lifetime: the sidebar that made it outlives it.
#pragma once

#include <QString>
#include <QWidget>

#include "app/net/table_object.h"

class QMenu;
class QToolButton;

namespace marlix::app {

class AppState;
class Disclosure;

class TableRow : public QWidget {
  Q_OBJECT
 public:
  TableRow(AppState& state, QString databaseName, TableObject table, QWidget* parent = nullptr);

  // The label's context menu, owned by `parent`.
  QMenu* makeMenu(QWidget* parent);
  void browse();
  void scriptSelect();
  void scriptInsert();

  Disclosure* disclosure() const { return disclosure_; }
  QToolButton* browseButton() const { return eye_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Replaces the active tab's SQL; nothing when no tab is active.
  void putIntoActiveTab(const QString& sql);

  AppState& state_;
  const QString databaseName_;
  const TableObject table_;
  Disclosure* disclosure_;
  QToolButton* eye_;
};

}  // namespace marlix::app
