// The three sections of the first-run setup sheet, each owning its fields:
// the database (name, TDS port, data root, with the problems under them),
// the administrator login (user name, password and the two tokens, each
// secret with its generate button) and the background service (mode, its
// description, LAN access with its warning and the advertised host). Each
// emits `edited` on any change of a field and shows only what it is told:
// the sheet reads the fields into a FirstRunSetupForm and decides.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "app/services/local_service_mode.h"
#include "app/ui/form_style.h"

class QAbstractButton;
class QCheckBox;
class QLabel;

namespace marlix::app {

class SetupDatabaseSection : public FormSection {
  Q_OBJECT
 public:
  explicit SetupDatabaseSection(QWidget* parent = nullptr);

  QLineEdit* databaseName() const { return databaseName_; }
  QLineEdit* tdsPort() const { return tdsPort_; }
  QLineEdit* dataRoot() const { return dataRoot_; }
  // Shows each problem under its field, or hides the line when there is none.
  void showProblems(const std::optional<QString>& port, const std::optional<QString>& dataRoot);

 signals:
  void edited();

 private:
  QLineEdit* databaseName_;
  QLineEdit* tdsPort_;
  QLabel* portProblem_;
  QLineEdit* dataRoot_;
  QLabel* dataRootProblem_;
};

class SetupLoginSection : public FormSection {
  Q_OBJECT
 public:
  // The generate buttons fill their field from `generatePassword` and `generateToken`.
  SetupLoginSection(std::function<QString()> generatePassword,
                    std::function<QString()> generateToken, QWidget* parent = nullptr);

  QLineEdit* tdsUsername() const { return tdsUsername_; }
  QLineEdit* tdsPassword() const { return tdsPassword_; }
  QLineEdit* wireToken() const { return wireToken_; }
  QLineEdit* adminToken() const { return adminToken_; }

 signals:
  void edited();

 private:
  QWidget* secretRow(QLineEdit* field, const QString& help, std::function<QString()> generate);

  QLineEdit* tdsUsername_;
  QLineEdit* tdsPassword_;
  QLineEdit* wireToken_;
  QLineEdit* adminToken_;
};

class SetupServiceSection : public FormSection {
  Q_OBJECT
 public:
  explicit SetupServiceSection(QWidget* parent = nullptr);

  // The mode whose segment is checked.
  LocalServiceMode mode() const { return mode_; }
  // Checks the segment of `mode` and describes it.
  void setMode(LocalServiceMode mode);
  QCheckBox* allowLAN() const { return allowLAN_; }
  QLineEdit* advertisedHost() const { return advertisedHost_; }

 signals:
  void edited();

 private:
  void refresh();

  LocalServiceMode mode_ = LocalServiceMode::userAgent;
  QAbstractButton* userAgentSegment_;
  QAbstractButton* systemDaemonSegment_;
  QLabel* modeIcon_;
  QLabel* modeText_;
  QCheckBox* allowLAN_;
  QWidget* lanWarning_;
  QWidget* hostRow_;
  QLineEdit* advertisedHost_;
};

}  // namespace marlix::app
