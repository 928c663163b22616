/*
 * Runs the server program as a child process on two adjacent loopback ports. start() picks the
 * pair, strips and refills the environment so data and logs land in the temporary folder, and
 * launches with "sales" and the lower port. It then polls the upper port until that port accepts.
 * The destructor kills and reaps a child that is still running.
 */
#include "app/screenshots/local_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace marlix::app {

namespace {

// A loopback port whose next port is free as well.
quint16 freePortPair() {
  // Up to 100 tries; both listeners close when they leave scope, so the child can bind the ports
  // afterwards.
  for (int attempt = 0; attempt < 100; ++attempt) {
    QTcpServer first;
    if (!first.listen(QHostAddress::LocalHost, 0)) continue;
    const quint16 port = first.serverPort();
    // Zero means no port was bound; 65535 is skipped because port + 1 would wrap to 0 in quint16.
    if (port == 0 || port == 65535) continue;
    QTcpServer second;
    if (second.listen(QHostAddress::LocalHost, static_cast<quint16>(port + 1))) return port;
  }
  // A 0 tells start() that no pair was found.
  return 0;
}

}  // namespace

LocalServer::LocalServer(QObject* parent) : QObject(parent) {}

LocalServer::~LocalServer() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

bool LocalServer::start() {
  port_ = freePortPair();
  if (!dir_.isValid() || port_ == 0) return false;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& key : env.keys())
    if (key.startsWith(QStringLiteral("MARLIXSQL_"))) env.remove(key);
  env.insert(QStringLiteral("MARLIXSQL_DATA_ROOT"), dir_.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("MARLIXSQL_LOG_DIR"), dir_.filePath(QStringLiteral("logs")));
  env.insert(QStringLiteral("MARLIXSQL_BIND_HOST"), QStringLiteral("127.0.0.1"));
  env.insert(QStringLiteral("MARLIXSQL_TDS_TLS"), QStringLiteral("off"));
  env.insert(QStringLiteral("MARLIXSQL_TDS_PASSWORD"), kPassword);
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.start(QStringLiteral(MARLIX_SERVER_PROGRAM),
                 {QStringLiteral("sales"), QString::number(port_)});
  if (!process_.waitForStarted(10000)) return false;
  QElapsedTimer timer;
  timer.start();
  // Each round waits up to 500 ms to connect, then 50 ms more. The loop gives up at 30 s or as
  // soon as the child exits, and both cases return false.
  while (timer.elapsed() < 30000 && process_.state() == QProcess::Running) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_ + 1));
    if (probe.waitForConnected(500)) return true;
    QThread::msleep(50);
  }
  return false;
}

}  // namespace marlix::app
