/*
 * Both helpers copy a base font, then set its pixel size from the rounded points and set its
 * weight.
 */
#include "app/ui/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <cmath>

namespace marlix::app {
namespace {

QFont sized(QFont font, qreal points, QFont::Weight weight) {
  // One point is one device-independent pixel. 12.5 rounds to 13, and sizes below 0.5 become 1.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
  font.setWeight(weight);
  return font;
}

}  // namespace

QFont Fonts::system(qreal points, QFont::Weight weight) {
  return sized(QApplication::font(), points, weight);
}

QFont Fonts::monospaced(qreal points, QFont::Weight weight) {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setStyleHint(QFont::Monospace);
  return sized(mono, points, weight);
}

}  // namespace marlix::app
