// LocalServer: a MarlixSQL_Server process for the screenshot driver, in a
// temporary data root on a free loopback port pair, with the bootstrap
// login "sa" and a fixed password. Killed and reaped when destroyed.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace marlix::app {

class LocalServer : public QObject {
 public:
  static inline const QString kPassword = QStringLiteral("Screenshots-1");

  explicit LocalServer(QObject* parent = nullptr);
  ~LocalServer() override;
  // Starts it and waits until its JSON port accepts connections; false when
  // it does not come up.
  bool start();
  quint16 tdsPort() const { return port_; }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
};

}  // namespace marlix::app
