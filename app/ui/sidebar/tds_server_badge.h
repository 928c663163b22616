// TDSServerBadge: the green badge at the top of a connected profile that
// names the server's TDS port. No state beyond the port it was made with.
#pragma once

#include <QFrame>

namespace marlix::app {

class TDSServerBadge : public QFrame {
  Q_OBJECT
 public:
  explicit TDSServerBadge(qint64 port, QWidget* parent = nullptr);
  static QString portText(qint64 port);
};

}  // namespace marlix::app
