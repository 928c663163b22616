// The sidebar: the empty state, the 20 newest history entries and Clear,
// choosing an entry, and profile rows that keep their state across
// unrelated changes and go when their profile goes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/ui/disclosure.h"
#include "app/ui/icon_button.h"
#include "app/ui/sidebar/connection_row.h"
#include "app/ui/sidebar/history_row.h"
#include "app/ui/sidebar/object_explorer_view.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/state/state_fixture.h"

namespace marlix::app {
namespace {

class ObjectExplorerTest : public testing::StateFixture {
 protected:
  HistoryEntry entry(int i) {
    HistoryEntry e;
    e.id = QUuid::createUuid();
    e.sql = QStringLiteral("SELECT %1").arg(i);
    e.timestamp = clock_.now();
    return e;
  }
  QStringList historySql(const ObjectExplorerView& view) {
    QStringList out;
    for (HistoryRow* row : view.findChildren<HistoryRow*>())
      if (!row->isHidden()) out << row->findChild<QLabel*>("HistorySql")->text();
    return out;
  }
  testing::FakeDialogs dialogs_;
};

TEST_F(ObjectExplorerTest, ShowsTheTwentyNewestAndClearEmptiesTheHistory) {
  AppState& state = make();
  ObjectExplorerView view(state, nullptr, dialogs_);
  EXPECT_TRUE(view.findChild<QLabel*>("NoHistory")->isVisibleTo(&view));
  EXPECT_FALSE(view.clearHistoryButton()->isVisibleTo(&view));
  EXPECT_EQ(view.serviceRow(), nullptr);
  for (int i = 0; i < 35; ++i) state.recordHistory(entry(i));
  testing::runFor(std::chrono::milliseconds(20));
  const QStringList shown = historySql(view);
  ASSERT_EQ(shown.size(), 20);
  EXPECT_EQ(shown.first(), "SELECT 34");
  EXPECT_EQ(shown.last(), "SELECT 15");
  EXPECT_TRUE(view.clearHistoryButton()->isVisibleTo(&view));

  // Choosing an entry replaces the active tab's SQL and nothing else.
  if (state.queryTabs().isEmpty()) state.newTab();
  QueryTabPtr tab = state.queryTabs().first();
  state.setActiveTabID(tab->id());
  const QString title = tab->title();
  const QString database = tab->selectedDatabase();
  view.findChildren<HistoryRow*>().first()->click();
  EXPECT_EQ(tab->sql(), "SELECT 34");
  EXPECT_EQ(tab->title(), title);
  EXPECT_EQ(tab->selectedDatabase(), database);
  EXPECT_FALSE(tab->isExecuting());
  // Without an active tab nothing changes.
  state.setActiveTabID(std::nullopt);
  view.findChildren<HistoryRow*>().last()->click();
  EXPECT_EQ(tab->sql(), "SELECT 34");

  view.clearHistoryButton()->click();
  EXPECT_TRUE(state.queryHistory().isEmpty());
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(historySql(view).isEmpty());
  EXPECT_TRUE(view.findChild<QLabel*>("NoHistory")->isVisibleTo(&view));
  EXPECT_FALSE(view.clearHistoryButton()->isVisibleTo(&view));
}

TEST_F(ObjectExplorerTest, RowsOfOneDatabaseReadApartAndChoosingOneKeepsItsDatabase) {
  AppState& state = make();
  ObjectExplorerView view(state, nullptr, dialogs_);
  const QString context = QStringLiteral("USE [default];\n");
  for (const char* sql : {"SELECT 1", "SELECT 2"}) {
    HistoryEntry e = entry(0);
    e.sql = context + sql;
    e.contextLength = context.size();
    state.recordHistory(e);
  }
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(historySql(view), (QStringList{"SELECT 2", "SELECT 1"}));
  if (state.queryTabs().isEmpty()) state.newTab();
  QueryTabPtr tab = state.queryTabs().first();
  state.setActiveTabID(tab->id());
  view.findChildren<HistoryRow*>().first()->click();
  EXPECT_EQ(tab->sql(), context + "SELECT 2");  // as sent, so it runs where it ran
}

TEST_F(ObjectExplorerTest, ProfileRowsSurviveUnrelatedChangesAndGoWithTheirProfile) {
  AppState& state = make();
  ObjectExplorerView view(state, nullptr, dialogs_);
  EXPECT_TRUE(view.emptyState()->isVisibleTo(&view));
  view.newConnectionButton()->click();
  EXPECT_TRUE(state.showingNewConnection());
  view.updatesButton()->click();
  EXPECT_TRUE(state.showingUpdates());

  auto a = ConnectionPtr::create(QUuid::createUuid(), "a", "127.0.0.1", testing::freePortPair(),
                                 "sa", "pw", "", "");
  auto b = ConnectionPtr::create(QUuid::createUuid(), "b", "127.0.0.1", testing::freePortPair(),
                                 "sa", "pw", "", "");
  state.addConnection(a);
  state.addConnection(b);
  EXPECT_FALSE(view.emptyState()->isVisibleTo(&view));
  QList<ConnectionRow*> rows = view.connectionRows();
  ASSERT_EQ(rows.size(), static_cast<int>(state.connections().size()));
  ConnectionRow* rowA = view.rowFor(a->id());
  ASSERT_NE(rowA, nullptr);
  EXPECT_EQ(rows[rows.size() - 2], rowA);
  rowA->setExpanded(true);
  ASSERT_TRUE(rowA->isConnecting());

  // The history grows and another profile is added: the same row, still open.
  state.recordHistory(entry(1));
  auto c = ConnectionPtr::create(QUuid::createUuid(), "c", "127.0.0.1", 1433, "sa", "pw", "", "");
  state.addConnection(c);
  EXPECT_EQ(view.rowFor(a->id()), rowA);
  EXPECT_TRUE(rowA->isExpanded());
  EXPECT_TRUE(rowA->isConnecting());

  // Deleting from the row's own menu removes it later, safely.
  QPointer<ConnectionRow> guard(view.rowFor(b->id()));
  guard->deleteProfile();
  EXPECT_EQ(view.rowFor(b->id()), nullptr);
  testing::runFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(guard.isNull());
  EXPECT_EQ(view.connectionRows().size(), static_cast<int>(state.connections().size()));
  ASSERT_TRUE(testing::runUntil([&] { return !rowA->isConnecting(); }));
}

}  // namespace
}  // namespace marlix::app
