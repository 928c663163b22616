// The results grid as a user drives it: header clicks, drags on the header
// edges, row clicks, the selection bar and the clipboard texts.
#include "app/ui/workspace/results_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "app/ui/workspace/results_grid_header.h"
#include "app/ui/workspace/results_grid_model.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// Each test gets a freshly shown 900×500 grid over four rows of two columns.
class ResultsGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grid.resize(900, 500);
    // Column "n" mixes numbers with the text "9a", so that sorting has to handle both kinds of
    // value.
    grid.setResult({"name", "n"}, {{"b", "10"}, {"a", "9"}, {"c", "100"}, {"d", "9a"}});
    grid.show();
    // runUntil spins the event loop until the window is shown, so the header and table geometry
    // read by the helpers is laid out.
    ASSERT_TRUE(runUntil([&] { return grid.isVisible(); }));
  }

  // Reads cells through the model in displayed order, so the result reflects any sort.
  QStringList displayed(int column) {
    QStringList out;
    for (int r = 0; r < grid.model()->rowCount(); ++r)
      out.append(grid.model()->cellText(r, column));
    return out;
  }

  // The point is the section's middle in header viewport coordinates, well away from the edges
  // where a press would start a resize.
  QPoint headerCentre(int column) {
    QHeaderView* h = grid.header();
    return {h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2};
  }

  void clickHeader(int column) {
    QTest::mouseClick(grid.header()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      headerCentre(column));
  }

  // Clicks the centre of the first cell of the row at a displayed position.
  void clickRow(int position) {
    QTableView* t = grid.table();
    const QRect r = t->visualRect(grid.model()->index(position, 0));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  }

  // Drags the trailing edge of `column` by dx with the button held.
  void dragEdge(int column, int dx) {
    QWidget* vp = grid.header()->viewport();
    QHeaderView* h = grid.header();
    // The start point is one pixel inside the section's trailing edge, where a press grabs the
    // edge for resizing.
    const QPoint start(h->sectionViewportPosition(column) + h->sectionSize(column) - 1,
                       h->height() / 2);
    // The events are built by hand so that each move carries the held left button in its buttons
    // state.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
      QMouseEvent event(type, at, vp->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
      QApplication::sendEvent(vp, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Four even steps; for example, a dx of -200 moves to -50, -100, -150 and -200 before the
    // release.
    for (int step = 1; step <= 4; ++step)
      send(QEvent::MouseMove, start + QPoint(dx * step / 4, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::NoButton);
  }

  ResultsGrid grid;
};

TEST_F(ResultsGridTest, HeaderClicksSortAscendingThenTurnRound) {
  EXPECT_EQ(displayed(1), (QStringList{"10", "9", "100", "9a"}));  // unsorted at first
  clickHeader(1);
  EXPECT_EQ(grid.model()->sortColumn(), 1);
  EXPECT_TRUE(grid.model()->sortAscending());
  // 9 < 10 < 100 as numbers, then 9a by text against each of them.
  EXPECT_EQ(displayed(1), (QStringList{"9", "10", "100", "9a"}));
  clickHeader(1);
  EXPECT_FALSE(grid.model()->sortAscending());
  // The second click reverses the same order rather than re-sorting by another rule.
  EXPECT_EQ(displayed(1), (QStringList{"9a", "100", "10", "9"}));
  // The third click turns the sort back to ascending and the fourth to descending, so the column
  // switch that follows starts from a descending sort.
  clickHeader(1);
  EXPECT_TRUE(grid.model()->sortAscending());
  clickHeader(1);
  clickHeader(0);  // another column: ascending again
  EXPECT_EQ(grid.model()->sortColumn(), 0);
  EXPECT_TRUE(grid.model()->sortAscending());
  EXPECT_EQ(displayed(0), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(ResultsGridTest, ColumnsBeyondTheNamesAreInert) {
  // Only one name is given, but the longest row has three cells, so the model shows three columns;
  // the unnamed ones have an empty header.
  grid.setResult({"a"}, {{"2", "x"}, {"1", "y", "z"}});
  EXPECT_EQ(grid.model()->columnCount(), 3);
  EXPECT_EQ(grid.model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString());
  clickHeader(2);
  EXPECT_FALSE(grid.model()->sortColumn().has_value());
  // The unnamed column neither sorts nor resizes: it has a fixed mode at the default width.
  EXPECT_EQ(grid.header()->sectionResizeMode(2), QHeaderView::Fixed);
  EXPECT_EQ(grid.header()->sectionSize(2), ResultsGrid::kDefaultColumnWidth);
}

TEST_F(ResultsGridTest, DragsResizeDownToSixtyAndStartFromTheCurrentWidth) {
  // Columns start 160 wide.
  EXPECT_EQ(grid.header()->sectionSize(0), 160);
  dragEdge(0, -200);
  // 160 - 200 would be -40, but the width stops at 60, and the grid's own record agrees with the
  // header.
  EXPECT_EQ(grid.header()->sectionSize(0), 60);
  EXPECT_EQ(grid.columnWidth(0), 60);
  dragEdge(0, 90);
  // The next drag starts from the current 60, not from 160: 60 + 90 = 150.
  EXPECT_EQ(grid.header()->sectionSize(0), 150);
  dragEdge(1, 40);
  // Column 1 still starts at its default: 160 + 40 = 200.
  EXPECT_EQ(grid.columnWidth(1), 200);
  // The cells follow their header exactly.
  EXPECT_EQ(grid.table()->columnViewportPosition(1), grid.header()->sectionViewportPosition(1));
  EXPECT_EQ(grid.table()->columnWidth(1), 200);
}

// Clicks toggle a row in or out of the selection instead of replacing it. The bar shows the count,
// uses the singular for one row and hides at zero.
TEST_F(ResultsGridTest, RowClicksToggleAndTheBarCounts) {
  EXPECT_FALSE(grid.selectionBar()->isVisible());
  clickRow(0);
  clickRow(2);
  EXPECT_TRUE(grid.selectionBar()->isVisible());
  EXPECT_EQ(grid.selectionLabel()->text(), QStringLiteral("2 rows selected"));
  clickRow(2);
  EXPECT_EQ(grid.selectionLabel()->text(), QStringLiteral("1 row selected"));
  clickRow(0);
  EXPECT_FALSE(grid.selectionBar()->isVisible());
  // The clear button empties the selection.
  clickRow(1);
  clickRow(3);
  // The clear button is found by its object name.
  QTest::mouseClick(grid.findChild<QToolButton*>(QStringLiteral("ClearSelection")), Qt::LeftButton);
  EXPECT_TRUE(grid.model()->selectedRows().empty());
  EXPECT_FALSE(grid.selectionBar()->isVisible());
}

TEST_F(ResultsGridTest, CopyTextsAreExact) {
  // A tab and an LF inside cells show that the clipboard text leaves cell contents unescaped.
  grid.setResult({"a", "b"}, {{"1", "x\ty"}, {"2", "two"}, {"3", "line\nfeed"}});
  // Rows are clicked in reverse order, yet they are copied in displayed order.
  clickRow(2);
  clickRow(0);
  QTest::mouseClick(grid.findChild<QToolButton*>(QStringLiteral("CopyRows")), Qt::LeftButton);
  // Header, then the rows in displayed order; nothing escaped, no final LF.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\tb\n1\tx\ty\n3\tline\nfeed"));

  // Copies one cell's raw text: row 1, column 1 holds "two".
  grid.copyCell(1, 1);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("two"));

  // Copy Row selects its row and copies it with the rows already selected.
  grid.copyRow(1);
  EXPECT_EQ(grid.model()->selectedRows(), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("a\tb\n1\tx\ty\n2\ttwo\n3\tline\nfeed"));

  // Selection holds displayed positions: after a sort the same positions
  // copy whatever rows now stand there.
  grid.model()->clearSelection();
  clickRow(0);
  clickHeader(0);
  // After two clicks, column 0 is sorted descending, and position 0 now holds the row whose first
  // cell is "3".
  clickHeader(0);  // descending: 3, 2, 1
  grid.copySelectedRows();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\tb\n3\tline\nfeed"));
}

TEST_F(ResultsGridTest, ANewResultKeepsTheStateAndResetBringsItBack) {
  // Sort column 1 ascending, select position 1 and widen column 1 from 160 to 220; all three must
  // survive the new result.
  clickHeader(1);
  clickRow(1);
  dragEdge(1, 60);
  grid.setResult({"x", "y"}, {{"p", "3"}, {"q", "1"}, {"r", "2"}});
  EXPECT_EQ(grid.model()->sortColumn(), 1);
  // The new rows are shown already sorted by the kept column: 3, 1, 2 becomes 1, 2, 3.
  EXPECT_EQ(displayed(1), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(grid.model()->selectedRows(), std::set<int>{1});
  EXPECT_EQ(grid.header()->sectionSize(1), 220);

  // resetState undoes all three: the source order is back, the selection is empty, the width
  // returns to 160 and the bar is hidden.
  grid.resetState();
  EXPECT_FALSE(grid.model()->sortColumn().has_value());
  EXPECT_EQ(displayed(1), (QStringList{"3", "1", "2"}));
  EXPECT_TRUE(grid.model()->selectedRows().empty());
  EXPECT_EQ(grid.header()->sectionSize(1), 160);
  EXPECT_FALSE(grid.selectionBar()->isVisible());
}

TEST_F(ResultsGridTest, AResultWithoutRowsShowsOnlyTheHeader) {
  grid.setResult({"a", "b"}, {});
  EXPECT_EQ(grid.model()->rowCount(), 0);
  EXPECT_EQ(grid.model()->columnCount(), 2);
  EXPECT_TRUE(grid.header()->isVisible());
  // With no rows selected, the copy still writes the header line alone.
  grid.copySelectedRows();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\tb"));
}

}  // namespace
}  // namespace marlix::app
