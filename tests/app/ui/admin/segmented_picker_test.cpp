// The segmented picker: its value follows the checked segment however the
// segment was checked (a click, an accessibility action), code that fills it
// emits nothing, and assistive technology sees one group of radio buttons.
#include "app/ui/admin/segmented_picker.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPushButton>
#include <QSignalSpy>

#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// Builds a new three-segment picker with no parent, so the caller owns it: segment 0 is
// "security_admin", 1 is "developer" and 2 is "read_only", the indices the tests below use.
SegmentedPicker* rolePicker() {
  return new SegmentedPicker(QStringLiteral("Server role"),
                             {{QStringLiteral("Security Admin"), "security_admin"},
                              {QStringLiteral("Developer"), "developer"},
                              {QStringLiteral("Read Only"), "read_only"}});
}

// Drives a segment through its accessibility interface as assistive technology would; the ASSERTs
// leave only this helper, so a missing interface or action is recorded as a failure but the
// calling test keeps running.
void accessibleAction(QWidget* segment, const QString& action) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(segment);
  ASSERT_TRUE(iface);
  ASSERT_TRUE(iface->actionInterface());
  ASSERT_TRUE(iface->actionInterface()->actionNames().contains(action));
  iface->actionInterface()->doAction(action);
}

// Each case checks segment 2 by a different route, and each must land at the same value, one
// picked signal and one checked segment.
TEST(SegmentedPicker, TheValueFollowsEveryWayASegmentIsChecked) {
  struct Case {
    const char* how;
    std::function<void(QWidget*)> check;
  };
  const Case cases[] = {
      {"click", [](QWidget* w) { qobject_cast<QPushButton*>(w)->click(); }},
      {"toggle action",
       [](QWidget* w) { accessibleAction(w, QAccessibleActionInterface::toggleAction()); }},
      {"press action",
       [](QWidget* w) { accessibleAction(w, QAccessibleActionInterface::pressAction()); }},
      {"setChecked", [](QWidget* w) { qobject_cast<QPushButton*>(w)->setChecked(true); }},
  };
  for (const Case& c : cases) {
    // A fresh picker for each case keeps checked state and signal counts from one route out of the
    // next.
    std::unique_ptr<SegmentedPicker> picker(rolePicker());
    // Starting on "developer" (segment 1) makes checking segment 2 a real change and lets the test
    // see segment 1 become unchecked.
    picker->setValue(QStringLiteral("developer"));
    // The spy is attached after setValue, so only what the case itself does is counted.
    QSignalSpy picked(picker.get(), &SegmentedPicker::picked);
    c.check(picker->segment(2));
    EXPECT_EQ(picker->value(), "read_only") << c.how;
    EXPECT_EQ(picked.count(), 1) << c.how;
    EXPECT_TRUE(qobject_cast<QPushButton*>(picker->segment(2))->isChecked()) << c.how;
    EXPECT_FALSE(qobject_cast<QPushButton*>(picker->segment(1))->isChecked()) << c.how;
    // Again on the checked segment: it stays, and nothing is picked anew.
    c.check(picker->segment(2));
    EXPECT_EQ(picker->value(), "read_only") << c.how;
    // Still 1: re-checking the already checked segment must not emit picked a second time.
    EXPECT_EQ(picked.count(), 1) << c.how;
  }
}

TEST(SegmentedPicker, FillingFromCodeIsSilent) {
  std::unique_ptr<SegmentedPicker> picker(rolePicker());
  QSignalSpy picked(picker.get(), &SegmentedPicker::picked);
  picker->setValue(QStringLiteral("security_admin"));
  picker->setValue(QStringLiteral("read_only"));
  EXPECT_EQ(picker->value(), "read_only");
  // A value no segment carries clears the selection: value() becomes empty and every segment is
  // unchecked, still without emitting picked.
  picker->setValue(QStringLiteral("no such role"));
  EXPECT_EQ(picker->value(), "");
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(qobject_cast<QPushButton*>(picker->segment(i))->isChecked());
  EXPECT_EQ(picked.count(), 0);
}

TEST(SegmentedPicker, AssistiveTechnologySeesOneGroupOfRadioButtons) {
  std::unique_ptr<SegmentedPicker> picker(rolePicker());
  picker->setValue(QStringLiteral("developer"));
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(picker.get());
  ASSERT_TRUE(group);
  EXPECT_EQ(group->role(), QAccessible::Grouping);
  EXPECT_EQ(group->text(QAccessible::Name), "Server role");
  ASSERT_EQ(group->childCount(), 3);
  const char* names[] = {"Security Admin", "Developer", "Read Only"};
  for (int i = 0; i < 3; ++i) {
    QAccessibleInterface* segment = group->child(i);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->role(), QAccessible::RadioButton);
    EXPECT_EQ(segment->text(QAccessible::Name), names[i]);
    EXPECT_TRUE(segment->state().checkable);
    // Only index 1 is checked, because the picker was set to "developer" above.
    EXPECT_EQ(segment->state().checked, i == 1);
  }
  // A disabled picker offers no action.
  picker->setEnabled(false);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(picker->segment(0))
                  ->actionInterface()
                  ->actionNames()
                  .isEmpty());
}

}  // namespace
}  // namespace marlix::app
