/*
 * Checks the grab's size, using the width ratio as pixel density, then looks for any pixel unlike
 * the top-left one.
 */
#include "app/screenshots/picture_check.h"

namespace marlix::app {

std::optional<QString> pictureProblem(const QImage& image, const QSize& windowSize) {
  if (image.isNull()) return QStringLiteral("missing or unreadable");
  // Compare in device-independent pixels: a high-density screen doubles them.
  const qreal dpr = image.width() / static_cast<qreal>(windowSize.width());
  // Window 800x600 with a 1600x1200 image gives dpr 2 and a match; a 1600x1000 image fails.
  if (image.size() != windowSize * dpr || dpr < 1)
    return QStringLiteral("%1x%2, expected %3x%4")
        .arg(image.width())
        .arg(image.height())
        .arg(windowSize.width())
        .arg(windowSize.height());
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != first) return std::nullopt;
  return QStringLiteral("one flat colour");
}

}  // namespace marlix::app
