// Connection profiles and query tabs across a restart of the state object:
// connections.json as Python's json reads it, the secrets beside it, and the
// saved tabs under savedQueryTabs.
#include "app/platform/keychain_store.h"
#include "app/platform/paths.h"
#include "app/state/profiles_file.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/write_fault.h"
#include "tests/app/state/state_fixture.h"
#include "tests/common/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <cerrno>
#include <functional>

namespace marlix::app {
namespace {

using testing::runPython;

class ProfilesTest : public testing::StateFixture {};

ConnectionPtr makeProfile(const QString& name, const QString& password, const QString& token) {
  return ConnectionPtr::create(QUuid::createUuid(), name, QStringLiteral("db.example"), 1433,
                               QStringLiteral("sa"), password, token, QStringLiteral("sales"));
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(ProfilesTest, SurviveARestartAndReadInPython) {
  AppState& s = make();
  auto a = makeProfile("Same", "pw-a", "tok-a");
  auto b = makeProfile("Same", "", "");  // empty secrets: no items
  s.addConnection(a);
  s.addConnection(b);
  EXPECT_EQ(store_->itemCount(), 2);

  auto run = runPython(QStringLiteral(R"PY(
import json, sys, uuid
raw = open(sys.argv[1], "rb").read()
assert b"\n" not in raw and b" " not in raw.replace(b"db.example", b""), raw
doc = json.loads(raw)
for o in doc:
    assert sorted(o) == ["defaultDatabase", "host", "id", "name", "port", "username"], o
    assert type(o["port"]) is int
    assert o["id"] == str(uuid.UUID(o["id"])).upper()
print(",".join(o["id"] for o in doc))
)PY"),
                       {ProfilesFile::path()});
  ASSERT_TRUE(run.ok()) << run.err.toStdString();
  EXPECT_EQ(QString::fromUtf8(run.out).trimmed(),
            KeychainStore::profileAccount(a->id()) + "," + KeychainStore::profileAccount(b->id()));

  AppState& again = make();
  ASSERT_EQ(again.connections().size(), 2);
  EXPECT_EQ(again.connections()[0]->id(), a->id());
  EXPECT_EQ(again.connections()[0]->password(), "pw-a");
  EXPECT_EQ(again.connections()[0]->adminToken(), "tok-a");
  EXPECT_EQ(again.connections()[0]->defaultDatabase(), "sales");
  EXPECT_EQ(again.connections()[1]->id(), b->id());
  EXPECT_EQ(again.connections()[1]->password(), "");
  EXPECT_FALSE(again.connections()[0]->isConnected());

  // Removing deletes both items; removing again is no error.
  again.removeConnection(again.connections()[0]);
  EXPECT_EQ(store_->itemCount(), 0);
  again.removeConnection(a);
  EXPECT_EQ(again.statusMessage(), "Ready");
  EXPECT_EQ(ProfilesFile::read()->size(), 1);
}

// A damaged connections.json: the records that read are kept and shown, the
// status line names the ones that did not, and the file as it was is kept
// beside as connections.json.damaged before the next change replaces it.
TEST_F(ProfilesTest, ADamagedFileKeepsItsGoodRecordsAndACopy) {
  struct Case {
    const char* name;
    std::function<QByteArray(QByteArray)> damage;
    QStringList kept;  // the names loaded
    const char* told;  // in the status line
  };
  const Case cases[] = {
      {"a port given as text",
       [](QByteArray d) {
         return d.replace("\"port\":1433,\"username\":\"sa\"}]",
                          "\"port\":\"1433\",\"username\":\"sa\"}]");
       },
       {"A", "B"},
       "record 3 (\u201cBroken\u201d): \"port\" must be an integer"},
      {"a record without defaultDatabase",
       [](QByteArray d) {
         const QByteArray member = "\"defaultDatabase\":\"sales\",";
         return d.remove(d.indexOf(member), member.size());  // the first record's only
       },
       {"B", "Broken"},
       "record 1 (\u201cA\u201d): missing \"defaultDatabase\""},
      {"a record that is not an object",
       [](QByteArray d) { return d.replace("[{", "[7,{"); },
       {"A", "B", "Broken"},
       "record 1: not an object"},
      {"a truncated file",
       [](QByteArray d) { return d.left(d.size() / 2); },
       {},
       "the file is not valid JSON: "},
      // The place of the damage is a byte inside the file, here its last.
      {"a file cut inside a name",
       [](QByteArray d) { return d.left(d.indexOf("Broken") + 3); },
       {},
       "(the file is not valid JSON: unterminated string at byte %1); it is kept as "
       "connections.json.damaged"},
      {"an object instead of a list",
       [](QByteArray) { return QByteArray("{\"id\":1}"); },
       {},
       "the file does not hold a list of connections"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    wipe();
    AppState& s = make();
    for (const char* name : {"A", "B", "Broken"})
      ASSERT_TRUE(s.addConnection(makeProfile(name, "", "")));
    const QByteArray damaged = k.damage(readFile(ProfilesFile::path()));
    ASSERT_NE(damaged, readFile(ProfilesFile::path()));
    {
      QFile f(ProfilesFile::path());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(damaged);
    }
    AppState& again = make();
    QStringList names;
    for (const ConnectionPtr& c : again.connections()) names << c->name();
    EXPECT_EQ(names, k.kept);
    EXPECT_TRUE(again.statusIsError());
    QString told = QString::fromUtf8(k.told);
    if (told.contains(QStringLiteral("%1"))) told = told.arg(damaged.size());
    const QString& said = again.statusMessage();
    EXPECT_TRUE(said.startsWith(QStringLiteral("connections.json could not be read whole (")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(told)) << said.toStdString();
    const QRegularExpressionMatch place =
        QRegularExpression(QStringLiteral("at byte (\\d+)\\)")).match(said);
    if (place.hasMatch()) {
      EXPECT_GE(place.captured(1).toInt(), 1);
      EXPECT_LE(place.captured(1).toInt(), damaged.size()) << said.toStdString();
    }
    EXPECT_TRUE(again.statusMessage().contains("kept as connections.json.damaged"))
        << again.statusMessage().toStdString();
    const QString copy = ProfilesFile::path() + ".damaged";
    EXPECT_EQ(readFile(copy), damaged);
    EXPECT_EQ(readFile(ProfilesFile::path()), damaged);  // untouched until a change

    // The next change writes the good records and the new one; the copy stays.
    ASSERT_TRUE(again.addConnection(makeProfile("C", "", "")));
    const std::optional<QList<ConnectionRecord>> records = ProfilesFile::read();
    ASSERT_TRUE(records);
    QStringList stored;
    for (const ConnectionRecord& r : *records) stored << r.name;
    EXPECT_EQ(stored, k.kept + QStringList{"C"});
    EXPECT_EQ(readFile(copy), damaged);
    EXPECT_FALSE(QFile::exists(copy + ".1"));
  }
}

// A profile whose secret cannot be stored is not kept: it is not listed,
// the file does not gain it, and the status line says why in words.
TEST_F(ProfilesTest, AProfileThatCouldNotBeSavedIsNotKept) {
  AppState& s = make();
  ASSERT_TRUE(s.addConnection(makeProfile("A", "pw-a", "")));
  store_->failWith(MemorySecretStore::Operation::add, -25308);
  EXPECT_FALSE(s.addConnection(makeProfile("B", "secret-pw", "secret-token")));
  EXPECT_EQ(s.statusMessage(),
            "Could not save the connection: Keychain operation failed with status -25308");
  EXPECT_TRUE(s.statusIsError());
  ASSERT_EQ(s.connections().size(), 1);
  EXPECT_EQ(ProfilesFile::read()->size(), 1);
  EXPECT_FALSE(readFile(ProfilesFile::path()).contains("secret"));
  EXPECT_EQ(store_->itemCount(), 1);
}

TEST_F(ProfilesTest, AWriteCutShortKeepsThePreviousFile) {
  AppState& s = make();
  s.addConnection(makeProfile("A", "", ""));
  const QByteArray before = readFile(ProfilesFile::path());
  ASSERT_FALSE(before.isEmpty());
  {
    test_util::FileSizeLimit limit(before.size() + 16);
    EXPECT_FALSE(s.addConnection(makeProfile("B", "", "")));
  }
  EXPECT_EQ(s.statusMessage(), "Could not save the connection: the file would be too large");
  EXPECT_EQ(s.connections().size(), 1);
  EXPECT_EQ(readFile(ProfilesFile::path()), before);
  EXPECT_EQ(QDir(Paths::appFolder())
                .entryList({QStringLiteral("connections*")}, QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("connections.json")});
  // The next change that fits writes the whole list again.
  EXPECT_TRUE(s.addConnection(makeProfile("C", "", "")));
  EXPECT_EQ(ProfilesFile::read()->size(), 2);
}

class TabsTest : public testing::StateFixture {
 protected:
  // Three tabs A, B, C in a fresh state.
  AppState& threeTabs() {
    settings()->remove(AppState::kSavedTabsKey);
    AppState& s = make();
    s.newTab();
    s.newTab();
    const char* titles[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) s.queryTabs()[i]->setTitle(titles[i]);
    return s;
  }
  static QString titles(const AppState& s) {
    QStringList out;
    for (const auto& t : s.queryTabs()) out << t->title();
    return out.join("");
  }
  static QString active(const AppState& s) { return s.activeTab() ? s.activeTab()->title() : "-"; }
};

TEST_F(TabsTest, CloseTable) {
  struct Case {
    int active, closed;
    const char* left;
    const char* activeAfter;
  };
  const Case cases[] = {
      {0, 0, "BC", "B"}, {0, 1, "AC", "A"}, {0, 2, "AB", "A"}, {1, 0, "BC", "B"}, {1, 1, "AC", "A"},
      {1, 2, "AB", "B"}, {2, 0, "BC", "C"}, {2, 1, "AC", "C"}, {2, 2, "AB", "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "active " << c.active << " closed " << c.closed);
    AppState& s = threeTabs();
    s.setActiveTabID(s.queryTabs()[c.active]->id());
    s.closeTab(s.queryTabs()[c.closed]);
    EXPECT_EQ(titles(s), c.left);
    EXPECT_EQ(active(s), c.activeAfter);
  }
}

TEST_F(TabsTest, TitlesCountOpenTabsAndMayRepeat) {
  AppState& s = make();
  s.newTab();
  s.newTab();
  s.closeTab(s.queryTabs()[1]);
  s.newTab();
  EXPECT_EQ(titles(s), "Query 1Query 3Query 3");
  EXPECT_EQ(s.activeTab(), s.queryTabs()[2]);
}

TEST_F(TabsTest, TheOnlyTabNeverClosesAndNothingIsSaved) {
  AppState& s = make();
  EXPECT_FALSE(settings()->contains(AppState::kSavedTabsKey));
  s.closeTab(s.queryTabs()[0]);
  EXPECT_EQ(s.queryTabs().size(), 1);
  EXPECT_FALSE(settings()->contains(AppState::kSavedTabsKey));
}

TEST_F(TabsTest, ARestartRestoresOrderWithTheFirstActive) {
  AppState& s = threeTabs();
  s.queryTabs()[1]->setSql("SELECT 'b'\n");
  s.queryTabs()[2]->setSelectedDatabase("sales");
  s.saveTabsIfNeeded();
  AppState& again = make();
  EXPECT_EQ(titles(again), "ABC");
  EXPECT_EQ(active(again), "A");
  EXPECT_EQ(again.queryTabs()[1]->sql(), "SELECT 'b'\n");
  EXPECT_EQ(again.queryTabs()[2]->selectedDatabase(), "sales");
}

// On a full disk each failed save of the tabs is told once in the status
// line as an error; once the disk has room the next save is silent and
// what it stored comes back after a restart.
TEST_F(TabsTest, AFailedSaveIsToldOncePerSave) {
  AppState& s = threeTabs();
  s.queryTabs()[0]->setSql("SELECT 'kept'");
  s.saveTabsIfNeeded();
  ASSERT_FALSE(s.statusIsError());
  {
    testing::WriteFault full(dir_.path(), ENOSPC);
    s.queryTabs()[0]->setSql("SELECT 'lost'");
    s.saveTabsIfNeeded();
    EXPECT_EQ(s.statusMessage(), "Could not save the tabs: the disk is full");
    EXPECT_TRUE(s.statusIsError());
    QSignalSpy told(&s, &AppState::statusMessageChanged);
    s.setStatusMessage("3 rows");
    s.newTab();  // a second failed save, told again
    EXPECT_EQ(s.statusMessage(), "Could not save the tabs: the disk is full");
    EXPECT_EQ(told.count(), 2);
  }
  s.setStatusMessage("Ready");
  s.queryTabs()[0]->setSql("SELECT 'saved'");
  s.saveTabsIfNeeded();
  EXPECT_EQ(s.statusMessage(), "Ready");
  EXPECT_FALSE(s.statusIsError());
  AppState& again = make();
  EXPECT_EQ(again.queryTabs()[0]->sql(), "SELECT 'saved'");
}

// Saved tabs come back as far as they read: the status line says they were
// damaged and how, what was stored is kept beside the settings as
// savedQueryTabs.json.damaged, and the next save stores the tabs shown
// (the copy stays, and the restart after it is quiet).
TEST_F(TabsTest, DamagedSavedTabsComeBackAsFarAsTheyRead) {
  const QByteArray cut = R"([{"title":"T","sql":"SELECT 1"},{"title":"U","sql":"SELE)";
  // Two whole records, then a write cut short inside the third.
  const QByteArray cutAfterTwo =
      R"([{"title":"Kept","sql":"SELECT 1","selectedDatabase":"d"},)"
      R"({"title":"Second","sql":"SELECT [a,b], '}'","selectedDatabase":""},{"sel)";
  const QByteArray garbled = R"([{"title":"T","sql":"x"}, nonsense, {"title":"U","sql":"y"}])";
  struct Case {
    QVariant value;
    const char* titles;
    const char* database;  // of the first tab
    QString told;          // in the status line; empty: nothing damaged
    QString back = QStringLiteral("1 tab is back (\u201cT\u201d)");
  };
  const QString none =
      QStringLiteral("no tab could be read, so an empty \u201cQuery 1\u201d opens");
  const Case cases[] = {
      {QByteArray(R"([{"title":"T","sql":"x"}])"), "T", "", ""},
      {QByteArray(R"([{"title":"T","sql":"x","selectedDatabase":"d","extra":1}])"), "T", "d", ""},
      {QByteArray("[]"), "Query 1", "", ""},
      {QByteArray(R"([{"title":"T"}])"), "Query 1", "",
       "tab 1 (\u201cT\u201d): no text for its SQL", none},
      {QByteArray(R"([{"title":"T","sql":"x"},{"title":"U","sql":2},{"sql":"y"}])"), "T", "",
       "tab 2 (\u201cU\u201d): no text for its SQL; tab 3: no text for its title"},
      {QByteArray(R"([7,{"title":"T","sql":"x","selectedDatabase":null}])"), "T", "",
       "tab 1: not an object; tab 2 (\u201cT\u201d): no text for its database (it opens in "
       "Default)"},
      {cut, "T", "",
       QStringLiteral("not valid JSON: unterminated string at byte %1").arg(cut.size())},
      {cutAfterTwo, "KeptSecond", "d",
       QStringLiteral("not valid JSON: unterminated string at byte %1").arg(cutAfterTwo.size()),
       QStringLiteral("2 tabs are back (\u201cKept\u201d, \u201cSecond\u201d)")},
      {garbled, "T", "", QStringLiteral("not valid JSON: illegal value at byte 28")},
      {QByteArray(R"({"title":"T")"), "Query 1", "",
       QStringLiteral("not valid JSON: unterminated string at byte 12"), none},
      {QString(R"([{"title":"T","sql":"x"}])"), "Query 1", "", "not stored as data", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.toString().toStdString());
    wipe();
    settings()->setValue(AppState::kSavedTabsKey, c.value);
    AppState& s = make();
    EXPECT_EQ(titles(s), c.titles);
    EXPECT_EQ(s.queryTabs()[0]->selectedDatabase(), c.database);
    const QString copy = QFileInfo(settingsPath()).absolutePath() + "/savedQueryTabs.json.damaged";
    if (c.told.isEmpty()) {
      EXPECT_FALSE(s.statusIsError()) << s.statusMessage().toStdString();
      EXPECT_FALSE(QFile::exists(copy));
      continue;
    }
    EXPECT_TRUE(s.statusIsError());
    EXPECT_EQ(s.statusMessage(), "Saved tabs were damaged (" + c.told + "); " + c.back +
                                     " and what was stored is kept as savedQueryTabs.json.damaged");
    const QByteArray stored = c.value.typeId() == QMetaType::QByteArray
                                  ? c.value.toByteArray()
                                  : c.value.toString().toUtf8();
    EXPECT_EQ(readFile(copy), stored);

    s.newTab();
    const QString shown = titles(s);
    AppState& again = make();
    EXPECT_EQ(titles(again), shown);
    EXPECT_FALSE(again.statusIsError()) << again.statusMessage().toStdString();
    EXPECT_EQ(readFile(copy), stored);
    EXPECT_FALSE(QFile::exists(copy + ".1"));
  }
}

// The settings file itself cut short inside the saved tabs (a write that
// never finished): the two whole tabs before the cut come back with their
// text and database, and the notice names exactly them.
TEST_F(TabsTest, ASettingsFileCutInsideTheTabsBringsBackTheWholeTabsBeforeTheCut) {
  {
    AppState& s = make();
    s.queryTabs()[0]->setTitle("Kept");
    s.queryTabs()[0]->setSql("SELECT 'kept'");
    s.queryTabs()[0]->setSelectedDatabase("sales");
    s.newTab();
    s.queryTabs()[1]->setTitle("Second");
    s.queryTabs()[1]->setSql("SELECT \"x\", '}]'");
    s.newTab();
    s.queryTabs()[2]->setTitle("Third");
    s.saveTabsIfNeeded();
  }
  QFile file(settingsPath());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const QByteArray whole = file.readAll();
  // Keys are written in order, so a tab's object ends with its title.
  const QByteArray second = R"(title\":\"Second\"})";
  const qsizetype at = whole.indexOf(second);
  ASSERT_GT(at, 0) << whole.toStdString();
  const QByteArray cut = whole.left(at + second.size()) + R"(,{\"sel)";
  ASSERT_TRUE(file.resize(0));
  ASSERT_TRUE(file.seek(0));
  ASSERT_EQ(file.write(cut), cut.size());
  file.close();
  settings()->sync();

  AppState& s = make();
  ASSERT_EQ(titles(s), "KeptSecond");
  EXPECT_EQ(s.queryTabs()[0]->sql(), "SELECT 'kept'");
  EXPECT_EQ(s.queryTabs()[0]->selectedDatabase(), "sales");
  EXPECT_EQ(s.queryTabs()[1]->sql(), "SELECT \"x\", '}]'");
  EXPECT_TRUE(s.statusIsError());
  EXPECT_TRUE(s.statusMessage().startsWith("Saved tabs were damaged (not valid JSON: "))
      << s.statusMessage().toStdString();
  EXPECT_TRUE(s.statusMessage().endsWith(
      "2 tabs are back (\u201cKept\u201d, \u201cSecond\u201d) and what was stored is kept as "
      "savedQueryTabs.json.damaged"))
      << s.statusMessage().toStdString();
}

// When no copy of damaged tabs can be kept, the tabs are not saved over
// them: each save says why, until a copy can be made.
TEST_F(TabsTest, DamagedTabsAreNotSavedOverBeforeACopyIsKept) {
  const QByteArray damaged = R"([{"title":"T","sql":"x"},{"title":"U"}])";
  settings()->setValue(AppState::kSavedTabsKey, damaged);
  const QString copy = QFileInfo(settingsPath()).absolutePath() + "/savedQueryTabs.json.damaged";
  // A folder in every place a copy could go.
  for (int n = 0; n < 100; ++n)
    ASSERT_TRUE(QDir().mkpath(copy + (n == 0 ? QString() : QStringLiteral(".%1").arg(n))));
  AppState& s = make();
  EXPECT_EQ(titles(s), "T");
  EXPECT_TRUE(s.statusMessage().contains("what was stored stays until a copy of it can be kept"))
      << s.statusMessage().toStdString();
  s.newTab();
  EXPECT_TRUE(s.statusMessage().startsWith(
      "Could not save the tabs: the damaged saved tabs stay until a copy of them can be kept"))
      << s.statusMessage().toStdString();
  EXPECT_EQ(settings()->value(AppState::kSavedTabsKey).toByteArray(), damaged);

  ASSERT_TRUE(QDir(copy).removeRecursively());
  s.setStatusMessage("Ready");
  s.newTab();
  EXPECT_EQ(s.statusMessage(), "Ready");
  EXPECT_EQ(readFile(copy), damaged);
  EXPECT_EQ(titles(make()), "TQuery 2Query 3");
}

}  // namespace
}  // namespace marlix::app
