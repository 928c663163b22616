// The login row: badge, buttons, tool tips and second line for a table of
// records at a fixed time, and the role picker's quiet fill.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "app/ui/admin/login_row.h"
#include "app/ui/icon_button.h"
#include "app/ui/theme.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// 2026-01-01T00:00:00Z
constexpr qint64 kNow = 1767225600;

// The record has only its name and role set; every other field keeps its default.
ServerLoginObject login(const QString& name, const QString& role = QStringLiteral("developer")) {
  ServerLoginObject l;
  l.name = name;
  l.role = role;
  return l;
}

TEST(LoginRow, RecordsAtAFixedTime) {
  const FakeClock clock;
  // Each case describes what the row shows for one record: badge text and colour, whether an
  // unlock button exists, the toggle's tip, whether editing is locked, the drop tip, the second
  // line and the person icon.
  struct Case {
    const char* label;
    ServerLoginObject record;
    const char* badge;
    bool red;
    bool hasUnlock;
    const char* toggleTip;
    bool locked;  // role picker, toggle and drop disabled
    const char* dropTip;
    QStringList detail;
    const char* personIcon;
  };
  // Copies the login, applies the change and returns the copy, so that each case can be written
  // inline.
  auto with = [](ServerLoginObject l, auto change) {
    change(l);
    return l;
  };
  const QString ok = QStringLiteral("Drop login");
  // Only exactly lower-case "sa" is protected: its picker, toggle and drop are disabled and the
  // drop tip explains why, while "SA" gets none of this.
  const Case cases[] = {
      {"sa",
       login("sa", "security_admin"),
       "ACTIVE",
       false,
       false,
       "Disable login",
       true,
       "The sa login cannot be dropped from the GUI",
       {"security_admin"},
       "person.crop.circle.badge.checkmark"},
      {"SA is not protected",
       login("SA"),
       "ACTIVE",
       false,
       false,
       "Disable login",
       false,
       "Drop login",
       {"developer"},
       "person.crop.circle"},
      {"disabled and locked",
       with(login("bob"),
            [](auto& l) {
              // The login is disabled and locked at once: the badge says DISABLED, yet the unlock
              // button still appears and the toggle offers Enable.
              l.isDisabled = true;
              // Locks are epoch seconds held as text. kNow + 1 counts as locked and kNow - 1 as
              // unlocked in the cases below, which puts the fake clock at about kNow.
              l.lockedUntilEpoch = QString::number(kNow + 60);
              // The failure count shows as "5 failed" on the second line; a record with no
              // failures adds nothing there.
              l.failedLoginCount = 5;
            }),
       "DISABLED",
       true,
       true,
       "Enable login",
       false,
       "Drop login",
       {"developer", "5 failed"},
       "person.crop.circle"},
      {"locked",
       with(login("carol"), [](auto& l) { l.lockedUntilEpoch = QString::number(kNow + 1); }),
       "LOCKED",
       true,
       true,
       "Disable login",
       false,
       "Drop login",
       {"developer"},
       "person.crop.circle"},
      {"lock in the past",
       with(login("dave"), [](auto& l) { l.lockedUntilEpoch = QString::number(kNow - 1); }),
       "ACTIVE",
       false,
       false,
       "Disable login",
       false,
       "Drop login",
       {"developer"},
       "person.crop.circle"},
      {"expired",
       with(login("erin", "read_only"),
            [](auto& l) {
              // An expiry one second before kNow gives EXPIRED, yet the badge stays green, unlike
              // DISABLED and LOCKED.
              l.passwordExpiresAt = QStringLiteral("2025-12-31T23:59:59Z");
              // updatedAt appears as "updated ..." on the second line, before the expiry.
              l.updatedAt = QStringLiteral("2025-10-01T08:00:00Z");
            }),
       "EXPIRED",
       false,
       false,
       "Disable login",
       false,
       "Drop login",
       {"read_only", "updated 2025-10-01T08:00:00Z", "expires 2025-12-31T23:59:59Z"},
       "person.crop.circle"},
      {"expires later",
       with(login("fay"),
            [](auto& l) { l.passwordExpiresAt = QStringLiteral("2026-06-01T00:00:00Z"); }),
       "ACTIVE",
       false,
       false,
       "Disable login",
       false,
       "Drop login",
       {"developer", "expires 2026-06-01T00:00:00Z"},
       "person.crop.circle"},
      {"unknown role, three failures",
       with(login("gus", "auditor"), [](auto& l) { l.failedLoginCount = 3; }),
       "ACTIVE",
       false,
       false,
       "Disable login",
       false,
       "Drop login",
       {"auditor", "3 failed"},
       "person.crop.circle"},
  };
  // Each row is built with no actions and the fixed clock.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoginRow row(c.record, {}, clock);
    EXPECT_EQ(row.badgeLabel()->text(), QString::fromLatin1(c.badge));
    EXPECT_EQ(row.badgeLabel()->palette().color(QPalette::WindowText),
              c.red ? Theme::marlixRed() : Theme::systemGreen());
    EXPECT_EQ(row.unlockButton() != nullptr, c.hasUnlock);
    if (row.unlockButton()) {
      EXPECT_EQ(row.unlockButton()->toolTip(), QStringLiteral("Unlock login"));
    }
    EXPECT_EQ(row.toggleButton()->toolTip(), QString::fromLatin1(c.toggleTip));
    // The symbol depends only on isDisabled: a checkmark to enable a disabled login, and an xmark
    // to disable an active one.
    EXPECT_EQ(row.toggleButton()->symbol(),
              c.record.isDisabled ? QStringLiteral("person.crop.circle.badge.checkmark")
                                  : QStringLiteral("person.crop.circle.badge.xmark"));
    EXPECT_EQ(row.rolePicker()->isEnabled(), !c.locked);
    EXPECT_EQ(row.toggleButton()->isEnabled(), !c.locked);
    EXPECT_EQ(row.dropButton()->isEnabled(), !c.locked);
    EXPECT_TRUE(row.resetButton()->isEnabled());  // also for sa
    EXPECT_EQ(row.resetButton()->toolTip(), QStringLiteral("Reset password"));
    EXPECT_EQ(row.dropButton()->toolTip(), QString::fromLatin1(c.dropTip));
    EXPECT_EQ(row.detailTexts(), c.detail);
    EXPECT_EQ(row.personIcon()->objectName(), QString::fromLatin1(c.personIcon));
    EXPECT_EQ(row.rolePicker()->toolTip(), QStringLiteral("Login role"));
    EXPECT_EQ(row.rolePicker()->width(), LoginRow::kRolePickerWidth);
  }
}

