// ConnectionRow: one profile in the sidebar. Collapsed it shows the name and
// whether it is connected; opening it connects (only on a change of the
// open state, and never while a connect this row started still runs);
// opened and connected it lists the TDS badge, the engine's status row, in
// red an unreachable server or a failed listing, "Create Database", the
// databases and, when no database has a table, a hint. The row keeps its
// open state and connecting flag for its whole life: it is rebuilt below
// its label only when the profile's state changes. A connect that ends
// after the row is gone touches nothing.
#pragma once

#include <QTimer>
#include <QWidget>

#include "app/state/app_state.h"

class QLabel;
class QMenu;
class QVBoxLayout;

namespace marlix::app {

class ElidedLabel;

class Dialogs;
class Disclosure;
class IconButton;

class ConnectionRow : public QWidget {
  Q_OBJECT
 public:
  ConnectionRow(AppState& state, ConnectionPtr connection, Dialogs& dialogs,
                QWidget* parent = nullptr);

  const ConnectionPtr& connection() const { return connection_; }
  bool isExpanded() const;
  void setExpanded(bool expanded);
  bool isConnecting() const { return isConnecting_; }
  bool isRefreshing() const { return refreshes_ > 0; }

  QMenu* makeMenu(QWidget* parent);
  void refresh();
  void disconnectProfile();
  // Disconnects and removes the profile; the sidebar then drops this row.
  void deleteProfile();
  // The create-database sheet over the window, for this profile.
  void createDatabase();

  // The widget below the label while open (null before the first opening).
  QWidget* contents() const { return contents_; }
  IconButton* refreshButton() const { return refreshButton_; }

 private:
  void expansionChanged(bool open);
  void updateLabel();
  void rebuildContents();

  AppState& state_;
  const ConnectionPtr connection_;
  Dialogs& dialogs_;
  Disclosure* disclosure_;
  QLabel* icon_;
  ElidedLabel* title_;
  IconButton* refreshButton_;
  QWidget* contents_ = nullptr;  // owned by the disclosure
  quint64 contentsBuild_ = 0;    // bumped by every rebuild of the contents
  QVBoxLayout* contentsLayout_ = nullptr;
  bool isConnecting_ = false;
  int refreshes_ = 0;
  // Turns the refresh symbol a full turn a second while a refresh runs.
  QTimer spin_;
  int spinAngle_ = 0;
};

}  // namespace marlix::app
