/*
 * Builds, saves and loads the local server configuration together with its three secrets.
 * generated() starts from the default configuration and draws fresh credentials from the given
 * random source; save() and load() pair the configuration file with the secret store, always
 * handling the file first and then the accounts.
 */
#include "app/services/local_server_setup.h"

#include "app/core/generated_credentials.h"
#include "app/platform/keychain_store.h"

namespace marlix::app {

LocalServerSetup LocalServerSetup::generated(const QString& databaseName, int tdsPort,
                                             const Clock& clock, RandomSource& random) {
  LocalServerSetup setup;
  setup.config = LocalServerConfig::makeDefault(clock);
  setup.config.databaseName = databaseName;
  setup.config.tdsPort = tdsPort;
  // Stored explicitly rather than left unset, so the saved file carries a bindHost key of its own.
  setup.config.bindHost = QStringLiteral("127.0.0.1");
  // The sheet's order of draws: password, wire token, admin token.
  setup.tdsPassword = randomPassword(random);
  setup.wireToken = randomToken(random);
  setup.adminToken = randomToken(random);
  return setup;
}

Result<void> LocalServerSetup::save(SecretStore& secrets) const {
  // The file is written before any secret; if that write fails, no secret store account is
  // touched.
  MARLIX_TRY(config.save());
  // Each value is paired with its account name, and the array's order (wire token, admin token,
  // password) is the order of writing.
  const std::pair<const QString*, const QString*> items[] = {{&wireToken, &kWireTokenAccount},
                                                             {&adminToken, &kAdminTokenAccount},
                                                             {&tdsPassword, &kTdsPasswordAccount}};
  for (const auto& [value, account] : items) {
    auto saved = KeychainStore::saveSecret(secrets, *value, *account);
    // A failure here returns at once and leaves the file and any earlier secrets already saved;
    // the store's error is turned into its description text.
    if (!saved.ok()) return err(saved.error().errorDescription());
  }
  return {};
}

Result<LocalServerSetup> LocalServerSetup::load(SecretStore& secrets) {
  // A missing or unreadable file ends the load here, so secrets are read only for a configuration
  // that decoded.
  MARLIX_ASSIGN_OR_RETURN(config, LocalServerConfig::load());
  LocalServerSetup setup;
  setup.config = config;
  // The secret reads cannot fail the load; only the configuration can.
  setup.wireToken = KeychainStore::loadSecret(secrets, kWireTokenAccount);
  setup.adminToken = KeychainStore::loadSecret(secrets, kAdminTokenAccount);
  setup.tdsPassword = KeychainStore::loadSecret(secrets, kTdsPasswordAccount);
  return setup;
}

}  // namespace marlix::app
