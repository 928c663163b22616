// FirstRunSetupForm: the first-run setup sheet's fields as plain values,
// whether they can be saved, and the configuration they make. No widgets:
// the sheet reads its fields into one of these.
//
// Ports are 1 to 65534 (the JSON protocol listens on the next port); the
// data root is empty (the default folder) or an absolute path; names are
// trimmed, secrets are taken exactly as typed.
#pragma once

#include <QString>
#include <optional>

#include "app/core/clock.h"
#include "app/services/local_server_config.h"
#include "app/services/local_service_mode.h"

namespace marlix::app {

// What the setup sheet needs of the application state: saving the
// configuration with its three secrets and installing or adopting the
// service. Success and failure are the state's to report.
class LocalServerSetup {
 public:
  virtual ~LocalServerSetup() = default;
  virtual void completeLocalServerSetup(const LocalServerConfig& config, const QString& wireToken,
                                        const QString& adminToken, const QString& tdsPassword) = 0;
};

struct FirstRunSetupForm {
  static inline const QString kPortMessage = QStringLiteral("Port must be between 1 and 65534");
  static inline const QString kDataRootMessage =
      QStringLiteral("Data root must be an absolute path");
  static constexpr qint64 kMaxPort = 65534;

  QString databaseName = QStringLiteral("default");
  QString tdsPort = QStringLiteral("1433");
  QString tdsUsername = QStringLiteral("sa");
  QString tdsPassword;
  QString wireToken;
  QString adminToken;
  QString dataRoot;
  LocalServiceMode serviceMode = LocalServiceMode::userAgent;
  bool allowLANConnections = false;
  QString advertisedHost;

  // "<home>/Library/Application Support/MarlixSQL".
  static QString defaultDataRoot();
  // The initial fields: defaults, the default data root and newly generated
  // password and tokens.
  static FirstRunSetupForm fresh();

  // The port's value when the text, exactly as typed, is a decimal integer
  // from 1 to 65534 (an optional sign, digits, nothing else).
  std::optional<int> port() const;
  // The texts shown under the port and data-root rows, or none.
  std::optional<QString> portProblem() const;
  std::optional<QString> dataRootProblem() const;
  // Whether "Set Up" is enabled: a trimmed name and user name, the three
  // secrets non-empty, a valid port and a usable data root, tested in that order.
  bool canContinue() const;

  // The configuration to save, configured at `clock`'s now; only
  // meaningful when canContinue().
  LocalServerConfig makeConfig(const Clock& clock) const;
};

// Hands the form's configuration and secrets to `setup`. Returns false and
// does nothing when the form cannot continue.
bool saveSetup(const FirstRunSetupForm& form, LocalServerSetup& setup,
               const Clock& clock = systemClock());

}  // namespace marlix::app
