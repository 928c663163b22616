// server-config.json: its form as Python's json reads it, round trips,
// refused files, the effective bind host, and saves that fail.
#include "app/services/local_server_config.h"
#include "app/core/clock.h"
#include "app/platform/paths.h"
#include "tests/app/harness/python_runner.h"
#include "tests/common/file_size_limit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace marlix::app {
namespace {

using test_util::FileSizeLimit;
using testing::runPython;

class LocalServerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    Paths::setHome(home_.path());
  }
  // Reset so that later tests use the real locations again.
  void TearDown() override { Paths::reset(); }

  // Every field differs from the defaults and probes an edge: a non-ASCII name, a bind host with
  // blanks, a data root with a space and a time with 250 milliseconds.
  static LocalServerConfig sample() {
    LocalServerConfig c;
    c.databaseName = QStringLiteral("Verkäufe");
    c.tdsPort = 1533;
    c.host = QStringLiteral("db.example.net");
    c.bindHost = QStringLiteral(" 0.0.0.0 ");
    c.tdsUsername = QStringLiteral("service");
    c.dataRoot = QStringLiteral("/srv/marlix data");
    c.serviceMode = LocalServiceMode::systemDaemon;
    c.configuredAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 250), Qt::UTC);
    return c;
  }

  // Reads from filePath(), which depends on the home set in SetUp; empty when no file was saved.
  static QByteArray fileBytes() {
    QFile f(LocalServerConfig::filePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }

  QTemporaryDir home_;
};

