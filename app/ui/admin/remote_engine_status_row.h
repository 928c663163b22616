// RemoteEngineStatusRow: the sidebar's compact panel of a connected remote
// engine: state, addresses, ports, database count, version, data root and
// uptime from the connection's status map (with the profile's own values as
// fallbacks), and, only while the profile holds an admin token, the Details,
// Check, Logs and Restart actions. It sends no request of its own and reads
// the connection afresh on each of its change signals.
//
// Mend: the state is green only when it reads "OK"; any other word is red.
#pragma once

#include <QPointer>
#include <QSharedPointer>
#include <QWidget>
#include <optional>

#include "app/net/connection.h"

class QLabel;

namespace marlix::app {

class AppState;
class Dialogs;
class ElidedLabel;
class RemoteEngineDetailView;

class RemoteEngineStatusRow : public QWidget {
  Q_OBJECT
 public:
  // `state` and `dialogs` are not owned and must outlive the row.
  RemoteEngineStatusRow(AppState* state, QSharedPointer<Connection> connection, Dialogs* dialogs,
                        QWidget* parent = nullptr);
  // The detail view goes with the panel that presented it.
  ~RemoteEngineStatusRow() override;

  // The status map's value of `key`, or `fallback` when missing or empty.
  QString statusValue(const QString& key, const QString& fallback) const;
  std::optional<QString> formattedUptime() const;

  bool confirmingRestart() const { return confirmingRestart_; }
  bool showingDetails() const { return detailView_ != nullptr; }
  RemoteEngineDetailView* detailView() const { return detailView_; }
  // The four actions, as their buttons run them.
  void showDetails();
  void runIntegrityCheck();
  void openLogs();
  void askToRestart();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  ElidedLabel* addLine(const QString& label, QWidget** line);

  QPointer<AppState> state_;
  QSharedPointer<Connection> connection_;
  Dialogs* dialogs_;
  bool confirmingRestart_ = false;
  QPointer<RemoteEngineDetailView> detailView_;

  QLabel* stateLabel_;
  ElidedLabel* host_;
  ElidedLabel* tds_;
  ElidedLabel* wire_;
  ElidedLabel* databases_;
  ElidedLabel* version_;
  QWidget* dataLine_;
  ElidedLabel* data_;
  QWidget* uptimeLine_;
  ElidedLabel* uptime_;
  QWidget* actions_;
};

}  // namespace marlix::app
