// The local service row over a real ServerManager whose service launcher is
// a stub that records its arguments and answers with scripted exit codes.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/core/clock.h"
#include "app/platform/build_info.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/services/server_manager.h"
#include "app/ui/elided_label.h"
#include "app/ui/elided_paragraph.h"
#include "app/ui/icon_button.h"
#include "app/ui/sidebar/service_control_row.h"
#include "app/ui/theme.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/services/stub_launcher.h"

namespace marlix::app {
namespace {

class ServiceControlRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Paths::setHome(dir_.filePath(QStringLiteral("home")));
    Paths::setSystemPrefix(dir_.filePath(QStringLiteral("prefix")));
    ASSERT_TRUE(QDir().mkpath(Paths::home()));
    build_->serverPath = QStringLiteral("/opt/MarlixSQL/MarlixSQL_Server");
    ServerManager::Environment env;
    env.launcherPath = stub_.path();
    env.build = build_;
    env.secrets = std::make_shared<MemorySecretStore>();
    env.clock = &clock_;
    manager_ = std::make_unique<ServerManager>(std::move(env));
  }
  void TearDown() override {
    manager_.reset();
    Paths::reset();
  }
  QString label(const ServiceControlRow& row, const char* name) const {
    return row.findChild<QLabel*>(QString::fromLatin1(name))->text();
  }
  QString bundled() const { return ServerManager::bundledPlistURL(); }

  QTemporaryDir dir_;
  testing::StubLauncher stub_;
  FakeClock clock_;
  std::shared_ptr<FixedBuildInfo> build_ = std::make_shared<FixedBuildInfo>();
  std::unique_ptr<ServerManager> manager_;
};

TEST_F(ServiceControlRowTest, FollowsTheManagerThroughStartRestartStopAndAFailedLoad) {
  ServiceControlRow row(*manager_);
  // Not installed: red dot, "user", Start, restart disabled.
  EXPECT_EQ(row.findChild<QLabel*>("ServiceDot")->property("tint").value<QColor>(),
            Theme::marlixRed());
  EXPECT_EQ(label(row, "ServiceBadge"), "user");
  EXPECT_EQ(label(row, "ServiceStatus"), "MarlixSQL service not installed");
  EXPECT_EQ(row.startStopButton()->text(), "Start");
  EXPECT_FALSE(row.restartButton()->isEnabled());

  // Start installs and starts the per-user agent.
  row.startStopButton()->click();
  EXPECT_TRUE(manager_->isRunning());
  EXPECT_EQ(row.startStopButton()->text(), "Stop");
  EXPECT_TRUE(row.restartButton()->isEnabled());
  EXPECT_NE(row.findChild<QLabel*>("ServiceDot")->property("tint").value<QColor>(),
            Theme::marlixRed());
  EXPECT_EQ(label(row, "ServiceStatus"), "MarlixSQL user service running");
  // Only a failed start is told in the error colour.
  EXPECT_NE(row.findChild<QLabel*>("ServiceStatus")->palette().color(QPalette::WindowText),
            Theme::marlixRed());

  // Restart refreshes, then unloads and loads the agent.
  stub_.clearCalls();
  row.restartButton()->click();
  const QStringList calls = stub_.calls();
  ASSERT_FALSE(calls.isEmpty());
  EXPECT_TRUE(calls.first().startsWith("print ")) << calls.join(" | ").toStdString();
  EXPECT_TRUE(calls.contains(QStringLiteral("unload ") + bundled()))
      << calls.join(" | ").toStdString();
  EXPECT_TRUE(calls.contains(QStringLiteral("load -w ") + bundled()))
      << calls.join(" | ").toStdString();
  EXPECT_LT(calls.indexOf(QStringLiteral("unload ") + bundled()),
            calls.indexOf(QStringLiteral("load -w ") + bundled()));
  EXPECT_TRUE(manager_->isRunning());
  EXPECT_EQ(label(row, "ServiceStatus"), "MarlixSQL user service running");

  // The click reads isRunning at that moment: Stop, then Start again.
  stub_.clearCalls();
  row.startStopButton()->click();
  EXPECT_TRUE(stub_.calls().contains(QStringLiteral("unload ") + bundled()))
      << stub_.calls().join(" | ").toStdString();
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_EQ(row.startStopButton()->text(), "Start");

  // A launcher failure shows only in the status text.
  stub_.setCode(QStringLiteral("load"), 5);
  row.startStopButton()->click();
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_EQ(label(row, "ServiceStatus"), manager_->statusMessage());
  EXPECT_EQ(row.startStopButton()->text(), "Start");
}

