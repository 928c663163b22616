// The labelled pickers of the role and permission sheets: a caption and a
// drop-down of names whose item data is the same name, filled silently.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace marlix::app {

// A drop-down named `label` for accessibility, in a row after its caption.
QWidget* labelledPicker(const QString& label, QWidget* picker, QWidget* parent);
QComboBox* namePicker(const QString& label, QWidget* parent);
// Replaces the entries with `names` and selects `current` (none when it is
// not among them), without any signal.
void fillNamePicker(QComboBox* picker, const QStringList& names, const QString& current);

}  // namespace marlix::app
