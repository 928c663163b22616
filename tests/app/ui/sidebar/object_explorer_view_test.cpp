// The sidebar: the empty state, the 20 newest history entries and Clear,
// choosing an entry, profile rows that keep their state across unrelated
// changes and go when their profile goes, and a list that stays within its
// view at every width the window gives the sidebar.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/admin/remote_engine_status_row.h"
#include "app/ui/disclosure.h"
#include "app/ui/elided_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/sidebar/column_row.h"
#include "app/ui/sidebar/connection_row.h"
#include "app/ui/sidebar/database_row.h"
#include "app/ui/sidebar/history_row.h"
#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/sidebar/rows_in_turns.h"
#include "app/ui/sidebar/table_row.h"
#include "app/state/profiles_file.h"
#include "app/ui/theme.h"
#include "app/ui/window/main_window.h"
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

TEST_F(ObjectExplorerTest, RowsOfOneDatabaseReadApartAndChoosingOneBringsItsDatabase) {
  AppState& state = make();
  ObjectExplorerView view(state, nullptr, dialogs_);
  const QString context = QStringLiteral("USE [default];\n");
  for (const char* sql : {"SELECT 1", "SELECT 2"}) {
    HistoryEntry e = entry(0);
    e.sql = context + sql;
    e.contextLength = context.size();
    e.database = QStringLiteral("default");
    state.recordHistory(e);
  }
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(historySql(view), (QStringList{"SELECT 2", "SELECT 1"}));
  if (state.queryTabs().isEmpty()) state.newTab();
  QueryTabPtr tab = state.queryTabs().first();
  state.setActiveTabID(tab->id());
  tab->setSelectedDatabase(QStringLiteral("other"));
  view.findChildren<HistoryRow*>().first()->click();
  // The user's own text, and the database it ran in: with nothing
  // connected, no list says that database is gone.
  EXPECT_EQ(tab->sql(), "SELECT 2");
  EXPECT_EQ(tab->selectedDatabase(), "default");
  EXPECT_EQ(view.findChildren<HistoryRow*>().first()->toolTip(), "SELECT 2\n\nDatabase: default");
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

// Every height a widget is given, from its resize events.
class HeightsGiven : public QObject {
 public:
  explicit HeightsGiven(QWidget* widget) { widget->installEventFilter(this); }
  QList<int> heights;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize)
      heights << static_cast<QResizeEvent*>(event)->size().height();
    return false;
  }
};

TEST_F(ObjectExplorerTest, ALongProfileListComesInTurnsInOrderAndFollowsItsChanges) {
  // Enough profiles for several turns of the event loop.
  const int count = int(kRowsPerTurn) * 2 + 7;
  QList<ConnectionRecord> records;
  for (int i = 0; i < count; ++i)
    records.append(ConnectionRecord{QUuid::createUuid(), QStringLiteral("p%1").arg(i),
                                    QStringLiteral("127.0.0.1"), 1433, QStringLiteral("sa"),
                                    QString()});
  ASSERT_TRUE(ProfilesFile::write(records));
  AppState& state = make();
  ASSERT_EQ(state.connections().size(), count);
  ObjectExplorerView view(state, nullptr, dialogs_);
  view.show();
  // One slice at once, the window answers, the rest follows.
  EXPECT_EQ(view.connectionRows().size(), kRowsPerTurn);
  // A later slice never squeezes the rows already shown (laying each out
  // again on every slice made the list quadratic).
  ConnectionRow* top = view.connectionRows().first();
  HeightsGiven given(top);
  auto names = [&] {
    QStringList out;
    for (ConnectionRow* row : view.connectionRows()) out << row->connection()->name();
    return out;
  };
  auto expected = [&] {
    QStringList out;
    for (const ConnectionPtr& c : state.connections()) out << c->name();
    return out;
  };
  ASSERT_TRUE(testing::runUntil([&] { return view.connectionRows().size() == count; }));
  EXPECT_EQ(names(), expected());
  for (int height : given.heights) EXPECT_EQ(height, top->sizeHint().height());

  // One more: the same rows, the new one last.
  ConnectionRow* first = view.rowFor(state.connections().first()->id());
  state.addConnection(ConnectionPtr::create(QUuid::createUuid(), "added", "127.0.0.1", 1433, "sa",
                                            "pw", "", ""));
  ASSERT_TRUE(testing::runUntil([&] { return view.connectionRows().size() == count + 1; }));
  EXPECT_EQ(names(), expected());
  EXPECT_EQ(view.rowFor(state.connections().first()->id()), first);

  // One from the middle goes: the others keep their rows and their order.
  state.removeConnection(state.connections()[count / 2]);
  ASSERT_TRUE(testing::runUntil([&] { return view.connectionRows().size() == count; }));
  EXPECT_EQ(names(), expected());
  EXPECT_EQ(view.rowFor(state.connections().first()->id()), first);
  for (ConnectionRow* row : view.connectionRows()) EXPECT_TRUE(row->isVisibleTo(&view));
}

