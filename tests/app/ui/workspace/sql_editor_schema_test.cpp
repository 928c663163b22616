// The editor's completion names follow the window's state: the tables and
// columns of the connected profiles, against a real server.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QTest>

#include "app/state/app_state.h"
#include "app/ui/workspace/sql_editor_view.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/state/state_fixture.h"

namespace marlix::app {
namespace {

using testing::runUntil;

class SQLEditorSchema : public testing::StateFixture {
 protected:
  // The state is reset first, while the server is still running, then the server is stopped, then
  // the base fixture tears down.
  void TearDown() override {
    state_.reset();
    server_.stop();
    StateFixture::TearDown();
  }
  testing::ServerFixture server_;
};

TEST_F(SQLEditorSchema, CompletionNamesComeFromConnectedProfilesAndFollowThem) {
  testing::ServerOptions options;
  // The server's password is set to the same "pw" the connection passes below.
  options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}};
  const QString failure = server_.start(options);
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  // The second statement switches to sales, so both tables are created in that database.
  for (const char* sql :
       {"CREATE DATABASE sales", "USE sales; CREATE TABLE selections (id INT, selected INT)",
        "CREATE TABLE orders (id INT)"}) {
    const testing::WireReply reply = server_.query(sql);
    // A reply can succeed on the wire and still carry a server error in its body, so both are
    // checked.
    ASSERT_TRUE(reply.ok() && !reply.body.contains("error")) << sql;
  }

  AppState& state = make();
  SQLEditorView editor;
  editor.setAppState(&state);
  // The state has no profiles yet, so there are no names.
  EXPECT_EQ(editor.identifiers(), QStringList());

  auto connection = ConnectionPtr::create(QUuid::createUuid(), "srv", "127.0.0.1",
                                          server_.tdsPort(), "sa", "pw", QString(), QString());
  state.addConnection(connection);
  // A profile that is not connected offers nothing.
  EXPECT_EQ(editor.identifiers(), QStringList());
  connection->connect();
  // The names appear some time after connect(), so the test polls until the table shows up.
  ASSERT_TRUE(runUntil([&] { return editor.identifiers().contains("selections"); }));
  const QStringList names = editor.identifiers();
  EXPECT_FALSE(names.contains("sales"));  // no database names
  const qsizetype at = names.indexOf("selections");
  // A table's name is directly followed by its columns in declared order.
  EXPECT_EQ(names.mid(at, 3), QStringList({"selections", "id", "selected"}));
  EXPECT_TRUE(names.contains("orders"));

  editor.resize(400, 200);
  editor.show();
  QTest::keyClicks(&editor, "sel");
  // Typing "sel" and pressing Escape opens the popup. It offers the keyword together with the
  // column and table names fetched from the server, with the first row preselected.
  QTest::keyClick(&editor, Qt::Key_Escape);
  QAbstractItemView* popup = editor.completer()->popup();
  ASSERT_TRUE(popup->isVisible());
  QStringList offered;
  for (int row = 0; row < popup->model()->rowCount(); ++row)
    offered << popup->model()->index(row, 0).data().toString();
  EXPECT_EQ(offered, QStringList({"SELECT", "selected", "selections"}));
  EXPECT_EQ(popup->currentIndex().row(), 0);

  connection->disconnect();
  // Disconnecting removes the names at once, with no polling needed.
  EXPECT_EQ(editor.identifiers(), QStringList());
}

}  // namespace
}  // namespace marlix::app
