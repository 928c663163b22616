// The results view over sequences of tab states: which content shows, the
// bar's texts, the result-set choice and whether the grid's state survives.
#include "app/ui/workspace/results_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/ui/workspace/pane_button.h"
#include "app/ui/workspace/results_grid.h"
#include "app/ui/workspace/results_grid_model.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

using Content = ResultsView::Content;
using Tab = ResultsView::TabSnapshot;

// The rows label shows the affected count, not the size of rows; the "columns, no rows" step below
// shows "5 rows" with an empty list.
QueryResult result(qint64 affected, double seconds, QList<QStringList> rows = {{"1"}}) {
  return QueryResult{{"c"}, std::move(rows), affected, seconds};
}

// A tab that is not running, has no error and holds the given results.
Tab tabWith(QList<QueryResult> results) { return Tab{false, std::nullopt, std::move(results)}; }

// What the bar and content show after a step.
struct Shown {
  Content content;
  QString counts;  // "N rows|Xms", or "" when hidden
  // Number of result-set buttons in the bar.
  int setButtons;
  // Index of the chosen result set.
  int selectedSet;
  // Whether the export button is visible within the view.
  bool exportMenu;
};

// isVisibleTo is measured against the view, so the answer does not depend on the window itself
// being on screen. const_cast is needed because isVisibleTo takes a non-const pointer.
Shown shown(const ResultsView& view) {
  const bool counts =
      view.rowsLabel()->parentWidget()->isVisibleTo(const_cast<ResultsView*>(&view));
  return {view.content(),
          counts ? view.rowsLabel()->text() + u'|' + view.timeLabel()->text() : QString(),
          static_cast<int>(view.resultSetButtons().size()), view.selectedResultSet(),
          view.exportButton()->isVisibleTo(const_cast<ResultsView*>(&view))};
}

void expectShown(const ResultsView& view, const Shown& want) {
  const Shown got = shown(view);
  EXPECT_EQ(got.content, want.content);
  EXPECT_EQ(got.counts, want.counts);
  EXPECT_EQ(got.setButtons, want.setButtons);
  EXPECT_EQ(got.selectedSet, want.selectedSet);
  EXPECT_EQ(got.exportMenu, want.exportMenu);
}

// Times are shown in rounded milliseconds: 1.2346 s gives 1235ms, 0.0004 s gives 0ms and 0.01 s
// gives 10ms. Set buttons appear only for two or more results. Export is offered only when the
// shown result has rows. An executing or error state still shows the counts of a result it
// carries.
TEST(ResultsView, TabStatesToContentAndBar) {
  const QueryResult one = result(12, 1.2346);
  const QueryResult quick = result(0, 0.0004);
  const QueryResult empty = result(5, 0.01, {});
  struct Step {
    const char* what;
    std::optional<Tab> tab;
    Shown want;
  };
  const Step steps[] = {
      {"no tab", std::nullopt, {Content::NoTab, "", 0, 0, false}},
      {"idle tab", tabWith({}), {Content::Hint, "", 0, 0, false}},
      {"one result", tabWith({one}), {Content::Grid, "12 rows|1235ms", 0, 0, true}},
      {"quick result", tabWith({quick}), {Content::Grid, "0 rows|0ms", 0, 0, true}},
      {"columns, no rows", tabWith({empty}), {Content::Grid, "5 rows|10ms", 0, 0, false}},
      {"two results", tabWith({one, quick}), {Content::Grid, "12 rows|1235ms", 2, 0, true}},
      {"executing with error and result",
       Tab{true, "boom", {one}},
       {Content::Executing, "12 rows|1235ms", 0, 0, true}},
      {"error and result",
       Tab{false, "boom", {one}},
       {Content::Error, "12 rows|1235ms", 0, 0, true}},
      {"error alone", Tab{false, "boom", {}}, {Content::Error, "", 0, 0, false}},
  };
  // One view is reused for every step, so each step also checks that nothing lingers from the step
  // before it.
  ResultsView view;
  view.show();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    view.showTab(s.tab);
    expectShown(view, s.want);
  }
  // After the last step there is no result, and all set buttons are gone.
  EXPECT_EQ(view.resultSetButtons().size(), 0);
}

// The choice resets to 0 when the number of results changes, except on the first state shown, and
// stays when the count is the same.
TEST(ResultsView, TheResultSetChoiceResetsOnlyWhenTheCountChanges) {
  const QueryResult a = result(1, 0), b = result(2, 0), c = result(3, 0);
  ResultsView view;
  view.setSelectedResultSet(1);
  view.showTab(tabWith({a, b}));  // the first state shown: no reset
  EXPECT_EQ(view.selectedResultSet(), 1);
  EXPECT_EQ(view.rowsLabel()->text(), QStringLiteral("2 rows"));

  view.showTab(tabWith({a, b, c}));
  view.setSelectedResultSet(2);
  EXPECT_EQ(view.rowsLabel()->text(), QStringLiteral("3 rows"));
  view.showTab(tabWith({a, b, result(9, 0)}));  // same count: the choice stays
  EXPECT_EQ(view.selectedResultSet(), 2);
  EXPECT_EQ(view.rowsLabel()->text(), QStringLiteral("9 rows"));
  // The button of the kept choice is the one marked selected.
  EXPECT_TRUE(view.resultSetButtons()[2]->isSelected());
  view.showTab(tabWith({a}));  // 3 -> 1
  EXPECT_EQ(view.selectedResultSet(), 0);

  // A choice beyond the results shows the hint and no counts; it is not clamped.
  view.showTab(tabWith({a, b}));
  view.setSelectedResultSet(1);
  // Two results again after two, so the choice of 1 is kept.
  view.showTab(tabWith({a, c}));
  EXPECT_EQ(view.selectedResultSet(), 1);
  // Choosing set 5 of two leaves the choice at 5; with no result at that index the view falls back
  // to the hint.
  view.setSelectedResultSet(5);
  EXPECT_EQ(view.content(), Content::Hint);
  EXPECT_FALSE(view.activeResult().has_value());

  // No tab is a count of its own: coming back from it resets.
  view.showTab(std::nullopt);
  // Going from two results to no tab is itself a change of count, so the choice is already back at
  // 0.
  EXPECT_EQ(view.selectedResultSet(), 0);
}