class SidebarFitTest : public ObjectExplorerTest {
 protected:
  void SetUp() override {
    ObjectExplorerTest::SetUp();
    testing::ServerOptions options;
    options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"},
                           {"MARLIXSQL_ADMIN_TOKEN", "admin-token"}};
    const QString failure = server_.start(options);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  }
  void TearDown() override {
    state_.reset();
    server_.stop();
    ObjectExplorerTest::TearDown();
  }
  testing::ServerFixture server_;
};

// `shown` is `full`, or the start of `full` followed by "…": cut at its end.
bool isWholeOrCutAtItsEnd(const QString& shown, const QString& full) {
  if (shown == full) return true;
  const QString ellipsis = QStringLiteral("\u2026");
  return shown.endsWith(ellipsis) && shown.count(ellipsis) == 1 && shown.size() <= full.size() &&
         full.startsWith(shown.chopped(1));
}

// Where `widget` lies in `viewport`'s coordinates.
QRect inViewport(QWidget* widget, QWidget* viewport) {
  return QRect(widget->mapTo(viewport, QPoint()), widget->size());
}

// Whether every widget between `widget` and `top` holds `widget` whole: a
// parent given less height than its content needs clips what lies below.
bool wholeUpTo(QWidget* widget, QWidget* top) {
  for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
    if (!parent->rect().contains(QRect(widget->mapTo(parent, QPoint()), widget->size())))
      return false;
    if (parent == top) return true;
  }
  return false;
}

