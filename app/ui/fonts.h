// Fonts of the screens. Sizes are in the layout's points, one point to one
// device-independent pixel, so a "13 pt" text is as tall on every desktop
// whatever its DPI setting says.
#pragma once

#include <QFont>

namespace marlix::app {

class Fonts {
 public:
  // The system's user-interface font at `points`, with `weight`.
  static QFont system(qreal points, QFont::Weight weight = QFont::Normal);
  // The system's monospaced font (data, counts, SQL) at `points`.
  static QFont monospaced(qreal points, QFont::Weight weight = QFont::Normal);
};

}  // namespace marlix::app
