// Every symbol name the screens use renders, tinted, at the device pixel
// ratio; a name outside the set stops the program with the name.
#include "app/ui/icons.h"

#include <gtest/gtest.h>

#include <QImage>

#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// The symbol names the screens use.
const char* const kSymbolNames[] = {
    "arrow.clockwise",
    "arrow.clockwise.circle",
    "arrow.down.circle.fill",
    "arrow.triangle.2.circlepath",
    "arrow.triangle.2.circlepath.circle",
    "bolt",
    "bolt.slash",
    "checklist.shield",
    "checkmark.circle",
    "checkmark.circle.fill",
    "checkmark.shield",
    "chevron.down",
    "chevron.up",
    "circle.fill",
    "cylinder",
    "cylinder.split.1x2",
    "doc.on.doc",
    "doc.on.doc.fill",
    "doc.text",
    "doc.text.magnifyingglass",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "externaldrive",
    "externaldrive.connected.to.line.below",
    "eye",
    "info.circle",
    "key",
    "key.fill",
    "key.viewfinder",
    "lock.doc",
    "lock.open",
    "lock.shield",
    "lock.slash",
    "network",
    "person.2.badge.gearshape",
    "person.badge.plus",
    "person.crop.circle",
    "person.crop.circle.badge.checkmark",
    "person.crop.circle.badge.key",
    "person.crop.circle.badge.plus",
    "person.crop.circle.badge.xmark",
    "person.crop.circle.fill.badge.checkmark",
    "play.fill",
    "plus",
    "plus.square",
    "server.rack",
    "sidebar.right",
    "square.and.arrow.up",
    "stop.fill",
    "tablecells",
    "trash",
    "xmark",
    "xmark.circle.fill",
    "xmark.octagon.fill",
};

// For each listed name, at ratios 1 and 2: the pixmap is 16 logical pixels square and carries that
// ratio, every pixel at least half opaque matches the tint within 2 per channel, and the summed
// alpha fraction ("ink") shows a real glyph.
TEST(Icons, EveryNameRendersTintedAtTheDevicePixelRatio) {
  const QColor tint(0, 199, 255);
  QStringList expected;
  for (const char* name : kSymbolNames) {
    const QString n = QString::fromLatin1(name);
    expected.append(n);
    ASSERT_TRUE(Icons::has(n)) << name;
    for (qreal dpr : {1.0, 2.0}) {
      const QPixmap pixmap = Icons::pixmap(n, tint, 16, dpr);
      EXPECT_EQ(pixmap.size(), QSize(16, 16) * dpr) << name;
      EXPECT_EQ(pixmap.devicePixelRatio(), dpr) << name;
      const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
      double ink = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QRgb p = image.pixel(x, y);
          ink += qAlpha(p) / 255.0;
          if (qAlpha(p) >= 128) {  // the tint's colour wherever there is ink
            EXPECT_NEAR(qRed(p), tint.red(), 2) << name;
            EXPECT_NEAR(qGreen(p), tint.green(), 2) << name;
            EXPECT_NEAR(qBlue(p), tint.blue(), 2) << name;
          }
        }
      }
      // Some ink, and not a filled square.
      const double area = image.width() * image.height();
      // At ratio 2 the image is 32 by 32, 1024 pixels, so ink must lie above 51.2 and below 819.2;
      // at ratio 1 the bounds are 12.8 and 204.8 of 256.
      EXPECT_GT(ink, area * 0.05) << name;
      EXPECT_LT(ink, area * 0.8) << name;
    }
    const QIcon icon = Icons::get(n, tint, 16);
    EXPECT_FALSE(icon.isNull()) << name;
    // Asking the icon for 16 by 16 at ratio 2 must give a 32 by 32 pixmap.
    EXPECT_EQ(icon.pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32)) << name;
  }
  // Icons::names() must equal the sorted list exactly, so it has to return names in sorted order,
  // with nothing extra and nothing missing.
  expected.sort();
  EXPECT_EQ(Icons::names(), expected) << "an icon file no screen uses, or a name without a file";
}

TEST(IconsDeathTest, UnknownNameStopsTheProgram) {
  // The threadsafe style re-runs the test binary for the child process instead of forking a
  // possibly multithreaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Icons::pixmap(QStringLiteral("no.such.symbol"), Qt::white, 16, 1.0),
               "unknown icon name: \"no.such.symbol\"");
  // has() answers false for an unknown name without stopping the program, unlike pixmap().
  EXPECT_FALSE(Icons::has(QStringLiteral("no.such.symbol")));
}

}  // namespace
}  // namespace marlix::app