// The whole sidebar, a connected profile open on its engine panel (with the
// admin actions) and history lines longer than any sidebar, at the widths
// the window allows, with and without a vertical scroll bar: the list is
// never wider than the part of it in view, so nothing in it is cut off on
// the right; every engine action is whole and in view; long texts are cut
// at their end with "…".
TEST_F(SidebarFitTest, EverythingInTheListStaysInViewAtEverySidebarWidth) {
  AppState& state = make();
  ConnectionPtr c = connectProfile(server_.tdsPort(), "sa", "pw", "admin-token", "Sales Server");
  ASSERT_TRUE(c->isConnected());
  const QString longSql = QStringLiteral(
      "SELECT customer, region, total, placed_at FROM orders WHERE total > 10 ORDER BY total");
  const QString longDatabase = QStringLiteral("quarterly_revenue_by_region_and_product_line_2026");
  ASSERT_FALSE(server_.query("CREATE DATABASE [" + longDatabase + "]").body.contains("error"));

  bool reloaded = false;
  c->refreshSchema([&] { reloaded = true; });
  ASSERT_TRUE(testing::runUntil([&] { return reloaded; }));

  struct Case {
    int width;
    int historyEntries;  // enough of them for a vertical scroll bar
    bool scrolls;
  };
  for (const Case& k :
       {Case{MainWindow::kSidebarMinWidth, 1, false},
        Case{MainWindow::kSidebarIdealWidth, 1, false},
        Case{MainWindow::kSidebarMaxWidth, 1, false}, Case{MainWindow::kSidebarMinWidth, 20, true},
        Case{MainWindow::kSidebarIdealWidth, 20, true}}) {
    const std::string label =
        std::to_string(k.width) + " wide, " + std::to_string(k.historyEntries) + " history entries";
    state.clearQueryHistory();
    for (int i = 0; i < k.historyEntries; ++i) {
      HistoryEntry e = entry(i);
      e.sql = longSql;
      state.recordHistory(e);
    }
    ObjectExplorerView view(state, nullptr, dialogs_);
    view.setStyleSheet(Theme::styleSheet());
    // Laid out at the width the window opens with, then dragged to the
    // case's: the rows follow the new width.
    view.resize(MainWindow::kSidebarIdealWidth, 760);
    view.show();
    ConnectionRow* row = view.rowFor(c->id());
    ASSERT_TRUE(row) << label;
    row->setExpanded(true);
    ASSERT_TRUE(testing::runUntil([&] {
      auto* engine = row->contents()->findChild<RemoteEngineStatusRow*>();
      return engine && engine->isVisible();
    })) << label;
    testing::runFor(std::chrono::milliseconds(20));
    view.resize(k.width, 760);
    testing::runFor(std::chrono::milliseconds(20));

    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll) << label;
    QWidget* viewport = scroll->viewport();
    QWidget* list = scroll->widget();
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), k.scrolls) << label;
    EXPECT_LE(list->width(), viewport->width()) << label;
    for (QWidget* w : list->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      const QRect r = inViewport(w, viewport);
      EXPECT_TRUE(r.left() >= 0 && r.right() < viewport->width())
          << label << ": " << w->metaObject()->className() << " " << w->objectName().toStdString()
          << " spans " << r.left() << ".." << r.right();
    }

    auto* actions = row->contents()->findChild<QWidget*>("EngineActions");
    ASSERT_TRUE(actions && actions->isVisible()) << label;
    QStringList shown;
    for (QToolButton* button : actions->findChildren<QToolButton*>()) {
      const QRect r = inViewport(button, viewport);
      EXPECT_TRUE(button->isVisible()) << label << " " << button->text().toStdString();
      EXPECT_TRUE(list->rect().contains(button->mapTo(list, QPoint())) &&
                  QRect(0, r.top(), viewport->width(), r.height()).contains(r))
          << label << " " << button->text().toStdString();
      EXPECT_GE(button->width(), button->sizeHint().width())
          << label << " " << button->text().toStdString();
      EXPECT_TRUE(wholeUpTo(button, list)) << label << " " << button->text().toStdString();
      shown << button->text();
    }
    EXPECT_EQ(shown, (QStringList{"Details", "Check", "Logs", "Restart"})) << label;

    // No text in view is cut mid-letter or at its start or middle: it is
    // whole, or "…" stands for the end left out of it.
    for (ElidedLabel* text : list->findChildren<ElidedLabel*>()) {
      if (!text->isVisible() || text->shownText().isEmpty()) continue;
      EXPECT_TRUE(isWholeOrCutAtItsEnd(text->shownText(), text->fullText()))
          << label << " " << text->objectName().toStdString() << " shows "
          << text->shownText().toStdString();
    }
    auto* port = list->findChild<ElidedLabel*>("TDSPort");
    ASSERT_TRUE(port && port->isVisible()) << label;
    EXPECT_TRUE(port->shownText().startsWith(QStringLiteral("TDS"))) << label;

    // Every other one-line text is whole where it stands.
    for (QLabel* text : list->findChildren<QLabel*>()) {
      if (!text->isVisible() || text->text().isEmpty() || text->wordWrap() ||
          qobject_cast<ElidedLabel*>(text))
        continue;
      EXPECT_GE(text->width(), text->sizeHint().width())
          << label << " " << text->objectName().toStdString() << " \"" << text->text().toStdString()
          << "\" is cut";
    }
    bool sawLongDatabase = false;
    for (ElidedLabel* text : list->findChildren<ElidedLabel*>("Title"))
      sawLongDatabase |= text->isVisible() && text->fullText() == longDatabase;
    EXPECT_TRUE(sawLongDatabase) << label;
    auto* hint = list->findChild<ElidedLabel*>("NoTablesHint");
    ASSERT_TRUE(hint && hint->isVisible()) << label;

    auto* sql = view.findChildren<HistoryRow*>().first()->findChild<ElidedLabel*>("HistorySql");
    ASSERT_TRUE(sql) << label;
    EXPECT_EQ(sql->fullText(), longSql.left(60) + QStringLiteral("\u2026")) << label;
    EXPECT_TRUE(sql->shownText().endsWith(QStringLiteral("\u2026"))) << label;
    EXPECT_LT(sql->shownText().size(), sql->fullText().size()) << label;
  }
}

