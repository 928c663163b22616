// EngineStatusGrids: the Status, Network, Storage and Authentication grids
// of the engine detail sheet, read from the connection's status map with the
// profile's own values as fallbacks, afresh on each of its change signals.
// Sends nothing.
#pragma once

#include <QHash>
#include <QSharedPointer>
#include <QWidget>

#include "app/net/connection.h"

class QGridLayout;

namespace marlix::app {

class ElidedLabel;

class EngineStatusGrids : public QWidget {
  Q_OBJECT
 public:
  EngineStatusGrids(QSharedPointer<Connection> connection, QWidget* parent = nullptr);

  // The whole text shown beside `label` ("Status", "Host", "Wire Auth", ...); empty for an unknown
  // label.
  QString value(const QString& label) const;
  // The formatted uptime, or "unknown".
  QString uptime() const;

 private:
  void addGrid(const QString& title, const QStringList& labels);
  void refresh();

  QSharedPointer<Connection> connection_;
  QHash<QString, ElidedLabel*> values_;
};

}  // namespace marlix::app
