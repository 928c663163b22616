// The engine status row and the engine detail view over a connection that
// is not connected: the fallbacks of an empty status map, what a full map
// shows, the admin token's enablement, and the confirmations' pending items.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/remote_database_admin_row.h"
#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/admin/remote_engine_status_row.h"
#include "app/ui/elided_label.h"
#include "app/ui/theme.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// Builds a connection that is never connected: user sa on db.example, port 1500, with an optional
// admin token and password.
QSharedPointer<Connection> profile(const QString& adminToken = QString(),
                                   const QString& password = QString()) {
  return QSharedPointer<Connection>::create(QUuid::createUuid(), QStringLiteral("prod"),
                                            QStringLiteral("db.example"), 1500,
                                            QStringLiteral("sa"), password, adminToken, QString());
}

QString line(const QWidget& row, const char* label) {
  auto* value = row.findChild<ElidedLabel*>(QString::fromLatin1(label));
  return value ? value->fullText() : QStringLiteral("<none>");
}

// A line counts as shown only if its label exists and the label's parent container is not hidden.
bool lineShown(const QWidget& row, const char* label) {
  auto* value = row.findChild<ElidedLabel*>(QString::fromLatin1(label));
  return value && !value->parentWidget()->isHidden();
}

// With an empty map, every line falls back to the profile: Wire shows 1501, the TDS port 1500 plus
// one, Databases shows 0 and Version shows unknown, while Data and Uptime hide.
TEST(RemoteEngineStatusRow, FallbacksFromAnEmptyMapAndTheButtonsFollowTheToken) {
  auto c = profile();
  // A null state and null dialogs are enough to build the row.
  RemoteEngineStatusRow row(nullptr, c, nullptr);
  EXPECT_EQ(row.findChild<QLabel*>("EngineState")->text(), "OK");
  EXPECT_EQ(line(row, "Host"), "db.example");
  EXPECT_EQ(line(row, "TDS"), "1500");
  EXPECT_EQ(line(row, "Wire"), "1501");
  EXPECT_EQ(line(row, "Databases"), "0");
  EXPECT_EQ(line(row, "Version"), "unknown");
  EXPECT_FALSE(lineShown(row, "Data"));
  EXPECT_FALSE(lineShown(row, "Uptime"));
  EXPECT_TRUE(row.findChild<QWidget*>("EngineActions")->isHidden());

  // The actions follow setAdminToken both ways on a row that already exists, without being
  // rebuilt.
  c->setAdminToken(QStringLiteral("tok"));
  EXPECT_FALSE(row.findChild<QWidget*>("EngineActions")->isHidden());
  c->setAdminToken(QString());
  EXPECT_TRUE(row.findChild<QWidget*>("EngineActions")->isHidden());
}

// Returns the first push button whose text matches exactly, or nullptr.
QPushButton* buttonNamed(const QWidget& view, const QString& text) {
  for (QPushButton* b : view.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

TEST(RemoteEngineDetailView, FallbacksOfAnEmptyMapAndTheTokensEnablement) {
  for (bool withToken : {false, true}) {
    SCOPED_TRACE(withToken);
    // The token case also sets a password; the case without a token has neither.
    auto c = profile(withToken ? QStringLiteral("tok") : QString(),
                     withToken ? QStringLiteral("pw") : QString());
    testing::FakeDialogs dialogs;
    RemoteEngineDetailView view(nullptr, c, &dialogs);
    // The view opens at its fixed size.
    EXPECT_EQ(view.size(), QSize(RemoteEngineDetailView::kWidth, RemoteEngineDetailView::kHeight));
    const struct {
      const char* label;
      QString value;
    } expected[] = {
        {"Status", "ok"},
        {"Version", "unknown"},
        {"Uptime", "unknown"},
        {"Databases", "0"},
        {"Host", "db.example"},
        {"Advertised", "db.example"},
        {"Bind", "unknown"},
        {"TDS Port", "1500"},
        {"Wire Port", "1501"},
        {"Data Root", "unknown"},
        {"Active Data", "unknown"},
        {"Logs", "unknown"},
        {"Wire Auth", withToken ? "enabled" : "disabled"},
        {"Admin Auth", withToken ? "enabled" : "disabled"},
        {"TDS Auth", "unknown"},
    };
    for (const auto& e : expected)
      EXPECT_EQ(view.gridValue(QString::fromLatin1(e.label)), e.value) << e.label;
    EXPECT_EQ(view.findChild<QLabel*>("DatabaseCount")->text(), "0 databases");
    EXPECT_NE(view.findChild<QLabel*>("NoDatabases"), nullptr);
    // The hint appears only when the profile has no admin token.
    EXPECT_EQ(view.findChild<QLabel*>("AdminTokenHint")->isHidden(), withToken);
    // The admin buttons are enabled only with a token, while Open Logs, Refresh and the audit
    // filter are always enabled.
    for (const char* admin : {"Create Database", "Integrity", "Security Audit", "Restart"})
      EXPECT_EQ(buttonNamed(view, QString::fromLatin1(admin))->isEnabled(), withToken) << admin;
    for (const char* always : {"Open Logs", "Refresh"})
      EXPECT_TRUE(buttonNamed(view, QString::fromLatin1(always))->isEnabled()) << always;
    EXPECT_TRUE(view.auditFilterField()->isEnabled());
  }
}

// Asking to drop records the database as pending, and any answer clears it; false stands for both
// Cancel and a dismissed dialog.
TEST(RemoteEngineDetailView, EveryAnswerToADropClearsThePendingDatabase) {
  auto c = profile(QStringLiteral("tok"), QStringLiteral("pw"));
  testing::FakeDialogs dialogs;
  RemoteEngineDetailView view(nullptr, c, &dialogs);
  const DatabaseObject sales{QUuid::createUuid(), QStringLiteral("sales"), {}};
  view.askToDrop(sales);
  ASSERT_EQ(dialogs.pending(), 1);
  EXPECT_EQ(dialogs.confirmations().last().title, "Drop database sales?");
  EXPECT_EQ(dialogs.confirmations().last().message,
            "This permanently deletes the selected remote database and its tables. This cannot be "
            "undone.");
  EXPECT_EQ(dialogs.confirmations().last().action, "Drop Database");
  ASSERT_TRUE(view.databasePendingDrop());
  dialogs.answer(false);  // Cancel, or the dialog dismissed
  EXPECT_FALSE(view.databasePendingDrop());

  // A restart confirmation is tracked the same way and is cleared by a no.
  view.askToRestart();
  EXPECT_TRUE(view.confirmingRestart());
  EXPECT_EQ(dialogs.confirmations().last().title, "Restart remote MarlixSQL engine?");
  EXPECT_EQ(dialogs.confirmations().last().action, "Restart Remote Engine");
  dialogs.answer(false);
  EXPECT_FALSE(view.confirmingRestart());
}

}  // namespace
}  // namespace marlix::app
