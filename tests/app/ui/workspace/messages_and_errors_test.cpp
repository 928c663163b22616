// The Messages pane's texts and the error view's headline, location and hint.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/ui/workspace/error_detail_view.h"
#include "app/ui/workspace/messages_pane.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

TEST(MessagesPane, CountAndTimeTexts) {
  MessagesPane pane;
  pane.setResult(0, 0.0123);
  EXPECT_EQ(pane.affectedLabel()->text(), QStringLiteral("(0 row(s) affected)"));
  EXPECT_EQ(pane.timeLabel()->text(), QStringLiteral("Execution time: 0.012s"));
  EXPECT_EQ(MessagesPane::affectedText(1234567), QStringLiteral("(1234567 row(s) affected)"));
  EXPECT_EQ(MessagesPane::executionTimeText(1.2345678), QStringLiteral("Execution time: 1.235s"));
  EXPECT_EQ(MessagesPane::executionTimeText(0), QStringLiteral("Execution time: 0.000s"));
}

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

}  // namespace
}  // namespace marlix::app
