// SegmentedPicker: a row of exclusive toggle buttons, one per option, each
// showing a label and carrying a value, exposed to assistive technology as
// one group of radio buttons; exactly one is selected while the value is one
// of the options. The value is always the checked button's, however it was
// checked (mouse, keyboard, accessibility action), and each such change
// emits `picked`; setValue() from code is silent.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QButtonGroup;

namespace marlix::app {

class SegmentedPicker : public QWidget {
  Q_OBJECT
 public:
  struct Option {
    QString label;
    QString value;
  };

  SegmentedPicker(const QString& accessibleName, QList<Option> options, QWidget* parent = nullptr);

  // The selected option's value; empty when none is selected.
  QString value() const;
  // Selects the option carrying `value`, or none. Emits nothing.
  void setValue(const QString& value);
  const QList<Option>& options() const { return options_; }
  // The button of option `index`, for tests.
  QWidget* segment(int index) const;

 signals:
  void picked(const QString& value);

 private:
  QList<Option> options_;
  QButtonGroup* group_;
  QString value_;
  bool filling_ = false;  // setValue() is checking a button
};

}  // namespace marlix::app
