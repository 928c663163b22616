// ServerFixture: one real MarlixSQL_Server process for a test, in a temporary
// data root, on a free loopback port pair (TDS on tdsPort(), the JSON
// protocol on tdsPort() + 1). Every MARLIXSQL_* variable of the test process
// is cleared for the server and only the test's own are set. start() returns
// once ".health" answers over the JSON protocol; the server's standard error
// is kept for failure messages. The process is killed and reaped by stop()
// and the destructor; the data root is removed with the fixture.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <optional>

namespace marlix::app::testing {

struct ServerOptions {
  // MARLIXSQL_* variables for the server, e.g. {"MARLIXSQL_TDS_PASSWORD", "pw"}
  // for a bootstrap login, {"MARLIXSQL_WIRE_TOKEN", "t"}. Unless given here:
  // MARLIXSQL_DATA_ROOT is the fixture's data root, MARLIXSQL_LOG_DIR a folder
  // in it, MARLIXSQL_BIND_HOST 127.0.0.1 and MARLIXSQL_TDS_TLS "off". With
  // none of the credential variables the server runs open (admits every
  // local request).
  std::map<QString, QString> environment;
  // The server's default database (its first argument).
  QString database = QStringLiteral("default");
  // How long start() waits for ".health" to answer.
  std::chrono::milliseconds readyTimeout{60000};
};

// One reply of the JSON protocol, or why there is none.
struct WireReply {
  QJsonObject body;  // "columns", "rows", "rows_affected", or "error"
  QString failure;   // empty when a reply frame arrived
  bool ok() const { return failure.isEmpty(); }
};

class ServerFixture {
 public:
  ServerFixture();   // makes the temporary data root; starts nothing
  ~ServerFixture();  // kills and reaps the server, removes the data root
  ServerFixture(const ServerFixture&) = delete;
  ServerFixture& operator=(const ServerFixture&) = delete;

  // Starts the server and waits for ".health". Returns an empty text on
  // success, else what went wrong with the server's standard error. When the
  // chosen ports are taken between choosing and binding, it tries new ones.
  QString start(const ServerOptions& options = {});
  // Kills the server and starts it again on the same ports and data root.
  QString restart();
  // Kills and reaps the server (SIGKILL: the server has no clean shutdown).
  void stop();
  bool running();
  // The status the server ended with on its own (its exit code, or 128 plus
  // the signal), once running() has seen it end; none while it runs or
  // after stop().
  std::optional<int> exitStatus() const { return exitStatus_; }

  QString host() const { return QStringLiteral("127.0.0.1"); }
  quint16 tdsPort() const { return tdsPort_; }
  quint16 wirePort() const { return static_cast<quint16>(tdsPort_ + 1); }
  QString dataRoot() const;
  QString stderrText() const;
  QString stdoutText() const;

  // The request fields that sign in as the options' bootstrap login or with
  // their wire and admin tokens ("username", "password", "token",
  // "admin_token"); empty for an open server.
  QJsonObject credentials() const;

  // One blocking request on a new connection: `body` as given.
  WireReply request(const QJsonObject& body,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // `sql` with credentials().
  WireReply query(const QString& sql,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  QString launch();
  QString waitReady();
  bool exited(int* status);

  QTemporaryDir dir_;
  ServerOptions options_;
  quint16 tdsPort_ = 0;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

// A test with one started server: SetUp starts it with serverOptions() and
// fails the test when it does not come up.
class ServerTest : public ::testing::Test {
 protected:
  virtual ServerOptions serverOptions() const { return {}; }
  void SetUp() override;
  void TearDown() override;

  ServerFixture server_;
};

// A free loopback TCP port whose next port is free as well, both outside
// the kernel's ephemeral range, so that a server stopped and started again
// on them cannot lose them to another program's connection; 0 when none.
quint16 freePortPair();

// Two consecutive loopback ports held bound without listening for the
// object's life: a connect to either is refused, and no listener of a test
// running alongside can take them (a port that is only free when picked may
// be some other test's peer a moment later).
class ClosedPortPair {
 public:
  ClosedPortPair();
  ~ClosedPortPair();
  ClosedPortPair(const ClosedPortPair&) = delete;
  ClosedPortPair& operator=(const ClosedPortPair&) = delete;
  quint16 port() const { return port_; }  // 0 when none could be bound

 private:
  int fds_[2] = {-1, -1};
  quint16 port_ = 0;
};

}  // namespace marlix::app::testing