// The default data root lies under the test home, and filePath() places the file directly in it.
TEST_F(LocalServerConfigTest, DefaultsLiveInTheAppFolder) {
  FakeClock clock(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
  const LocalServerConfig c = LocalServerConfig::makeDefault(clock);
  EXPECT_EQ(c.databaseName, QStringLiteral("default"));
  EXPECT_EQ(c.tdsPort, 1433);
  EXPECT_EQ(c.host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(c.bindHost, std::nullopt);
  EXPECT_EQ(c.tdsUsername, QStringLiteral("sa"));
  EXPECT_EQ(c.dataRoot, home_.path() + QStringLiteral("/Library/Application Support/MarlixSQL"));
  EXPECT_EQ(c.serviceMode, LocalServiceMode::userAgent);
  EXPECT_EQ(c.configuredAt, clock.now());
  EXPECT_EQ(LocalServerConfig::filePath(), c.dataRoot + QStringLiteral("/server-config.json"));
  EXPECT_EQ(rawValue(kAllLocalServiceModes[0]), QStringLiteral("userAgent"));
  EXPECT_EQ(rawValue(kAllLocalServiceModes[1]), QStringLiteral("systemDaemon"));
}

TEST_F(LocalServerConfigTest, SavedFileAsPythonJsonReadsIt) {
  LocalServerConfig withBind = sample();
  ASSERT_TRUE(withBind.save().ok());
  // Keys sorted, indented, the date in seconds since 2001 as Python counts
  // them, the port an integer, the mode its raw text.
  const QString check = QStringLiteral(R"PY(
import json, sys, datetime
text = sys.stdin.read()
doc = json.loads(text)
keys = list(doc.keys())
assert keys == sorted(keys), keys
assert "\n " in text, "not indented"
ref = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
when = datetime.datetime(2026, 3, 4, 5, 6, 7, 250000, tzinfo=datetime.timezone.utc)
assert abs(doc["configuredAt"] - (when - ref).total_seconds()) < 1e-6, doc["configuredAt"]
assert type(doc["tdsPort"]) is int and doc["tdsPort"] == 1533
assert doc["serviceMode"] == "systemDaemon"
assert doc["databaseName"] == "Verk\u00e4ufe"
expect_bind = sys.argv[1]
if expect_bind == "-":
    assert "bindHost" not in doc, doc
else:
    assert doc["bindHost"] == expect_bind, doc
print(len(keys))
)PY");
  // The script prints its key count: 8 with bindHost and 7 without, so an absent bind host is left
  // out of the file rather than written as null.
  auto run = runPython(check, {QStringLiteral(" 0.0.0.0 ")}, fileBytes());
  ASSERT_TRUE(run.ok()) << run.err.toStdString();
  EXPECT_EQ(run.out.trimmed(), QByteArray("8"));

  LocalServerConfig noBind = sample();
  noBind.bindHost.reset();
  ASSERT_TRUE(noBind.save().ok());
  // An argument of "-" tells the script to expect no bindHost key.
  run = runPython(check, {QStringLiteral("-")}, fileBytes());
  ASSERT_TRUE(run.ok()) << run.err.toStdString();
  EXPECT_EQ(run.out.trimmed(), QByteArray("7"));
  // Loading the file without bindHost must give back nullopt, which the equality with noBind
  // checks.
  auto loaded = LocalServerConfig::load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().toStdString();
  EXPECT_EQ(*loaded, noBind);
}

TEST_F(LocalServerConfigTest, RoundTripsThroughTheFileAndThroughPython) {
  const LocalServerConfig c = sample();
  ASSERT_TRUE(c.save().ok());
  auto loaded = LocalServerConfig::load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().toStdString();
  EXPECT_EQ(*loaded, c);

  // Python rewrites it in its own style with a key we do not know.
  auto run = runPython(QStringLiteral("import json, sys\n"
                                      "doc = json.load(sys.stdin)\n"
                                      "doc['futureKey'] = [1, 2]\n"
                                      "sys.stdout.write(json.dumps(doc, ensure_ascii=True))\n"),
                       {}, fileBytes());
  ASSERT_TRUE(run.ok()) << run.err.toStdString();
  auto decoded = LocalServerConfig::decode(run.out);
  ASSERT_TRUE(decoded.ok()) << decoded.error().toStdString();
  EXPECT_EQ(*decoded, c);
}

TEST_F(LocalServerConfigTest, RefusedFilesNameTheirFault) {
  // Starts from sample()'s own encoding, so each case changes a single field of a valid file.
  const QJsonObject good = QJsonDocument::fromJson(sample().encode()).object();
  struct Case {
    const char* name;
    std::function<void(QJsonObject&)> change;
    const char* errorPart;  // null: the file is accepted
  };
  const Case cases[] = {
      {"missing databaseName", [](QJsonObject& o) { o.remove("databaseName"); },
       "\"databaseName\""},
      {"missing tdsPort", [](QJsonObject& o) { o.remove("tdsPort"); }, "\"tdsPort\""},
      {"missing host", [](QJsonObject& o) { o.remove("host"); }, "\"host\""},
      {"missing tdsUsername", [](QJsonObject& o) { o.remove("tdsUsername"); }, "\"tdsUsername\""},
      {"missing dataRoot", [](QJsonObject& o) { o.remove("dataRoot"); }, "\"dataRoot\""},
      {"missing serviceMode", [](QJsonObject& o) { o.remove("serviceMode"); }, "\"serviceMode\""},
      {"missing configuredAt", [](QJsonObject& o) { o.remove("configuredAt"); },
       "\"configuredAt\""},
      {"missing bindHost", [](QJsonObject& o) { o.remove("bindHost"); }, nullptr},
      {"null bindHost", [](QJsonObject& o) { o.insert("bindHost", QJsonValue::Null); }, nullptr},
      {"port as text", [](QJsonObject& o) { o.insert("tdsPort", "1433"); }, "\"tdsPort\""},
      {"fractional port", [](QJsonObject& o) { o.insert("tdsPort", 1433.5); }, "\"tdsPort\""},
      {"port 0", [](QJsonObject& o) { o.insert("tdsPort", 0); }, "from 1 to 65534"},
      {"port 65535", [](QJsonObject& o) { o.insert("tdsPort", 65535); }, "from 1 to 65534"},
      {"port 65534", [](QJsonObject& o) { o.insert("tdsPort", 65534); }, nullptr},
      {"port 1", [](QJsonObject& o) { o.insert("tdsPort", 1); }, nullptr},
      {"negative port", [](QJsonObject& o) { o.insert("tdsPort", -1433); }, "from 1 to 65534"},
      {"name as number", [](QJsonObject& o) { o.insert("databaseName", 5); }, "\"databaseName\""},
      {"bindHost as number", [](QJsonObject& o) { o.insert("bindHost", 3); }, "\"bindHost\""},
      {"date as text", [](QJsonObject& o) { o.insert("configuredAt", "2026-01-01"); },
       "\"configuredAt\""},
      {"integral date", [](QJsonObject& o) { o.insert("configuredAt", 800000000); }, nullptr},
      {"unknown mode", [](QJsonObject& o) { o.insert("serviceMode", "launchAgent"); },
       "\"launchAgent\""},
      {"mode in other case", [](QJsonObject& o) { o.insert("serviceMode", "UserAgent"); },
       "\"UserAgent\""},
  };
  // Each case edits a fresh copy of good, so changes never build on each other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonObject o = good;
    c.change(o);
    auto decoded = LocalServerConfig::decode(QJsonDocument(o).toJson());
    // A null errorPart marks an accepted variant: a missing or null bindHost, the edge ports 1 and
    // 65534, and a whole-number date.
    if (!c.errorPart) {
      EXPECT_TRUE(decoded.ok()) << decoded.error().toStdString();
      continue;
    }
    ASSERT_FALSE(decoded.ok());
    // The message must quote the offending key or value, or state the port range.
    EXPECT_TRUE(decoded.error().contains(QLatin1String(c.errorPart)))
        << decoded.error().toStdString();
  }
  // An empty text, an array, a cut-off object and JSON null must all be refused.
  for (const char* text : {"", "[]", "{\"databaseName\": ", "null"})
    EXPECT_FALSE(LocalServerConfig::decode(QByteArray(text)).ok()) << text;
  // A missing file is an error too, not a default.
  EXPECT_FALSE(LocalServerConfig::load().ok());
}

TEST_F(LocalServerConfigTest, EffectiveBindHostKeepsTheStoredText) {
  struct Case {
    std::optional<QString> stored;
    QString effective;
  };
  const Case cases[] = {
      {std::nullopt, QStringLiteral("127.0.0.1")},
      {QString(), QStringLiteral("127.0.0.1")},
      {QStringLiteral("   "), QStringLiteral("127.0.0.1")},
      {QStringLiteral("\t\n\r "), QStringLiteral("127.0.0.1")},
      {QStringLiteral("\u00a0\u2003"), QStringLiteral("127.0.0.1")},
      {QStringLiteral(" 0.0.0.0 "), QStringLiteral(" 0.0.0.0 ")},
      {QStringLiteral("::"), QStringLiteral("::")},
      {QStringLiteral("192.168.1.5\n"), QStringLiteral("192.168.1.5\n")},
  };
  for (const Case& c : cases) {
    LocalServerConfig config;
    config.bindHost = c.stored;
    // Absent is printed as <absent>, so a failure can be told apart from the empty-string case.
    EXPECT_EQ(config.effectiveBindHost(), c.effective)
        << c.stored.value_or(QStringLiteral("<absent>")).toStdString();
  }
}

TEST_F(LocalServerConfigTest, AFailedSaveKeepsTheOldFile) {
  const LocalServerConfig old = sample();
  ASSERT_TRUE(old.save().ok());
  const QByteArray before = fileBytes();

  LocalServerConfig bigger = sample();
  // 4096 characters put the encoded file well beyond 1024 bytes, the figure given to FileSizeLimit
  // below.
  bigger.dataRoot = QString(4096, QLatin1Char('x'));
  {
    // Scoped by the braces, so the limit ends before the file is read back; the error must name
    // the file.
    FileSizeLimit limit(1024);
    auto saved = bigger.save();
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().contains(QStringLiteral("server-config.json")))
        << saved.error().toStdString();
  }
  // The old bytes must survive unchanged, and the old configuration must still load.
  EXPECT_EQ(fileBytes(), before);
  auto loaded = LocalServerConfig::load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, old);
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(Paths::appFolder()).entryList(QDir::Files),
            QStringList{QStringLiteral("server-config.json")});
}

TEST_F(LocalServerConfigTest, SaveRefusesWhatCouldNotBeReadBackAndAFolderItCannotMake) {
  LocalServerConfig c = sample();
  // 65535 is outside the 1 to 65534 range that decode accepts, so save refuses it before anything
  // is written and no file appears.
  c.tdsPort = 65535;
  auto refused = c.save();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().contains(QStringLiteral("from 1 to 65534")));
  EXPECT_FALSE(QFile::exists(LocalServerConfig::filePath()));

  // A file where the "Library" folder goes.
  QFile blocker(home_.filePath(QStringLiteral("Library")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // With a plain file named Library in the home folder, the app folder cannot be made, and the
  // error must mention the app folder's name.
  auto blocked = sample().save();
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().contains(QStringLiteral("MarlixSQL")))
      << blocked.error().toStdString();
}

}  // namespace
}  // namespace marlix::app
