/*
 * A row of toggle buttons, one per option, with the selection kept in value_. Each button's id in
 * the exclusive QButtonGroup is its option index, so the idToggled handler maps a newly checked
 * button straight to its option's value and emits picked() only when the value changes. setValue()
 * sets filling_ while it checks buttons, so changes made from code emit nothing.
 */
#include "app/ui/admin/segmented_picker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QScopedValueRollback>

#include "app/ui/fonts.h"
#include "app/ui/segment_button.h"
#include "app/ui/theme.h"

namespace marlix::app {

SegmentedPicker::SegmentedPicker(const QString& accessibleName, QList<Option> options,
                                 QWidget* parent)
    : QWidget(parent), options_(std::move(options)), group_(new QButtonGroup(this)) {
  markSegmentGroup(this, accessibleName);
  group_->setExclusive(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const QString cyan = Theme::marlixCyan().name();
  // The checked segment gets cyan text and border (%5 is used twice); square corners and zero
  // spacing make the segments touch.
  const QString style =
      QStringLiteral(
          "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 3px 10px; "
          "border-radius: 0; }"
          "QPushButton:checked { background: %4; color: %5; border-color: %5; }")
          .arg(Theme::marlixSurface().name(), Theme::marlixSubtext().name(),
               Theme::marlixBorder().name(), Theme::marlixElevated().name(), cyan);
  for (int i = 0; i < options_.size(); ++i) {
    auto* button = new SegmentButton(options_[i].label, this);
    button->setFocusPolicy(Qt::TabFocus);
    button->setFont(Fonts::system(11, QFont::Medium));
    button->setStyleSheet(style);
    // The id equals the option index, which the idToggled handler uses to look up options_.
    group_->addButton(button, i);
    row->addWidget(button, 1);
  }
  // The value follows whichever segment becomes checked, by mouse, keyboard
  // or an accessibility action alike; setValue() checks them silently.
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // Ignores the unchecked half of each exclusive switch and any toggle caused by setValue().
    if (!checked || filling_) return;
    // An id outside the list gives a default Option, whose value is empty.
    const QString v = options_.value(id).value;
    // Checking the option that is already selected emits nothing.
    if (v == value_) return;
    value_ = v;
    emit picked(v);
  });
}

QString SegmentedPicker::value() const { return value_; }

void SegmentedPicker::setValue(const QString& value) {
  int index = -1;
  // With duplicate values, the last matching option wins.
  for (int i = 0; i < options_.size(); ++i)
    if (options_[i].value == value) index = i;
  // An unknown value leaves value_ empty, and below, no button checked.
  value_ = index >= 0 ? value : QString();
  // filling_ goes back to its previous value when the scope ends.
  const QScopedValueRollback<bool> filling(filling_, true);
  if (index >= 0) {
    // Checking one button unchecks the previous one, and both toggles reach the handler while
    // filling_ is set.
    group_->button(index)->setChecked(true);
  } else if (QAbstractButton* checked = group_->checkedButton()) {
    // An exclusive group cannot clear itself: lift the rule for a moment.
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
  }
}

QWidget* SegmentedPicker::segment(int index) const { return group_->button(index); }

}  // namespace marlix::app
