// LoginRow: one login of the remote engine's logins section: its name, a
// status badge, role and sign-in details, a role picker and the action
// buttons. The row changes nothing itself: every action calls the closure the
// embedding view gives. The built-in "sa" (exact case) cannot have its role,
// enabled state or existence changed from here. Filling the row from the
// record never calls an action: only a user's pick that changes the role
// does, so a reload of the list sends nothing.
#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/core/clock.h"
#include "app/net/server_login_object.h"

class QComboBox;
class QLabel;

namespace marlix::app {

class ElidedLabel;
class IconButton;

class LoginRow : public QFrame {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> onResetPassword;
    std::function<void()> onToggleEnabled;
    std::function<void()> onUnlock;
    std::function<void(const QString& role)> onRoleChange;
    std::function<void()> onDrop;
  };

  struct Badge {
    QString text;  // DISABLED, LOCKED, EXPIRED or ACTIVE
    QColor colour;
  };

  static constexpr int kRolePickerWidth = 118;

  // `clock` is read for the lock and expiry states; it must outlive the row.
  LoginRow(ServerLoginObject login, Actions actions, const Clock& clock = systemClock(),
           QWidget* parent = nullptr);

  const ServerLoginObject& login() const { return login_; }

  // The first that holds: disabled, locked (both red), password expired,
  // active (both green).
  static Badge badge(const ServerLoginObject& login, const Clock& clock);
  // The second line's items: the role as stored, then "N failed" (N >= 1),
  // "updated <text>" and "expires <text>" when those are not empty.
  static QStringList detailItems(const ServerLoginObject& login);
  // Named "sa" exactly.
  static bool isProtected(const ServerLoginObject& login);

  // For tests and the embedding view.
  QLabel* personIcon() const { return personIcon_; }
  QLabel* badgeLabel() const { return badge_; }
  QStringList detailTexts() const;
  ElidedLabel* detailsLabel() const { return details_; }
  QComboBox* rolePicker() const { return rolePicker_; }
  IconButton* unlockButton() const { return unlock_; }  // null unless locked
  IconButton* toggleButton() const { return toggle_; }
  IconButton* resetButton() const { return reset_; }
  IconButton* dropButton() const { return drop_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Shows the stored role again (none when it is not one of the entries).
  void showStoredRole();

  const ServerLoginObject login_;
  const Actions actions_;
  QLabel* personIcon_ = nullptr;
  QLabel* badge_ = nullptr;
  ElidedLabel* details_ = nullptr;  // the items, two spaces apart
  QComboBox* rolePicker_ = nullptr;
  IconButton* unlock_ = nullptr;
  IconButton* toggle_ = nullptr;
  IconButton* reset_ = nullptr;
  IconButton* drop_ = nullptr;
};

}  // namespace marlix::app
