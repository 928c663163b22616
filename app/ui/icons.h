// Icons: the application's own symbol set, one SVG per symbol name in the
// ":/icons" resource, drawn in a single colour and tinted when rendered.
// Rendering goes through QSvgRenderer directly (no image plugin lookup), so
// an icon shows wherever the resource is linked. An unknown name is a
// programming error and ends the program with the name in the message.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace marlix::app {

class Icons {
 public:
  // The symbol at `size` device-independent pixels square, tinted, for
  // every device pixel ratio of the application's screens.
  static QIcon get(const QString& name, const QColor& tint, int size);
  // One rendering at `devicePixelRatio` (0: the application's).
  static QPixmap pixmap(const QString& name, const QColor& tint, int size,
                        qreal devicePixelRatio = 0);
  static bool has(const QString& name);
  // Every symbol name in the set, sorted.
  static QStringList names();
};

}  // namespace marlix::app
