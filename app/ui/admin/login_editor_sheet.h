// LoginEditorSheet: creates a login (name, server role, password twice) or
// sets a new password for an existing one (its name shown, not editable, no
// role), then has the operation verify it by signing in. See PasswordSheet.
#pragma once

#include "app/net/server_login_object.h"
#include "app/ui/admin/password_sheet.h"

namespace marlix::app {

class SegmentedPicker;

class LoginEditorSheet : public PasswordSheet {
  Q_OBJECT
 public:
  class Mode {
   public:
    enum class Kind { resetPassword, create };
    static Mode resetPassword(ServerLoginObject login) {
      return Mode(Kind::resetPassword, std::move(login));
    }
    static Mode create() { return Mode(Kind::create, {}); }
    Kind kind() const { return kind_; }
    // The login whose password is reset (reset mode only).
    const ServerLoginObject& login() const { return login_; }

   private:
    Mode(Kind kind, ServerLoginObject login) : kind_(kind), login_(std::move(login)) {}
    Kind kind_;
    ServerLoginObject login_;
  };

  static inline const QString kNote = QStringLiteral(
      "Password must be at least 12 characters and include lowercase, uppercase, digit, and symbol "
      "characters. It "
      "is sent to the engine for login creation or reset and is not saved in the connection "
      "profile.");

  LoginEditorSheet(Mode mode, AppState& state, ConnectionPtr connection, QWidget* parent = nullptr);

  const Mode& mode() const { return mode_; }
  // The chosen server role (create mode); "developer" at first.
  QString role() const;
  SegmentedPicker* rolePicker() const { return rolePicker_; }  // null in reset mode

 protected:
  void showEvent(QShowEvent* event) override;
  void runOperation(LoginProvisioning::Done done, QString& verifiedName) override;

 private:
  const Mode mode_;
  SegmentedPicker* rolePicker_ = nullptr;
};

}  // namespace marlix::app
