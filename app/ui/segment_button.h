// SegmentButton: one segment of a segmented picker: a checkable button
// meant for an exclusive QButtonGroup. Assistive technology sees it as a
// radio button (press and toggle both select it, never clear it) inside the
// picker's container, which it sees as one group once markSegmentGroup()
// has named it. A picker must follow the buttons' `toggled` signal, not
// `clicked`, so that keyboard, mouse and accessibility actions agree.
#pragma once

#include <QPushButton>

namespace marlix::app {

class SegmentButton : public QPushButton {
  Q_OBJECT
 public:
  explicit SegmentButton(const QString& text, QWidget* parent = nullptr);
};

// Exposes `container` (holding the segments) as a group named `name`.
void markSegmentGroup(QWidget* container, const QString& name);

}  // namespace marlix::app
