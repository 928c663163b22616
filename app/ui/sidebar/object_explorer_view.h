// ObjectExplorerView: the window's sidebar: a header bar ("MarlixSQL" and
// the update and new-connection buttons), then the local service row (only
// while the state says so), one row per profile or the empty-state block,
// and the 20 newest history entries. Profile rows are kept per profile id
// and only added, removed or reordered when the profile list changes, so
// their open state and connecting flag survive every other change. Choosing
// a history entry replaces the active tab's SQL and nothing else.
#pragma once

#include <QHash>
#include <QUuid>
#include <QWidget>

#include "app/state/app_state.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace marlix::app {

class ConnectionRow;
class Dialogs;
class IconButton;
class ServerManager;
class ServiceControlRow;
class SliceColumn;

class ObjectExplorerView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHistoryShown = 20;

  // `manager` may be null (no local service to control); `state`, `dialogs`
  // and the manager outlive the view.
  ObjectExplorerView(AppState& state, ServerManager* manager, Dialogs& dialogs,
                     QWidget* parent = nullptr);

  ConnectionRow* rowFor(const QUuid& profile) const { return rows_.value(profile); }
  QList<ConnectionRow*> connectionRows() const;
  ServiceControlRow* serviceRow() const { return serviceRow_; }
  QWidget* emptyState() const { return emptyState_; }
  QPushButton* clearHistoryButton() const { return clearHistory_; }
  IconButton* updatesButton() const { return updatesButton_; }
  IconButton* newConnectionButton() const { return newConnectionButton_; }

 private:
  void syncConnections();
  // Takes the kept rows out of their slices and empties the column.
  void refillConnections(const QList<QWidget*>& shown);
  void syncServiceRow();
  void rebuildHistory();
  QWidget* makeEmptyState();

  AppState& state_;
  ServerManager* manager_;
  Dialogs& dialogs_;
  IconButton* updatesButton_;
  IconButton* newConnectionButton_;
  QVBoxLayout* serviceBox_;
  ServiceControlRow* serviceRow_ = nullptr;
  QWidget* connectionsList_;     // the column of connection rows
  SliceColumn* connectionsBox_;  // its layout
  QHash<QUuid, ConnectionRow*> rows_;
  quint64 connectionsBuild_ = 0;  // bumped by every sync of the column
  QWidget* emptyState_;
  QPushButton* clearHistory_;
  QVBoxLayout* historyBox_;
  QLabel* noHistory_;
};

}  // namespace marlix::app