TEST(LoginRow, RolePickerShowsTheStoredRoleAndReportsOnlyAChangingPick) {
  const FakeClock clock;
  QStringList picked;
  // others counts calls to every non-role callback; all four share one lambda.
  int others = 0;
  LoginRow::Actions actions;
  actions.onRoleChange = [&](const QString& role) { picked.append(role); };
  actions.onDrop = actions.onUnlock = actions.onToggleEnabled =
      actions.onResetPassword = [&] { ++others; };

  // auditor is not among the picker's items, so no item is selected (index -1), while the second
  // line still names the role.
  LoginRow unknown(login(QStringLiteral("gus"), QStringLiteral("auditor")), actions, clock);
  EXPECT_EQ(unknown.rolePicker()->currentIndex(), -1);
  EXPECT_EQ(unknown.detailTexts().value(0), QStringLiteral("auditor"));

  LoginRow row(login(QStringLiteral("alice"), QStringLiteral("read_only")), actions, clock);
  QComboBox* picker = row.rolePicker();
  // Each item pairs a display text with the stored role as data; item 2 holds read_only, which is
  // why alice's picker starts there.
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->itemText(0), QStringLiteral("Security Admin"));
  EXPECT_EQ(picker->itemData(1).toString(), QStringLiteral("developer"));
  EXPECT_EQ(picker->currentIndex(), 2);
  EXPECT_TRUE(picked.isEmpty());  // the fill sends nothing

  // activated is emitted as a user's pick would be; picking the stored role again reports nothing.
  emit picker->activated(2);  // the same role again
  EXPECT_TRUE(picked.isEmpty());
  // setCurrentIndex does not emit activated, so nothing is reported.
  picker->setCurrentIndex(0);  // a change from code is no pick
  EXPECT_TRUE(picked.isEmpty());
  // The pick is compared with the stored role, not the picker's index, so a pick of 0 counts as a
  // change even after setCurrentIndex(0).
  emit picker->activated(0);
  EXPECT_EQ(picked, QStringList{QStringLiteral("security_admin")});
  // The stored role shows until the list is reloaded.
  EXPECT_EQ(picker->currentIndex(), 2);
  EXPECT_EQ(others, 0);

  // Three clicks give three calls to the shared callback.
  row.dropButton()->click();
  row.toggleButton()->click();
  row.resetButton()->click();
  EXPECT_EQ(others, 3);
}

}  // namespace
}  // namespace marlix::app