// A table's columns at every width the window gives the sidebar: a
// column's name and its type each keep their own room, cut at their end
// with "…" where it is short, the type first.
TEST_F(SidebarFitTest, AColumnsNameAndTypeStayApartAndAreCutAtTheirEnd) {
  AppState& state = make();
  ASSERT_FALSE(server_
                   .query("CREATE TABLE customer_contacts (id INT PRIMARY KEY, name VARCHAR(40), "
                          "preferred_contact_channel_for_invoices NVARCHAR(200))")
                   .body.contains("error"));
  ConnectionPtr c = connectProfile(server_.tdsPort(), "sa", "pw", "admin-token", "Sales Server");
  ASSERT_TRUE(c->isConnected());
  for (int width : {MainWindow::kSidebarMinWidth, MainWindow::kSidebarIdealWidth,
                    MainWindow::kSidebarMaxWidth}) {
    const std::string label = std::to_string(width) + " wide";
    ObjectExplorerView view(state, nullptr, dialogs_);
    view.setStyleSheet(Theme::styleSheet());
    view.resize(width, 760);
    view.show();
    ConnectionRow* row = view.rowFor(c->id());
    ASSERT_TRUE(row) << label;
    row->setExpanded(true);
    ASSERT_TRUE(testing::runUntil([&] {
      for (DatabaseRow* database : row->findChildren<DatabaseRow*>())
        database->disclosure()->setOpen(true);
      for (TableRow* table : row->findChildren<TableRow*>()) table->disclosure()->setOpen(true);
      return row->findChildren<ColumnRow*>().size() == 3;
    })) << label;
    testing::runFor(std::chrono::milliseconds(20));

    QStringList names;
    for (ColumnRow* column : row->findChildren<ColumnRow*>()) {
      auto* name = column->findChild<ElidedLabel*>("ColumnName");
      auto* type = column->findChild<ElidedLabel*>("ColumnType");
      ASSERT_TRUE(name && type) << label;
      const std::string what = label + " " + name->fullText().toStdString();
      names << name->fullText();
      EXPECT_TRUE(name->isVisible() && type->isVisible()) << what;
      EXPECT_LT(name->geometry().right(), type->geometry().left()) << what;
      EXPECT_TRUE(column->rect().contains(name->geometry())) << what;
      EXPECT_TRUE(column->rect().contains(type->geometry())) << what;
      EXPECT_TRUE(wholeUpTo(type, view.findChild<QScrollArea*>()->widget())) << what;
      for (ElidedLabel* text : {name, type})
        EXPECT_TRUE(isWholeOrCutAtItsEnd(text->shownText(), text->fullText()))
            << what << " shows " << text->shownText().toStdString();
      // A short name is whole at every width; where there is room, so is
      // its type.
      if (name->fullText() == QStringLiteral("name")) {
        EXPECT_EQ(name->shownText(), QStringLiteral("name")) << label;
        if (width > MainWindow::kSidebarMinWidth) {
          EXPECT_EQ(type->shownText(), type->fullText()) << label;
        }
      }
    }
    EXPECT_EQ(names, (QStringList{"id", "name", "preferred_contact_channel_for_invoices"}))
        << label;
  }
}

// After the engine restart the user confirmed, the profile's row closes
// with the connection it lost: one click opens and connects it again.
TEST_F(SidebarFitTest, AfterARestartTheRowShowsItsRealState) {
  AppState& state = make();
  ConnectionPtr c = connectProfile(server_.tdsPort(), "sa", "pw", "admin-token", "Sales Server");
  ASSERT_TRUE(c->isConnected());
  ObjectExplorerView view(state, nullptr, dialogs_);
  view.show();
  ConnectionRow* row = view.rowFor(c->id());
  ASSERT_TRUE(row);
  row->setExpanded(true);
  ASSERT_TRUE(testing::runUntil([&] {
    auto* engine = row->contents()->findChild<RemoteEngineStatusRow*>();
    return engine && engine->isVisible();
  }));
  state.restartRemoteEngine(c);
  ASSERT_TRUE(testing::runUntil([&] { return !c->isConnected(); }));
  EXPECT_FALSE(row->isExpanded());
  ASSERT_TRUE(testing::runUntil([&] { return !server_.running(); }));
  ASSERT_TRUE(server_.restart().isEmpty());
  row->setExpanded(true);  // what one click on the closed row does
  ASSERT_TRUE(testing::runUntil([&] { return c->isConnected(); }));
  EXPECT_TRUE(row->isExpanded());
}

}  // namespace
}  // namespace marlix::app
