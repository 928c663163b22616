// StatusLine: the toolbar's notice. It asks the toolbar for no room of its
// own and takes all that is left beside the other items, so however long a
// notice is it never pushes an item (or itself) behind the toolbar's
// overflow button: it is drawn whole where it fits, shortened in the middle
// with "…" where it does not, and its tool tip always holds the whole text.
#pragma once

#include "app/ui/elided_label.h"

namespace marlix::app {

class StatusLine : public ElidedLabel {
  Q_OBJECT
 public:
  explicit StatusLine(QWidget* parent = nullptr);

  // As narrow as "…": the width comes from the room the toolbar has left.
  QSize sizeHint() const override;
};

}  // namespace marlix::app
