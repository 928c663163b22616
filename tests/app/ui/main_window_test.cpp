// The main window's shell: size, title, background and the sidebar's limits.
#include "app/ui/window/main_window.h"

#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitter>

#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/theme.h"
#include "app/ui/window/application.h"
#include "app/platform/build_info.h"
#include "app/platform/memory_secret_store.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/run_until.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// Secrets in memory, no bundled server, no local service.
MainWindow::Setup testSetup() {
  static FixedBuildInfo buildInfo;
  static testing::FakeUrlOpener opener;
  MainWindow::Setup setup;
  setup.state.secretStore = std::make_shared<MemorySecretStore>();
  setup.state.buildInfo = &buildInfo;
  setup.state.updateEnvironment.urlOpener = &opener;
  setup.state.updateFeedURL = QUrl(QStringLiteral("https://127.0.0.1:9/updates/latest.json"));
  return setup;
}

TEST(MainWindow, OpensDarkAt1200By800WithTheSidebarAt220) {
  configureApplication(*qApp);
  MainWindow window(testSetup());
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isVisible(); }));
  EXPECT_EQ(window.size(), QSize(1200, 800));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("MarlixSQL"));
  EXPECT_EQ(window.palette().color(QPalette::Window), Theme::marlixBg());
  EXPECT_EQ(window.splitter()->sizes().value(0), 220);
  EXPECT_EQ(window.grab().toImage().pixel(600, 400), Theme::marlixBg().rgb());
}

// Drags the handle between sidebar and workspace to x (splitter coordinates).
void dragHandleTo(QSplitter* splitter, int x) {
  QSplitterHandle* handle = splitter->handle(1);
  const QPointF grip(handle->width() / 2.0, handle->height() / 2.0);
  auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, handle->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &event);
  };
  send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
  const QPointF target = handle->mapFrom(splitter, QPointF(x, grip.y()));
  send(QEvent::MouseMove, target, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, target, Qt::NoButton);
}

TEST(MainWindow, SidebarStaysBetween180And300) {
  MainWindow window(testSetup());
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isVisible(); }));
  QSplitter* splitter = window.splitter();
  dragHandleTo(splitter, 50);
  EXPECT_EQ(splitter->sizes().value(0), 180);
  dragHandleTo(splitter, 260);
  EXPECT_NEAR(splitter->sizes().value(0), 260, 4);  // within the handle's grip
  dragHandleTo(splitter, 700);
  EXPECT_EQ(splitter->sizes().value(0), 300);
  window.resize(1600, 800);
  ASSERT_TRUE(runUntil([&] { return splitter->width() == 1600; }));
  EXPECT_EQ(splitter->sizes().value(0), 300);  // the workspace takes the new width
}

}  // namespace
}  // namespace marlix::app
