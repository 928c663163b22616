// The database-role and object-permission sheets: filling from the
// connection's lists, the user's database change, the segmented pickers,
// Apply on the real server, and their edge cases.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/ui/admin/database_role_sheet.h"
#include "app/ui/admin/object_permission_sheet.h"
#include "app/ui/admin/segmented_picker.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/state/login_fixture.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// Collects the item data, not the shown text, in picker order.
QStringList items(const QComboBox* picker) {
  QStringList names;
  for (int i = 0; i < picker->count(); ++i) names.append(picker->itemData(i).toString());
  return names;
}

// What a user's choice in a drop-down does.
void pick(QComboBox* picker, const QString& value) {
  const int index = picker->findData(value);
  ASSERT_GE(index, 0) << value.toStdString();
  picker->setCurrentIndex(index);
  emit picker->activated(index);
}

// Clicks the segment's button, so the picker updates through its normal click path.
void pick(SegmentedPicker* picker, int index) {
  qobject_cast<QPushButton*>(picker->segment(index))->click();
}

class PermissionSheetTest : public testing::LoginServerTest {
 protected:
  // Joins the first `cells` columns of each row with '|' and sorts them, so checks do not depend
  // on the server's row order.
  QStringList firstCells(const QString& command, int cells) {
    QStringList out;
    for (const QStringList& row : serverRows(command)) out.append(row.mid(0, cells).join('|'));
    out.sort();
    return out;
  }
};

TEST_F(PermissionSheetTest, EmptyListsLeaveApplyDisabledWithTheDefaults) {
  // A connection to port 1 that was never opened has empty lists, so every picker starts empty.
  auto offline =
      ConnectionPtr::create(QUuid::createUuid(), "off", "127.0.0.1", 1, "sa", "pw", "", "");
  const qsizetype tabs = state_->queryTabs().size();
  DatabaseRoleSheet roles(*state_, offline);
  roles.show();
  EXPECT_EQ(roles.width(), 430);
  EXPECT_EQ(roles.loginPicker()->count(), 0);
  EXPECT_EQ(roles.databasePicker()->count(), 0);
  EXPECT_FALSE(roles.applyButton()->isEnabled());
  // The role defaults to db_datareader, the checked second segment.
  EXPECT_EQ(roles.role(), "db_datareader");
  EXPECT_EQ(roles.rolePicker()->value(), "db_datareader");
  EXPECT_TRUE(qobject_cast<QPushButton*>(roles.rolePicker()->segment(1))->isChecked());
  EXPECT_EQ(roles.findChild<QLabel*>("SheetTitle")->text(), "Database Role");
  // The sheet's icon is a label whose object name is its symbol name.
  EXPECT_TRUE(roles.findChild<QLabel*>("person.2.badge.gearshape"));

  ObjectPermissionSheet permissions(*state_, offline);
  permissions.show();
  EXPECT_EQ(permissions.width(), 480);
  EXPECT_EQ(permissions.objectPicker()->count(), 0);
  EXPECT_FALSE(permissions.applyButton()->isEnabled());
  EXPECT_EQ(permissions.permissionState(), "GRANT");
  EXPECT_EQ(permissions.permission(), "SELECT");
  EXPECT_EQ(permissions.statePicker()->value(), "GRANT");
  EXPECT_EQ(permissions.permissionPicker()->value(), "SELECT");
  EXPECT_TRUE(permissions.findChild<QLabel*>("lock.doc"));
  // Cancel only closes.
  permissions.cancelButton()->click();
  EXPECT_EQ(permissions.result(), QDialog::Rejected);
  // No query tab was opened.
  EXPECT_EQ(state_->queryTabs().size(), tabs);
}

