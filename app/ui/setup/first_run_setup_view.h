// FirstRunSetupView: the sheet that sets up the local server the application
// carries: default database, TDS port, data root, the bootstrap login with
// its password, the wire and admin tokens, the kind of background service
// and whether other machines may connect. It proposes a complete
// configuration with freshly generated secrets on every showing and hands it
// to LocalServerSetup on "Set Up"; "Skip" saves nothing. Secrets go nowhere
// else: no title, log or history sees them.
//
// Invariant: "Set Up" is enabled exactly while the form can continue;
// Return triggers it only then.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>

#include "app/core/clock.h"
#include "app/ui/setup/first_run_setup_form.h"

class QLineEdit;
class QPushButton;
class QWidget;

namespace marlix::app {

class AppState;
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
  // On the window's state, configured at the state's clock.
  FirstRunSetupView(AppState& state, QWidget* parent);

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

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  QList<QLineEdit*> fields() const;

  std::unique_ptr<LocalServerSetup> ownedSetup_;
  LocalServerSetup* setup_;
  const Clock* clock_;

  SetupDatabaseSection* database_;
  SetupLoginSection* login_;
  SetupServiceSection* service_;
  QPushButton* setUpButton_;
};

}  // namespace marlix::app
