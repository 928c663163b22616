// The Messages pane's texts and the error view's headline, location and hint.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "app/ui/workspace/error_detail_view.h"
#include "app/ui/workspace/messages_pane.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// Times show three decimals, rounded: 0.0123 gives 0.012 and 1.2345678 gives 1.235. The row count
// is printed whole with no digit grouping, as 1234567 shows.
TEST(MessagesPane, CountAndTimeTexts) {
  MessagesPane pane;
  pane.setResult(0, 0.0123);
  EXPECT_EQ(pane.affectedLabel()->text(), QStringLiteral("(0 row(s) affected)"));
  EXPECT_EQ(pane.timeLabel()->text(), QStringLiteral("Execution time: 0.012s"));
  EXPECT_EQ(MessagesPane::affectedText(1234567), QStringLiteral("(1234567 row(s) affected)"));
  EXPECT_EQ(MessagesPane::executionTimeText(1.2345678), QStringLiteral("Execution time: 1.235s"));
  EXPECT_EQ(MessagesPane::executionTimeText(0), QStringLiteral("Execution time: 0.000s"));
}

// headline, location and suggestion are static functions of the message text, each checked
// separately for every case.
TEST(ErrorDetailView, HeadlineLocationAndHint) {
  const QString createDbHint = QStringLiteral(
      "`CREATE DATABASE` is supported only on current engine builds. Rebuild/reinstall the package "
      "if this came from "
      "an older daemon.");
  const QString loginHint = QStringLiteral(
      "The saved username or password does not match the running server. Update the connection "
      "password from "
      "install-credentials.txt.");
  const QString connectHint =
      QStringLiteral("Connect to a server in the sidebar before executing this query.");
  struct Case {
    QString message;
    QString headline;
    std::optional<QString> location;
    std::optional<QString> hint;
  };
  // "parse error", "lex error" and "Parser Error" all give the parser headline, but "sparse error"
  // does not, so a match inside a longer word is not enough. The location needs a lower-case "at"
  // before line:column, so "AT 3:15" gives none, and the first occurrence wins ("at 1:2" over "at
  // 3:4"). The mixed CREATE message gets the CREATE DATABASE hint, not the connection hint. An
  // empty message gives the fallback headline and nothing else.
  const Case cases[] = {
      {"parse error at 3:15: unexpected token", "SQL parser error", "Location: at 3:15", {}},
      {"lex error at 1:8: unterminated string", "SQL parser error", "Location: at 1:8", {}},
      {"Parser Error near SELECT", "SQL parser error", {}, {}},
      {"something AT 3:15 here", "Query failed", {}, {}},
      {"failed at 1:2 and at 3:4", "Query failed", "Location: at 1:2", {}},
      {"sparse error at 1:2", "Query failed", "Location: at 1:2", {}},
      {"No active connection. Connect to a server first.", "Query failed", {}, connectHint},
      {"Invalid MarlixSQL username or password", "Query failed", {}, loginHint},
      {"expected TABLE after CREATE; database no active connection",
       "Query failed",
       {},
       createDbHint},
      {"", "Query failed", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    EXPECT_EQ(ErrorDetailView::headline(c.message), c.headline);
    EXPECT_EQ(ErrorDetailView::location(c.message), c.location);
    EXPECT_EQ(ErrorDetailView::suggestion(c.message), c.hint);
  }

  // setMessage fills the labels. The location label shows when there is one, and the hint label
  // stays hidden without a hint. An empty message hides the location again and clears the text.
  ErrorDetailView view;
  view.setMessage(QStringLiteral("parse error at 2:7: expected FROM"));
  EXPECT_EQ(view.headlineLabel()->text(), QStringLiteral("SQL parser error"));
  EXPECT_EQ(view.locationLabel()->text(), QStringLiteral("Location: at 2:7"));
  EXPECT_FALSE(view.locationLabel()->isHidden());
  EXPECT_TRUE(view.suggestionLabel()->isHidden());
  EXPECT_EQ(view.messageLabel()->text(), QStringLiteral("parse error at 2:7: expected FROM"));
  view.setMessage(QString());
  EXPECT_TRUE(view.locationLabel()->isHidden());
  EXPECT_EQ(view.messageLabel()->text(), QString());
}

// Messages longer than kShownCharacters show only their head, an ellipsis and a count of the
// characters left out, within 40 extra characters. The copy button is visible only for a cut
// message and always copies the whole text.
TEST(ErrorDetailView, AHugeMessageShowsItsHeadAndCopiesWhole) {
  const qsizetype shown = ErrorDetailView::kShownCharacters;
  const QString place = QStringLiteral("parse error at 2:7: ");
  struct Case {
    const char* name;
    QString message;
    bool cut;
  };
  // A message of exactly kShownCharacters is not cut, so cutting begins only above the limit.
  const Case cases[] = {
      {"short", place + QStringLiteral("near x"), false},
      {"exactly the limit", QString(shown, QLatin1Char('e')), false},
      {"5 MB", place + QString(5 << 20, QLatin1Char('e')), true},
      // A pair across the cut stays whole or goes whole.
      {"a surrogate pair at the cut",
       QString(shown - 1, QLatin1Char('e')) + QString::fromUtf8("\U0001F600") + QStringLiteral("tail"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorDetailView view;
    view.setMessage(c.message);
    const QString text = view.messageLabel()->text();
    EXPECT_EQ(view.copyWholeButton()->isVisibleTo(&view), c.cut);
    if (!c.cut) {
      EXPECT_EQ(text, c.message);
      continue;
    }
    // The trailing count is the full length minus the kept head. For the 5 MB case that is 20
    // prefix characters plus 5242880, minus kept.
    EXPECT_LE(text.size(), shown + 40);
    const qsizetype kept = text.indexOf(QChar(0x2026));
    ASSERT_GT(kept, 0);
    EXPECT_TRUE(c.message.startsWith(text.left(kept)));
    // The head never ends on half a surrogate pair. With shown − 1 letters before the emoji, the
    // pair straddles the limit, so it must be kept whole or dropped whole.
    EXPECT_FALSE(text.at(kept - 1).isHighSurrogate());
    EXPECT_TRUE(text.endsWith(QStringLiteral("(%1 more characters)").arg(c.message.size() - kept)));
    // A cut message still yields its headline and location.
    if (c.message.startsWith(place)) {
      EXPECT_EQ(view.headlineLabel()->text(), QStringLiteral("SQL parser error"));
      EXPECT_EQ(view.locationLabel()->text(), QStringLiteral("Location: at 2:7"));
    }
    view.copyWholeButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.message);
  }
}

}  // namespace
}  // namespace marlix::app
