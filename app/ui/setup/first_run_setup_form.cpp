/*
 * Holds the setup sheet's field values as plain strings and turns them into a LocalServerConfig.
 * port() and dataRootProblem() do the validation, and canContinue() combines them with the
 * non-empty checks. saveSetup() passes the config and the three secrets to the LocalServerSetup
 * only when canContinue() holds.
 */
#include "app/ui/setup/first_run_setup_form.h"

#include "app/core/generated_credentials.h"
#include "app/core/strict_int.h"
#include "app/core/white_space.h"
#include "app/platform/paths.h"

namespace marlix::app {

namespace {

// Address used both as the advertised host and as the bind address when LAN connections are off.
const QString kLoopback = QStringLiteral("127.0.0.1");
const QString kAllInterfaces = QStringLiteral("0.0.0.0");

}  // namespace

QString FirstRunSetupForm::defaultDataRoot() { return Paths::appFolder(); }

FirstRunSetupForm FirstRunSetupForm::fresh() {
  FirstRunSetupForm form;
  form.tdsPassword = randomPassword();
  form.wireToken = randomToken();
  form.adminToken = randomToken();  // drawn apart from the wire token
  form.dataRoot = defaultDataRoot();
  return form;
}

std::optional<int> FirstRunSetupForm::port() const {
  const std::optional<qint64> value = parseStrictInt64(tdsPort);
  // Both non-numeric text and out-of-range values yield no port. "0" and "70000" are rejected, and
  // "65534" gives 65534.
  if (!value || *value < 1 || *value > kMaxPort) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<QString> FirstRunSetupForm::portProblem() const {
  if (port()) return std::nullopt;
  return kPortMessage;
}

std::optional<QString> FirstRunSetupForm::dataRootProblem() const {
  // The server takes the value as given: a relative root would land in the
  // service's working folder ("/" for a boot service).
  const QString root = trimWhiteSpace(dataRoot);
  // The root is trimmed first, so " /srv/m " passes. An empty root is accepted and makeConfig()
  // substitutes the default folder, while "data" is rejected.
  if (root.isEmpty() || root.startsWith(QLatin1Char('/'))) return std::nullopt;
  return kDataRootMessage;
}

bool FirstRunSetupForm::canContinue() const {
  return !trimWhiteSpace(databaseName).isEmpty() && !trimWhiteSpace(tdsUsername).isEmpty() &&
         !tdsPassword.isEmpty() && !wireToken.isEmpty() && !adminToken.isEmpty() && port() &&
         !dataRootProblem();
}

LocalServerConfig FirstRunSetupForm::makeConfig(const Clock& clock) const {
  const QString host = trimWhiteSpace(advertisedHost);
  const QString root = trimWhiteSpace(dataRoot);
  LocalServerConfig config;
  config.databaseName = trimWhiteSpace(databaseName);
  // The 0 fallback is reached only for an invalid port, which canContinue() already excludes.
  config.tdsPort = port().value_or(0);
  config.host = allowLANConnections && !host.isEmpty() ? host : kLoopback;
  config.bindHost = allowLANConnections ? kAllInterfaces : kLoopback;
  config.tdsUsername = trimWhiteSpace(tdsUsername);
  config.dataRoot = root.isEmpty() ? defaultDataRoot() : root;
  config.serviceMode = serviceMode;
  config.configuredAt = clock.now();
  return config;
}

bool saveSetup(const FirstRunSetupForm& form, LocalServerSetup& setup, const Clock& clock) {
  // This guard keeps an incomplete form from ever reaching completeLocalServerSetup().
  if (!form.canContinue()) return false;
  setup.completeLocalServerSetup(form.makeConfig(clock), form.wireToken, form.adminToken,
                                 form.tdsPassword);
  return true;
}

}  // namespace marlix::app
