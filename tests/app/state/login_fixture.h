// LoginServerTest: an AppState beside a real server with a bootstrap "sa"
// login (password "pw") and an admin token, and profiles connected to it.
#pragma once

#include "app/state/app_state.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/state/state_fixture.h"

#include <QStringList>

namespace marlix::app::testing {

class LoginServerTest : public StateFixture {
 protected:
  static inline const QString kAdminToken = QStringLiteral("adm");

  void SetUp() override;
  void TearDown() override;

  // A connected profile signing in as `username`; `adminToken` empty: the
  // client holds none.
  ConnectionPtr connect(const QString& adminToken = kAdminToken,
                        const QString& username = QStringLiteral("sa"),
                        const QString& password = QStringLiteral("pw"));
  // A statement sent directly to the server as sa; fails the test on an error.
  void serverRun(const QString& sql);
  // The rows of a dot-command as sa, each as texts.
  QList<QStringList> serverRows(const QString& command);
  // The lines of the default database's audit.log and of security-audit.log.
  QStringList auditLines() const;
  QStringList securityAuditLines() const;

  ServerFixture server_;
};

}  // namespace marlix::app::testing
