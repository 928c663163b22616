// MarlixSQL_Screenshots: shows the real main window in each fixed state and
// writes what the screen shows as <out>/<state>.png; with --check, verifies
// that every state's PNG is there, window-sized and not one flat colour.
//
//   MarlixSQL_Screenshots <out>            (needs a display: scripts/xvfb.sh)
//   MarlixSQL_Screenshots --check <out>    (needs none)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "app/screenshots/picture_check.h"
#include "app/screenshots/screenshot_states.h"
#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"

namespace {

using marlix::app::MainWindow;

void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

bool waitExposed(QWidget& w, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (w.windowHandle() && w.windowHandle()->isExposed()) return true;
    QThread::msleep(5);
  }
  return false;
}

int capture(const QString& outDir) {
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
    return 1;
  }
  for (const auto& state : marlix::app::screenshotStates()) {
    MainWindow window(marlix::app::screenshotSetup());
    window.move(0, 0);
    window.show();
    if (!waitExposed(window, 10000)) {
      std::fprintf(stderr, "%s: the window was never exposed\n", qPrintable(state.name));
      return 1;
    }
    state.prepare(window);
    if (state.smallest) window.resize(1, 1);  // as small as its layout allows
    settle(300);
    // The screen's pixels of the window, as a user would see them.
    QPixmap shot = window.screen()->grabWindow(window.winId());
    if (shot.isNull()) shot = window.grab();
    const QString path = QDir(outDir).filePath(state.name + QStringLiteral(".png"));
    if (!shot.save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
  }
  return 0;
}

int check(const QString& outDir) {
  int failures = 0;
  const QSize expected(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight);
  for (const auto& state : marlix::app::screenshotStates()) {
    const QString path = QDir(outDir).filePath(state.name + QStringLiteral(".png"));
    const QImage image(path);
    // The smallest window is whatever its layout allows, below the default.
    const QSize size = state.smallest && !image.isNull() && image.width() <= expected.width() &&
                               image.height() <= expected.height()
                           ? image.size()
                           : expected;
    if (const auto problem = marlix::app::pictureProblem(image, size)) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(*problem));
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && QByteArray(argv[1]) == "--check";
  if (!checking && argc != 2) {
    std::fprintf(stderr, "usage: %s <out-dir> | --check <out-dir>\n", argv[0]);
    return 2;
  }
  if (checking) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  marlix::app::configureApplication(app);
  return checking ? check(QString::fromLocal8Bit(argv[2]))
                  : capture(QString::fromLocal8Bit(argv[1]));
}
