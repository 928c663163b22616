// The database row of the engine detail view: its texts, and which buttons
// report which click.
#include "app/ui/admin/remote_database_admin_row.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/ui/elided_label.h"
#include "app/ui/icon_button.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// Returns the first icon button whose tooltip matches, or null. The row's buttons are known only
// by their help texts.
IconButton* buttonWithHelp(const QWidget& row, const QString& help) {
  for (IconButton* b : row.findChildren<IconButton*>())
    if (b->toolTip() == help) return b;
  return nullptr;
}

TEST(RemoteDatabaseAdminRow, CountsTablesAndReportsEachClick) {
  DatabaseObject none{QUuid::createUuid(), QStringLiteral("empty"), {}};
  DatabaseObject one{QUuid::createUuid(), QStringLiteral("sales"), {TableObject{}}};
  DatabaseObject two{QUuid::createUuid(), QStringLiteral("hr"), {TableObject{}, TableObject{}}};
  EXPECT_EQ(RemoteDatabaseAdminRow::tableCountText(none), "0 tables");
  // The count is not made singular: one table reads "1 tables".
  EXPECT_EQ(RemoteDatabaseAdminRow::tableCountText(one), "1 tables");
  EXPECT_EQ(RemoteDatabaseAdminRow::tableCountText(two), "2 tables");

  for (bool canAdminister : {true, false}) {
    SCOPED_TRACE(canAdminister);
    QStringList clicked;
    // Each callback appends its label. The list is captured by reference and the literal's pointer
    // by value.
    const auto record = [&](const char* what) {
      return [&clicked, what] { clicked << QString::fromLatin1(what); };
    };
    // The callbacks are passed in the order use, backup, restore, drop.
    RemoteDatabaseAdminRow row(one, canAdminister, record("use"), record("backup"),
                               record("restore"), record("drop"));
    EXPECT_EQ(row.findChild<ElidedLabel*>("DatabaseName")->fullText(), "sales");
    EXPECT_EQ(row.findChild<QLabel*>("TableCount")->text(), "1 tables");
    // Use and backup are always enabled, while restore and drop follow canAdminister.
    const struct {
      const char* help;
      bool enabled;
    } buttons[] = {{"Use in active query tab", true},
                   {"Back up database", true},
                   {"Restore SQL backup", canAdminister},
                   {"Drop database", canAdminister}};
    for (const auto& b : buttons) {
      IconButton* button = buttonWithHelp(row, QString::fromLatin1(b.help));
      ASSERT_NE(button, nullptr) << b.help;
      EXPECT_EQ(button->isEnabled(), b.enabled) << b.help;
      // Every button is clicked, disabled ones too. A disabled button's click() does nothing, so
      // without admin rights only use and backup are recorded.
      button->click();
    }
    const QStringList expected = canAdminister ? QStringList{"use", "backup", "restore", "drop"}
                                               : QStringList{"use", "backup"};
    EXPECT_EQ(clicked, expected);
  }
}

TEST(ElidedLabel, ShortensInTheMiddleAndKeepsTheWholeText) {
  ElidedLabel label(QStringLiteral("a_very_long_database_name_that_will_not_fit_anywhere.sql"));
  // At 120 pixels the name cannot fit, so the middle gives way to an ellipsis while the start and
  // the ".sql" ending stay. The tooltip keeps the whole text.
  label.resize(120, 20);
  const QString shown = label.shownText();
  EXPECT_LT(shown.size(), label.fullText().size());
  EXPECT_TRUE(shown.startsWith("a_")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(".sql")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("…")));
  EXPECT_EQ(label.toolTip(), label.fullText());
  // At 2000 pixels the whole text fits and is shown unshortened.
  label.resize(2000, 20);
  EXPECT_EQ(label.shownText(), label.fullText());
}

}  // namespace
}  // namespace marlix::app
