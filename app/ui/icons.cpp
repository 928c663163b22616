/*
 * Renders named SVG icons from :/icons in a single tint. Icons::pixmap caches the result by name,
 * tint, size and pixel ratio. get() bundles pixmaps for ratios 1, 2 and each screen's ratio into
 * one QIcon. An unknown name ends the process in render(); has() lets a caller check a name first.
 */
#include "app/ui/icons.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <cmath>

// A resource compiled into a static library is only registered when
// something names it; Q_INIT_RESOURCE must stand outside any namespace.
static void initIconResource() { Q_INIT_RESOURCE(icons); }

namespace marlix::app {
namespace {

QString resourcePath(const QString& name) {
  return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

void ensureResource() {
  // The initialisation of a function-local static runs only once, so the resource is registered a
  // single time.
  static const bool done = [] {
    initIconResource();
    return true;
  }();
  Q_UNUSED(done);
}

QImage render(const QString& name, const QColor& tint, int size, qreal dpr) {
  ensureResource();
  QSvgRenderer renderer(resourcePath(name));
  // An unknown name is fatal instead of giving a blank icon.
  if (!renderer.isValid()) qFatal("unknown icon name: \"%s\"", qPrintable(name));
  // Device pixels: size 14 at ratio 1.5 is 21 px square, and never less than 1.
  const int device = std::max(1, static_cast<int>(std::lround(size * dpr)));
  QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, device, device));
  // Keep the drawing's coverage, take the tint's colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), tint);
  painter.end();
  image.setDevicePixelRatio(dpr);
  return image;
}

}  // namespace

QPixmap Icons::pixmap(const QString& name, const QColor& tint, int size, qreal devicePixelRatio) {
  // A ratio of 0 or less means the application's ratio, or 1.0 when no application exists.
  if (devicePixelRatio <= 0) devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
  // Icons are drawn on the main thread only; the cache lives as long as the process.
  static QHash<QString, QPixmap> cache;
  // The tint is keyed by its full rgba in hex, so the same colour with a different alpha gets its
  // own entry.
  const QString key = name + QLatin1Char('|') + QString::number(tint.rgba(), 16) +
                      QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                      QString::number(devicePixelRatio);
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  QPixmap pixmap = QPixmap::fromImage(render(name, tint, size, devicePixelRatio));
  cache.insert(key, pixmap);
  return pixmap;
}

QIcon Icons::get(const QString& name, const QColor& tint, int size) {
  QIcon icon;
  QList<qreal> ratios{1.0, 2.0};
  for (const QScreen* screen : QGuiApplication::screens()) {
    // Screen ratios are compared exactly, so only a new value is added.
    if (!ratios.contains(screen->devicePixelRatio())) ratios.append(screen->devicePixelRatio());
  }
  for (qreal ratio : ratios) icon.addPixmap(pixmap(name, tint, size, ratio));
  return icon;
}

bool Icons::has(const QString& name) {
  ensureResource();
  return QFile::exists(resourcePath(name));
}

QStringList Icons::names() {
  ensureResource();
  QStringList names;
  for (const QString& file : QDir(QStringLiteral(":/icons")).entryList(QDir::Files, QDir::Name)) {
    // chopped(4) removes ".svg", which leaves the name that pixmap() and has() take.
    if (file.endsWith(QStringLiteral(".svg"))) names.append(file.chopped(4));
  }
  names.sort();
  return names;
}

}  // namespace marlix::app
