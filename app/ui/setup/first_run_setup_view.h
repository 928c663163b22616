// FirstRunSetupView: the sheet that sets up the local server the application
// carries: default database, TDS port, data root, the bootstrap login with
// its password, the wire and admin tokens, the kind of background service
// and whether other machines may connect. It proposes a complete
// configuration with freshly generated secrets on every showing and hands it
// to LocalServerSetup on "Set Up"; "Skip" saves nothing. Given the service
// manager, the sheet stays after "Set Up" until the server's start is
// settled, and when the server could not start it says so with the
// server's own message and stays for another try; "Skip" then leaves the
// service loaded, and its launcher keeps trying to start it. Secrets go nowhere else:
// no title, log or history sees them.
//
// Invariant: "Set Up" is enabled exactly while the form can continue;
// Return triggers it only then.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>

#include "app/core/clock.h"
#include "app/ui/setup/first_run_setup_form.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace marlix::app {

class AppState;
class ServerManager;
class SetupDatabaseSection;
class SetupLoginSection;
class SetupServiceSection;

// The application state as the sheet's LocalServerSetup.
class AppStateLocalServerSetup final : public LocalServerSetup {
 public:
  explicit AppStateLocalServerSetup(AppState& state) : state_(state) {}
  void completeLocalServerSetup(const LocalServerConfig& config, const QString& wireToken,
                                const QString& adminToken, const QString& tdsPassword) override;

 private:
  AppState& state_;
};

class FirstRunSetupView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 560;

  // `setup` and `clock` are not owned and must outlive the sheet.
  explicit FirstRunSetupView(LocalServerSetup* setup, const Clock* clock = &systemClock(),
                             QWidget* parent = nullptr);
  // On the window's state, configured at the state's clock; `manager` (not
  // owned, may be null) is watched for the start that "Set Up" causes.
  FirstRunSetupView(AppState& state, QWidget* parent, ServerManager* manager = nullptr);

  // The generators of the proposed secrets (app/core's, on the system's random source).
  static QString randomCharacters(int count, QStringView alphabet);
  static QString randomPassword();

  // The fields as they stand, and filling them from code.
  FirstRunSetupForm form() const;
  void setForm(const FirstRunSetupForm& form);
  bool canContinue() const { return form().canContinue(); }
  // Hands the configuration on (when the form can continue) and closes the sheet.
  void saveSetup();

  QLineEdit* field(const QString& label) const;
  QPushButton* setUpButton() const { return setUpButton_; }
  // The line that tells of the service's start after "Set Up".
  QLabel* startLine() const { return startLine_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  QList<QLineEdit*> fields() const;
  void awaitStart();
  void startSettled();

  std::unique_ptr<LocalServerSetup> ownedSetup_;
  LocalServerSetup* setup_;
  const Clock* clock_;

  SetupDatabaseSection* database_;
  SetupLoginSection* login_;
  SetupServiceSection* service_;
  QPushButton* setUpButton_;
  QLabel* startLine_;
  QPointer<ServerManager> manager_;
  QMetaObject::Connection startWatch_;
  bool awaitingStart_ = false;  // "Set Up" stays off meanwhile
};

}  // namespace marlix::app
