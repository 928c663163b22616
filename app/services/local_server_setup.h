// LocalServerSetup: a local server configuration with the three secrets it
// runs with, saved the way first-run setup saves it: "server-config.json",
// then the secret store's accounts "local-server-wire-token",
// "local-server-admin-token" and "local-server-tds-password".
#pragma once

#include <QString>

#include "app/core/clock.h"
#include "app/core/random_source.h"
#include "app/core/result.h"
#include "app/platform/secret_store.h"
#include "app/services/local_server_config.h"

namespace marlix::app {

struct LocalServerSetup {
  static inline const QString kWireTokenAccount = QStringLiteral("local-server-wire-token");
  static inline const QString kAdminTokenAccount = QStringLiteral("local-server-admin-token");
  static inline const QString kTdsPasswordAccount = QStringLiteral("local-server-tds-password");

  LocalServerConfig config;
  QString wireToken;
  QString adminToken;
  QString tdsPassword;

  // First-run setup's proposal for that database and port: a user agent
  // on the loopback address (host and bind host "127.0.0.1"), user "sa",
  // the default data root, a fresh password and two fresh tokens.
  static LocalServerSetup generated(const QString& databaseName, int tdsPort,
                                    const Clock& clock = systemClock(),
                                    RandomSource& random = systemRandomSource());

  // Writes the configuration file, then the three secrets; stops at the
  // first failure with its text.
  Result<void> save(SecretStore& secrets) const;

  // The saved configuration with the stored secrets ("" for a missing one).
  static Result<LocalServerSetup> load(SecretStore& secrets);

  bool operator==(const LocalServerSetup&) const = default;
};

}  // namespace marlix::app
