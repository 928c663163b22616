// One tab of the strip: rename by double click, Return and Escape; the
// cross's visibility; the spinner of a running tab.
#include "app/ui/workspace/query_tab_item.h"

#include "app/ui/elided_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "app/ui/icon_button.h"
#include "app/ui/spinner.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// Sends enter or leave straight to the widget, which stands for the pointer crossing it without
// moving the real cursor. The enter event carries the point (2,2) as its local, scene and global
// position.
void hover(QWidget& w, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), w.mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(&w, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
  }
}

// A double click on the title opens the field, seeded with the current title. Return commits the
// trimmed text: blank input commits one empty string. Escape commits nothing. Both close the
// field.
TEST(QueryTabItem, RenameCommitsTrimmedTextOrDropsIt) {
  struct Case {
    const char* what;
    QString typed;
    int key;                           // Return or Escape
    std::optional<QString> committed;  // none: no commit at all
  };
  const Case cases[] = {
      {"plain", "Sales", Qt::Key_Return, QStringLiteral("Sales")},
      {"padded", "  Sales report \t", Qt::Key_Return, QStringLiteral("Sales report")},
      {"only spaces", "   ", Qt::Key_Return, QString()},
      {"escape", "Other", Qt::Key_Escape, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueryTabItem item(QStringLiteral("Query 1"));
    item.show();
    ASSERT_TRUE(runUntil([&] { return item.isVisible(); }));
    QSignalSpy committed(&item, &QueryTabItem::renameCommitted);
    QTest::mouseDClick(item.titleLabel(), Qt::LeftButton);
    ASSERT_TRUE(item.isRenaming());
    EXPECT_EQ(item.renameField()->text(), QStringLiteral("Query 1"));
    EXPECT_TRUE(item.renameField()->isVisible());
    item.renameField()->setText(c.typed);
    // The case stores the key as an int, so it is cast back to Qt::Key here.
    QTest::keyClick(item.renameField(), static_cast<Qt::Key>(c.key));
    EXPECT_FALSE(item.isRenaming());
    EXPECT_TRUE(item.titleLabel()->isVisible());
    if (c.committed) {
      ASSERT_EQ(committed.count(), 1);
      EXPECT_EQ(committed[0][0].toString(), *c.committed);
    } else {
      EXPECT_EQ(committed.count(), 0);
    }
    // The item never retitles itself on commit, so the label keeps "Query 1" in every case.
    EXPECT_EQ(item.titleLabel()->text(), QStringLiteral("Query 1"));  // the strip sets the title
  }
}

// The half-typed field stays open with its text through a loss of focus, a run starting and
// ending, activation and a new title.
TEST(QueryTabItem, TheFieldSurvivesFocusLossAndOtherChanges) {
  QWidget window;
  auto* item = new QueryTabItem(QStringLiteral("Query 1"), &window);
  // A second focusable widget gives focus somewhere to move away from the field.
  auto* other = new QLineEdit(&window);
  other->move(0, 60);
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isVisible(); }));
  item->beginRename();
  item->renameField()->setText(QStringLiteral("half typed"));
  other->setFocus();
  item->setExecuting(true);
  item->setExecuting(false);
  item->setActive(true);
  EXPECT_TRUE(item->isRenaming());
  EXPECT_EQ(item->renameField()->text(), QStringLiteral("half typed"));
  // A new title from the model does not close the field either.
  item->setTitle(QStringLiteral("Query 9"));
  EXPECT_TRUE(item->isRenaming());
  EXPECT_EQ(item->renameField()->text(), QStringLiteral("half typed"));
}

// The cross is hidden on an inactive tab. It shows while the pointer is inside and on the active
// tab. Its geometry taken while hidden equals its geometry once shown, and clicking it emits
// closeRequested once.
TEST(QueryTabItem, TheCrossShowsOnTheActiveTabAndUnderThePointer) {
  QueryTabItem item(QStringLiteral("Query 1"));
  item.show();
  ASSERT_TRUE(runUntil([&] { return item.isVisible(); }));
  const QRect place = item.closeButton()->geometry();
  EXPECT_FALSE(item.closeButton()->isVisible());
  hover(item, true);
  EXPECT_TRUE(item.closeButton()->isVisible());
  hover(item, false);
  EXPECT_FALSE(item.closeButton()->isVisible());
  item.setActive(true);
  EXPECT_TRUE(item.closeButton()->isVisible());
  EXPECT_EQ(item.closeButton()->geometry(), place);  // hidden, it kept its place
  QSignalSpy closing(&item, &QueryTabItem::closeRequested);
  item.closeButton()->click();
  EXPECT_EQ(closing.count(), 1);
}

// A run swaps the document symbol for a turning spinner, and the end of the run swaps them back. A
// click on the title emits activated once.
TEST(QueryTabItem, ARunningTabShowsTheSpinnerActiveOrNot) {
  QueryTabItem item(QStringLiteral("Query 1"));
  item.show();
  ASSERT_TRUE(runUntil([&] { return item.isVisible(); }));
  EXPECT_TRUE(item.documentSymbol()->isVisible());
  item.setExecuting(true);
  EXPECT_TRUE(item.spinner()->isVisible());
  EXPECT_TRUE(item.spinner()->isTurning());
  EXPECT_FALSE(item.documentSymbol()->isVisible());
  item.setExecuting(false);
  EXPECT_FALSE(item.spinner()->isVisible());
  EXPECT_TRUE(item.documentSymbol()->isVisible());
  QSignalSpy activated(&item, &QueryTabItem::activated);
  QTest::mouseClick(item.titleLabel(), Qt::LeftButton);
  EXPECT_EQ(activated.count(), 1);
}

// A title longer than the strip can spare ends with "…" at a bounded width,
// keeps its whole text, and a short one shows whole.
TEST(QueryTabItem, ALongTitleEndsWithAnEllipsisAtABoundedWidth) {
  // A title of 130 characters is expected to exceed kMaxTitleWidth. The label is capped at that
  // width and elides with "…", while its text and tool tip keep the full name. The item's size
  // hint stays within 80 pixels beyond the cap, and a later short title shows whole.
  const QString name = QString(130, QLatin1Char('d'));
  QueryTabItem item(name);
  item.show();
  ASSERT_TRUE(runUntil([&] { return item.isVisible(); }));
  EXPECT_EQ(item.titleLabel()->text(), name);
  EXPECT_EQ(item.titleLabel()->toolTip(), name);
  EXPECT_LE(item.titleLabel()->width(), QueryTabItem::kMaxTitleWidth);
  EXPECT_LE(item.sizeHint().width(), QueryTabItem::kMaxTitleWidth + 80);
  EXPECT_TRUE(item.titleLabel()->shownText().endsWith(QStringLiteral("\u2026")));
  item.setTitle(QStringLiteral("Query 2"));
  EXPECT_EQ(item.titleLabel()->shownText(), QStringLiteral("Query 2"));
}

}  // namespace
}  // namespace marlix::app
