// ServiceControlRow: the local service at the top of the sidebar: a dot
// (green while running), "Local Service", a "system" or "user" badge, the
// manager's status text (with a note that the launcher keeps trying while
// the server's start fails), Start or Stop, and Restart. It keeps no state: it
// redraws from the manager's fields and calls its operations; failures show
// only in the manager's status text.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace marlix::app {

class ElidedParagraph;
class IconButton;
class ServerManager;

class ServiceControlRow : public QWidget {
  Q_OBJECT
 public:
  // `manager` outlives the row.
  explicit ServiceControlRow(ServerManager& manager, QWidget* parent = nullptr);

  // Reads isRunning at the click: stop() when running, else start().
  void startOrStop();
  // The manager refreshes before deciding: the daemon over the admin
  // command, the per-user agent by stop and start.
  void restart();

  QPushButton* startStopButton() const { return startStop_; }
  IconButton* restartButton() const { return restart_; }
  IconButton* refreshButton() const { return refresh_; }

 private:
  void redraw();

  ServerManager& manager_;
  QLabel* dot_;
  QLabel* badge_;
  ElidedParagraph* status_;
  ElidedParagraph* retrying_;
  IconButton* refresh_;
  QPushButton* startStop_;
  IconButton* restart_;
};

}  // namespace marlix::app