// The pane choice, where 1 is Messages, survives another tab, no tab and a tab shown again; only a
// button press changes it.
TEST(ResultsView, ThePaneNeverResets) {
  ResultsView view;
  view.showTab(tabWith({result(4, 0.5)}));
  view.messagesButton()->click();
  EXPECT_EQ(view.content(), Content::Messages);
  view.showTab(tabWith({result(7, 0.25), result(1, 0)}));  // another tab
  EXPECT_EQ(view.selectedPane(), 1);
  EXPECT_EQ(view.content(), Content::Messages);
  view.showTab(std::nullopt);
  view.showTab(tabWith({result(7, 0.25)}));
  EXPECT_EQ(view.content(), Content::Messages);
  view.resultsButton()->click();
  EXPECT_EQ(view.content(), Content::Grid);
}

// Sort and selection survive moving straight from one grid to another, whether by result set or by
// tab. They are lost when the Messages pane, a run, an error or no tab is shown in between.
TEST(ResultsView, TheGridKeepsItsStateOnlyWhileNothingElseCameBetween) {
  const QueryResult first{{"a", "b"}, {{"x", "2"}, {"y", "1"}}, 2, 0};
  const QueryResult second{{"a", "b"}, {{"p", "9"}, {"q", "3"}, {"r", "5"}}, 3, 0};
  ResultsView view;
  view.show();
  ResultsGridModel* grid = view.grid()->model();
  // True while column 1 is the sort column and displayed position 0 is selected.
  auto sortedAndSelected = [&] { return grid->sortColumn() == 1 && grid->isSelected(0); };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool kept;
  };
  const Step steps[] = {
      {"another result set", [&] { view.setSelectedResultSet(1); }, true},
      {"another tab with a grid",
       [&] {
         view.showTab(tabWith({second, first}));
       },
       true},
      {"the Messages pane between",
       [&] {
         view.setSelectedPane(1);
         view.setSelectedPane(0);
       },
       false},
      {"a new run between",
       [&] {
         view.showTab(Tab{true, {}, {}});
         view.showTab(tabWith({first, second}));
       },
       false},
      {"an error between",
       [&] {
         view.showTab(Tab{false, "x", {}});
         view.showTab(tabWith({first, second}));
       },
       false},
      {"no tab between",
       [&] {
         view.showTab(std::nullopt);
         view.showTab(tabWith({first, second}));
       },
       false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Every step starts from the same state: two results, the first chosen, the view state reset,
    // sorted by column 1 and position 0 selected.
    view.showTab(tabWith({first, second}));
    view.setSelectedResultSet(0);
    grid->resetViewState();
    grid->headerClicked(1);
    grid->toggleRow(0);
    ASSERT_TRUE(sortedAndSelected());
    s.act();
    // Each step ends back on a grid, so the check below compares grid states and not different
    // contents.
    ASSERT_EQ(view.content(), Content::Grid);
    EXPECT_EQ(sortedAndSelected(), s.kept);
  }
  // Kept state applies to the new rows: result 2 sorted by its second column.
  view.showTab(tabWith({first, second}));
  grid->headerClicked(1);
  view.setSelectedResultSet(1);
  // The second result's column b holds 9, 3 and 5, which sort ascending to 3, 5, 9.
  EXPECT_EQ(grid->cellText(0, 1), QStringLiteral("3"));
  EXPECT_EQ(grid->cellText(2, 1), QStringLiteral("9"));
}

TEST(ResultsView, ExportsTheShownResultAndReportsAFailedWrite) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  testing::FakeFileDialogs dialogs;
  QStringList status;
  ResultsView view;
  // Export uses these dialogs, and status texts are collected in place of the status bar.
  view.setExport(&dialogs, [&](const QString& text) { status.append(text); });
  const QueryResult first{{"a"}, {{"2"}, {"1"}}, 2, 0};
  const QueryResult second{{"b"}, {{"z"}}, 1, 0};
  view.showTab(tabWith({first, second}));
  view.grid()->model()->headerClicked(0);  // sorted on screen, exported as sent
  view.exportActiveResult(ExportFormat::CSV);
  ASSERT_TRUE(dialogs.answer(dir.filePath(QStringLiteral("a.csv"))));
  QFile file(dir.filePath(QStringLiteral("a.csv")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Rows are written in received order, 2 then 1, even though the grid shows them sorted.
  EXPECT_EQ(file.readAll(), QByteArray("a\n2\n1"));

  view.setSelectedResultSet(1);
  view.exportActiveResult(ExportFormat::JSON);
  // The answered CSV request still counts, so requests() keeps every request made.
  ASSERT_EQ(dialogs.requests().size(), 2);
  EXPECT_EQ(dialogs.requests()[1].request.suggestedName, QStringLiteral("results.json"));
  // The folder "missing" does not exist, so the write fails and one status text is reported.
  ASSERT_TRUE(dialogs.answer(dir.filePath(QStringLiteral("missing/b.json"))));
  ASSERT_EQ(status.size(), 1);
  EXPECT_TRUE(status[0].startsWith(QStringLiteral("Export failed: ")));
}

}  // namespace
}  // namespace marlix::app