TEST_F(PermissionSheetTest, FillsOnShowFollowsTheDatabaseAndApplies) {
  serverRun("CREATE DATABASE [sales]");
  serverRun("USE [sales]; CREATE TABLE orders (id INT); CREATE TABLE items (id INT)");
  serverRun("CREATE DATABASE [empty]");
  serverRun("CREATE LOGIN [alice] WITH PASSWORD = 'Alice-Pass-2026!'");
  serverRun("CREATE LOGIN [bob] WITH PASSWORD = 'Bob-Pass-2026!x'");
  ConnectionPtr c = connect();
  QStringList logins, databases;
  for (const ServerLoginObject& l : c->logins()) logins.append(l.name);
  for (const DatabaseObject& d : c->databases()) databases.append(d.name);
  // The listing holds at least alice, bob and one more login.
  ASSERT_GE(logins.size(), 3);
  ASSERT_TRUE(databases.contains("sales") && databases.contains("empty"));

  // The role sheet: the first entries on every showing; the role is kept.
  DatabaseRoleSheet roles(*state_, c);
  roles.show();
  EXPECT_EQ(items(roles.loginPicker()), logins);
  EXPECT_EQ(items(roles.databasePicker()), databases);
  EXPECT_EQ(roles.loginName(), logins[0]);
  EXPECT_EQ(roles.databaseName(), databases[0]);
  // The role set here (segment 0, db_owner) survives hide and show, while the login picker returns
  // to the first entry.
  pick(roles.loginPicker(), logins[1]);
  pick(roles.rolePicker(), 0);
  EXPECT_EQ(roles.loginName(), logins[1]);
  roles.hide();
  roles.show();
  EXPECT_EQ(roles.loginName(), logins[0]);
  EXPECT_EQ(roles.loginPicker()->currentIndex(), 0);
  EXPECT_EQ(roles.role(), "db_owner");

  pick(roles.loginPicker(), "alice");
  pick(roles.databasePicker(), "sales");
  QTest::keyClick(&roles, Qt::Key_Return);  // Apply is the default
  // The sheet accepts as soon as Apply runs. The server's answer comes later, so the status is
  // awaited after.
  EXPECT_EQ(roles.result(), QDialog::Accepted);
  ASSERT_TRUE(
      runUntil([&] { return state_->statusMessage() == "Updated database role for alice"; }));
  // The first three cells of `.database_roles` are database, login and role.
  EXPECT_TRUE(firstCells(".database_roles", 3).contains("sales|alice|db_owner"));

  // The permission sheet.
  ObjectPermissionSheet permissions(*state_, c);
  permissions.show();
  const QString firstDatabase = databases[0];
  EXPECT_EQ(permissions.databaseName(), firstDatabase);
  // The object is the first table of the first database, or empty when that database has none.
  EXPECT_EQ(permissions.objectName(), permissions.tablesForDatabase().isEmpty()
                                          ? QString()
                                          : permissions.tablesForDatabase()[0].name);
  // A database with no tables leaves the object empty, the object picker empty and Apply disabled.
  pick(permissions.databasePicker(), "empty");
  EXPECT_EQ(permissions.objectName(), "");
  EXPECT_EQ(permissions.objectPicker()->count(), 0);
  EXPECT_FALSE(permissions.applyButton()->isEnabled());
  pick(permissions.databasePicker(), "sales");
  QStringList salesTables;
  // The object picker must list the sheet's own tables for the chosen database, in the same order.
  for (const TableObject& t : permissions.tablesForDatabase()) salesTables.append(t.name);
  EXPECT_EQ(items(permissions.objectPicker()), salesTables);
  EXPECT_EQ(permissions.objectName(), salesTables.value(0));
  pick(permissions.objectPicker(), "items");
  pick(permissions.loginPicker(), "bob");
  // State segment 1 is DENY and permission segment 3 is DELETE, as the next checks show.
  pick(permissions.statePicker(), 1);
  pick(permissions.permissionPicker(), 3);
  EXPECT_EQ(permissions.permissionState(), "DENY");
  EXPECT_EQ(permissions.permission(), "DELETE");
  ASSERT_TRUE(permissions.applyButton()->isEnabled());
  permissions.applyButton()->click();
  EXPECT_EQ(permissions.result(), QDialog::Accepted);
  ASSERT_TRUE(
      runUntil([&] { return state_->statusMessage() == "Updated DELETE permission for bob"; }));
  // The first five cells of `.object_permissions` are database, login, object, permission and
  // state.
  EXPECT_TRUE(firstCells(".object_permissions", 5).contains("sales|bob|items|DELETE|DENY"));
}

}  // namespace
}  // namespace marlix::app