// At the sidebar's narrowest the title ends with "…" rather than losing a
// letter unseen, and the badge stays whole.
TEST_F(ServiceControlRowTest, AtTheNarrowestWidthTheTitleElidesAndTheBadgeStaysWhole) {
  // 160: what the list gives a row in the sidebar at its minimum of 180.
  for (int width : {150, 160, 300}) {
    SCOPED_TRACE(width);
    ServiceControlRow row(*manager_);
    row.setStyleSheet(Theme::styleSheet());
    row.resize(width, row.sizeHint().height());
    row.show();
    ASSERT_TRUE(testing::runUntil([&] { return row.isVisible(); }));
    auto* title = row.findChild<ElidedLabel*>("ServiceTitle");
    ASSERT_TRUE(title);
    const QString shown = title->shownText();
    EXPECT_TRUE(shown == QStringLiteral("Local Service") ||
                (shown.endsWith(QStringLiteral("\u2026")) &&
                 QStringLiteral("Local Service").startsWith(shown.chopped(1))))
        << shown.toStdString();
    if (width >= 300) {
      EXPECT_EQ(shown, QStringLiteral("Local Service"));
    }
    auto* badge = row.findChild<QLabel*>("ServiceBadge");
    EXPECT_EQ(badge->text(), QStringLiteral("user"));
    EXPECT_GE(badge->width(), badge->sizeHint().width());
  }
}

// A server's failure at every width of the sidebar: the row is as tall as
// the lines of the message it shows, so none is cut at the top or bottom;
// they read as the message does, cut only at the end with "…", and under
// them the note that the launcher keeps trying.
TEST_F(ServiceControlRowTest, AFailedStartsMessageFitsTheRowAtEveryWidth) {
  manager_->installAndStartIfNeeded(LocalServerConfig::makeDefault(), QStringLiteral("w"),
                                    QStringLiteral("a"), QStringLiteral("p"));
  clock_.advance(60000);  // the start's watch ends at its next look
  ASSERT_TRUE(testing::runUntil([&] { return !manager_->isStarting(); }));
  ASSERT_TRUE(QDir().mkpath(ServerManager::logFolder()));
  const QString failure = QStringLiteral(
      "Failed to start server: cannot bind 127.0.0.1:42494: Address already in use");
  for (const auto& [name, text] :
       {std::pair{"server.log", QStringLiteral("Starting MarlixSQL Server...\n")},
        std::pair{"server_error.log", failure + QLatin1Char('\n')}}) {
    QFile file(ServerManager::logFolder() + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }
  manager_->refreshStatus();
  ASSERT_EQ(manager_->startFailure(), failure);

  // 160: what the list gives a row in the sidebar at its minimum of 180.
  for (int width : {120, 160, 200, 260, 300}) {
    SCOPED_TRACE(width);
    ServiceControlRow row(*manager_);
    row.setStyleSheet(Theme::styleSheet());
    ASSERT_TRUE(row.layout()->hasHeightForWidth());
    row.setFixedSize(width, row.layout()->totalHeightForWidth(width));
    row.show();
    ASSERT_TRUE(testing::runUntil([&] { return row.isVisible(); }));
    auto* status = row.findChild<ElidedParagraph*>("ServiceStatus");
    auto* retrying = row.findChild<ElidedParagraph*>("ServiceRetrying");
    ASSERT_TRUE(status && retrying);
    EXPECT_EQ(status->fullText(), failure);
    EXPECT_EQ(status->toolTip(), failure);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), Theme::marlixRed());
    EXPECT_EQ(status->height(), status->heightForWidth(status->width()));
    EXPECT_TRUE(row.rect().contains(QRect(status->mapTo(&row, QPoint()), status->size())));
    const QStringList lines = status->shownLines();
    EXPECT_LE(lines.size(), status->maxLines());
    for (const QString& line : lines)
      EXPECT_LE(status->fontMetrics().horizontalAdvance(line), status->contentsRect().width())
          << line.toStdString();
    // The lines read as the message, whole or cut at its end.
    QString read = lines.join(QLatin1Char(' '));
    if (read.endsWith(QStringLiteral("\u2026"))) read.chop(1);
    EXPECT_TRUE(failure.simplified().startsWith(read.simplified())) << read.toStdString();
    if (width >= 200) {
      EXPECT_EQ(read, failure);
    }
    EXPECT_TRUE(retrying->isVisible());
    EXPECT_EQ(retrying->height(), retrying->heightForWidth(retrying->width()));
    EXPECT_TRUE(row.rect().contains(QRect(retrying->mapTo(&row, QPoint()), retrying->size())));
    EXPECT_GE(retrying->mapTo(&row, QPoint()).y(), status->mapTo(&row, QPoint()).y() +
                                                       status->height());
  }
}

}  // namespace
}  // namespace marlix::app
