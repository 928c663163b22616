// The installed daemon's property list, written by Python's plistlib in both
// the XML and the binary form, and the property list reader on damaged input.
#include "app/core/clock.h"
#include "app/platform/paths.h"
#include "app/services/local_server_config.h"
#include "app/services/property_list.h"
#include "tests/app/harness/python_runner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace marlix::app {
namespace {

using testing::runPython;

// Writes <name>.xml and <name>.bin for every case into sys.argv[1].
constexpr const char* kMakePlists = R"PY(
import copy, plistlib, sys, os
out = sys.argv[1]
base = {
    "Label": "com.marlixsql.server",
    "ProgramArguments": ["/usr/local/libexec/MarlixSQL_Server", "sales db", "1533"],
    "EnvironmentVariables": {
        "MARLIXSQL_DATA_ROOT": "/var/db/marlixsql",
        "MARLIXSQL_WIRE_TOKEN": "wire-token",
        "MARLIXSQL_TDS_PASSWORD": "pass word",
        "MARLIXSQL_ADMIN_TOKEN": "admin-token",
        "MARLIXSQL_ADVERTISED_HOST": "db.example.net",
        "MARLIXSQL_BIND_HOST": " 0.0.0.0 ",
        "MARLIXSQL_TDS_USER": "service",
    },
    "RunAtLoad": True,
    "KeepAlive": True,
    "StandardOutPath": "/Library/Logs/MarlixSQL/server.log",
}
def case(name, change=None, top=None):
    doc = copy.deepcopy(base) if top is None else top
    if change: change(doc)
    for fmt, ext in ((plistlib.FMT_XML, "xml"), (plistlib.FMT_BINARY, "bin")):
        with open(os.path.join(out, name + "." + ext), "wb") as f:
            f.write(plistlib.dumps(doc, fmt=fmt, sort_keys=False))
def port(text):
    def change(d): d["ProgramArguments"][2] = text
    return change
def drop(key):
    def change(d): del d["EnvironmentVariables"][key]
    return change
def only_required(d):
    env = d["EnvironmentVariables"]
    for k in list(env):
        if k not in ("MARLIXSQL_DATA_ROOT", "MARLIXSQL_WIRE_TOKEN", "MARLIXSQL_TDS_PASSWORD"):
            del env[k]
def many_variables(d):
    for i in range(400):
        d["EnvironmentVariables"]["EXTRA_%d" % i] = "value %d" % i
def set_in(path, value):
    def change(d):
        target = d
        for k in path[:-1]: target = target[k]
        target[path[-1]] = value
    return change
case("valid")
case("only_required", only_required)
case("port_trailing_blank", port("1433 "))
case("port_empty", port(""))
case("port_plus", port("+1433"))
case("port_minus", port("-1433"))
case("port_past_wire_range", port("65535"))
case("port_beyond_int64", port("99999999999999999999"))
case("two_arguments", lambda d: d["ProgramArguments"].pop())
case("extra_arguments", lambda d: d["ProgramArguments"].append("--verbose"))
case("no_admin_token", drop("MARLIXSQL_ADMIN_TOKEN"))
case("no_data_root", drop("MARLIXSQL_DATA_ROOT"))
case("no_wire_token", drop("MARLIXSQL_WIRE_TOKEN"))
case("no_tds_password", drop("MARLIXSQL_TDS_PASSWORD"))
case("integer_variable", set_in(["EnvironmentVariables", "MARLIXSQL_TDS_USER"], 5))
case("integer_argument", set_in(["ProgramArguments", 1], 7))
case("arguments_not_a_list", set_in(["ProgramArguments"], "MarlixSQL_Server default 1433"))
case("environment_not_a_dictionary", set_in(["EnvironmentVariables"], ["MARLIXSQL_DATA_ROOT"]))
case("array_at_top", top=[base])
case("unicode_names", set_in(["ProgramArguments", 1], "Umsätze \u6570\u636e"))
case("many_variables", many_variables)
)PY";

// What fromPropertyList is expected to return for one accepted case. Fields that are the same in
// every accepted case, such as the data root, wire token and TDS password, are checked directly in
// the test.
struct Expected {
  QString databaseName;
  int tdsPort;
  QString host;
  // nullopt when the list has no bind host; otherwise the stored text with its blanks, as kFull
  // shows.
  std::optional<QString> bindHost;
  QString tdsUsername;
  QString adminToken;
};

// name is the base name the Python script wrote as .xml and .bin; an empty expected means both
// forms must be refused.
struct DaemonCase {
  const char* name;
  std::optional<Expected> expected;
};

// Matches the script's base dictionary: database name and port come from ProgramArguments, the
// rest from EnvironmentVariables.
const Expected kFull{QStringLiteral("sales db"),       1533,
                     QStringLiteral("db.example.net"), QStringLiteral(" 0.0.0.0 "),
                     QStringLiteral("service"),        QStringLiteral("admin-token")};

// Takes e by value, so kFull never changes; each call yields a copy with one field altered.
Expected with(Expected e, std::function<void(Expected&)> change) {
  change(e);
  return e;
}

const DaemonCase kDaemonCases[] = {
    {"valid", kFull},
    {"only_required", Expected{QStringLiteral("sales db"), 1533, QStringLiteral("127.0.0.1"),
                               std::nullopt, QStringLiteral("sa"), QString()}},
    {"port_trailing_blank", std::nullopt},
    {"port_empty", std::nullopt},
    {"port_plus", with(kFull, [](Expected& e) { e.tdsPort = 1433; })},
    {"port_minus", std::nullopt},
    {"port_past_wire_range", std::nullopt},
    {"port_beyond_int64", std::nullopt},
    {"two_arguments", std::nullopt},
    {"extra_arguments", kFull},
    {"no_admin_token", with(kFull, [](Expected& e) { e.adminToken.clear(); })},
    {"no_data_root", std::nullopt},
    {"no_wire_token", std::nullopt},
    {"no_tds_password", std::nullopt},
    {"integer_variable", std::nullopt},
    {"integer_argument", std::nullopt},
    {"arguments_not_a_list", std::nullopt},
    {"environment_not_a_dictionary", std::nullopt},
    {"array_at_top", std::nullopt},
    {"unicode_names",
     with(kFull,
          [](Expected& e) { e.databaseName = QStringLiteral("Ums\u00e4tze \u6570\u636e"); })},
    {"many_variables", kFull},
};

// Generates every plist once for the whole suite, so Python runs once rather than per test; dir_
// is static because SetUpTestSuite is static and has no fixture object.
class InstalledDaemonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    ASSERT_TRUE(dir_->isValid());
    // The script writes <name>.xml and <name>.bin for each case into this folder; a Python failure
    // is reported with its stderr.
    auto run = runPython(QString::fromUtf8(kMakePlists), {dir_->path()});
    ASSERT_TRUE(run.ok()) << run.err.toStdString();
  }
  // Deleting the QTemporaryDir removes the generated files.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Returns empty for a missing or unreadable file, and each caller asserts against that.
  static QByteArray bytes(const QString& file) {
    QFile f(dir_->filePath(file));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }

  static QTemporaryDir* dir_;
  // A fixed clock, so configuredAt can be compared exactly with clock_.now().
  FakeClock clock_{QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC)};
};

QTemporaryDir* InstalledDaemonTest::dir_ = nullptr;

// Each case is read in both forms, so the XML and binary readers must agree on acceptance and on
// values.
TEST_F(InstalledDaemonTest, PlistsFromPythonInBothForms) {
  for (const DaemonCase& c : kDaemonCases) {
    for (const char* ext : {"xml", "bin"}) {
      const QString file = QString::fromLatin1(c.name) + QLatin1Char('.') + QLatin1String(ext);
      // Names the file in any failure, since each case runs twice.
      SCOPED_TRACE(file.toStdString());
      const QByteArray data = bytes(file);
      ASSERT_FALSE(data.isEmpty());
      auto got = InstalledDaemonConfiguration::fromPropertyList(data, clock_);
      // A refused case only checks that nothing is returned, then moves on to the next form.
      if (!c.expected) {
        EXPECT_FALSE(got.has_value());
        continue;
      }
      ASSERT_TRUE(got.has_value());
      const Expected& e = *c.expected;
      EXPECT_EQ(got->config.databaseName, e.databaseName);
      EXPECT_EQ(got->config.tdsPort, e.tdsPort);
      EXPECT_EQ(got->config.host, e.host);
      EXPECT_EQ(got->config.bindHost, e.bindHost);
      EXPECT_EQ(got->config.tdsUsername, e.tdsUsername);
      // These fields are compared with constants because they never vary between cases: every
      // accepted list is read as a system daemon stamped with the clock's time.
      EXPECT_EQ(got->config.dataRoot, QStringLiteral("/var/db/marlixsql"));
      EXPECT_EQ(got->config.serviceMode, LocalServiceMode::systemDaemon);
      EXPECT_EQ(got->config.configuredAt, clock_.now());
      EXPECT_EQ(got->wireToken, QStringLiteral("wire-token"));
      EXPECT_EQ(got->adminToken, e.adminToken);
      EXPECT_EQ(got->tdsPassword, QStringLiteral("pass word"));
    }
  }
}

// Paths::setSystemPrefix moves the system locations under a temporary folder, so the test reads no
// real installed file.
TEST_F(InstalledDaemonTest, ReadsTheFileUnderTheSystemPrefix) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  Paths::setSystemPrefix(prefix.path());
  EXPECT_EQ(LocalServerConfig::installedDaemonPlistURL(),
            prefix.path() + QStringLiteral("/Library/LaunchDaemons/com.marlixsql.server.plist"));
  // Before the copy the file does not exist, and loading is expected to give nullopt.
  EXPECT_FALSE(LocalServerConfig::loadInstalledDaemon(clock_).has_value());

  ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("Library/LaunchDaemons"))));
  // Copies the binary valid case to the exact path the reader looks at.
  ASSERT_TRUE(QFile::copy(dir_->filePath(QStringLiteral("valid.bin")),
                          LocalServerConfig::installedDaemonPlistURL()));
  auto got = LocalServerConfig::loadInstalledDaemon(clock_);
  // Reset before the assertions, so a failing ASSERT that returns early cannot leave the prefix
  // set for later tests.
  Paths::reset();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->config.databaseName, QStringLiteral("sales db"));
}

// One document holding every value kind, written by plistlib in both forms and read back by
// PropertyList::read.
TEST_F(InstalledDaemonTest, PropertyListValuesOfEveryKind) {
  // The date has no zone and is expected back as UTC; 2**40 and -2**63 need more than 32 bits, the
  // latter being the smallest 64-bit integer; "u" holds a character outside the Basic Multilingual
  // Plane.
  const QString script = QStringLiteral(R"PY(
import plistlib, sys, datetime
doc = {"i": -7, "big": 2**40, "neg64": -2**63, "r": 1.5, "t": True, "f": False, "d": b"\x00\xffdata",
       "date": datetime.datetime(2021, 3, 4, 5, 6, 7), "a": [1, "two", [3]], "s": "", "u": "\u00e9\U0001F511"}
fmt = plistlib.FMT_XML if sys.argv[1] == "xml" else plistlib.FMT_BINARY
sys.stdout.buffer.write(plistlib.dumps(doc, fmt=fmt))
)PY");
  auto run = runPython(script, {QStringLiteral("xml")});
  ASSERT_TRUE(run.ok()) << run.err.toStdString();
  auto binary = runPython(script, {QStringLiteral("bin")});
  ASSERT_TRUE(binary.ok()) << binary.err.toStdString();
  // Both outputs must decode to the same values.
  for (const QByteArray& data : {run.out, binary.out}) {
    QString error;
    auto value = PropertyList::read(data, &error);
    ASSERT_TRUE(value.has_value()) << error.toStdString();
    const QVariantMap m = value->toMap();
    EXPECT_EQ(m.value("i").toLongLong(), -7);
    EXPECT_EQ(m.value("big").toLongLong(), Q_INT64_C(1) << 40);
    EXPECT_EQ(m.value("neg64").toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(m.value("r").toDouble(), 1.5);
    EXPECT_EQ(m.value("t"), QVariant(true));
    EXPECT_EQ(m.value("f"), QVariant(false));
    EXPECT_EQ(m.value("d").toByteArray(), QByteArray("\x00\xff"
                                                     "data",
                                                     6));
    EXPECT_EQ(m.value("date").toDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC));
    EXPECT_EQ(m.value("a").toList().size(), 3);
    EXPECT_EQ(m.value("a").toList().at(2).toList().at(0).toLongLong(), 3);
    // The empty string must come back as a string; a missing key would give an invalid QVariant
    // and fail.
    EXPECT_EQ(m.value("s"), QVariant(QString()));
    EXPECT_EQ(m.value("u").toString(), QStringLiteral("\u00e9\U0001F511"));
  }
}

// A binary list of `objects` (each given as its bytes) with one-byte offsets
// and references, the top object first.
QByteArray binaryPlist(const QList<QByteArray>& objects) {
  // Objects follow the eight-byte header, and their offsets are collected in table. Each offset is
  // one byte, so everything before the table must stay under 256 bytes. In the sanity case below,
  // the two objects sit at 8 and 10, the table at 12 and the trailer at 14, 46 bytes in all.
  QByteArray out("bplist00");
  QByteArray table;
  for (const QByteArray& o : objects) {
    table.append(static_cast<char>(out.size()));
    out.append(o);
  }
  const int tableOffset = out.size();
  out.append(table);
  QByteArray trailer(32, '\0');
  trailer[6] = 1;  // offset size
  trailer[7] = 1;  // reference size
  // Bytes 15 and 31 are the last bytes of the trailer's eight-byte big-endian object count and
  // table offset, so both values must fit in one byte; the top-object index stays zero, which
  // makes the first object the top.
  trailer[15] = static_cast<char>(objects.size());
  trailer[31] = static_cast<char>(tableOffset);
  return out + trailer;
}

TEST(PropertyListTest, DamagedBinaryListsAreRefused) {
  // Sanity: the builder makes a list the reader takes.
  auto ok = PropertyList::read(binaryPlist({QByteArray("\xA1\x01", 2), QByteArray("\x51x", 2)}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->toList().value(0).toString(), QStringLiteral("x"));

  const QList<QList<QByteArray>> damaged = {
      {QByteArray("\xA1\x00", 2)},                                 // an array holding itself
      {QByteArray("\xA1\x01", 2), QByteArray("\xA1\x00", 2)},      // two arrays holding each other
      {QByteArray("\xA1\x05", 2)},                                 // a reference past the objects
      {QByteArray("\x5F\x10\xFF", 3)},                             // a string longer than the file
      {QByteArray("\xD1\x01\x01", 3), QByteArray("\x10\x01", 2)},  // an integer as dictionary key
      {QByteArray("\x14", 1)},                                     // a 16-byte integer cut short
      {QByteArray("\x70", 1)},                                     // an unknown marker
  };
  // Each damaged list must be refused with a message, not only with an empty result.
  for (const auto& objects : damaged) {
    QString error;
    EXPECT_FALSE(PropertyList::read(binaryPlist(objects), &error).has_value());
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST_F(InstalledDaemonTest, CutOrChangedBytesNeverCrashTheReader) {
  // Every cut of a large list (two-byte references and offsets), and every
  // cut and byte change of the small ones.
  const QByteArray large = bytes(QStringLiteral("many_variables.bin"));
  ASSERT_FALSE(large.isEmpty());
  // Only every third length, to keep the large file's cuts quick; results are discarded because
  // only a crash or hang would fail the test.
  for (qsizetype n = 0; n < large.size(); n += 3) (void)PropertyList::read(large.left(n));
  for (const char* file : {"valid.bin", "valid.xml"}) {
    const QByteArray data = bytes(QString::fromLatin1(file));
    ASSERT_FALSE(data.isEmpty());
    // Every prefix of each small file, from empty to one byte short.
    for (qsizetype n = 0; n < data.size(); ++n) (void)PropertyList::read(data.left(n));
    for (qsizetype i = 0; i < data.size(); ++i) {
      // Three replacement bytes at every position: zero, the largest seven-bit value and all bits
      // set.
      for (char b : {'\x00', '\x7f', '\xff'}) {
        QByteArray changed = data;
        changed[i] = b;
        (void)PropertyList::read(changed);
      }
    }
  }
}

// Each refused text breaks one rule: empty input, a plist with no value, a dict value without a
// key, a key without a value, an unclosed array, two top values, a malformed integer, an unknown
// element and an element inside a string.
TEST(PropertyListTest, XmlStructureIsChecked) {
  const char* refused[] = {
      "",
      "<plist version=\"1.0\"></plist>",
      "<plist><dict><string>no key</string></dict></plist>",
      "<plist><dict><key>k</key></dict></plist>",
      "<plist><array><string>a</string></plist>",
      "<plist><string>a</string><string>b</string></plist>",
      "<plist><integer>12x</integer></plist>",
      "<plist><unknown/></plist>",
      "<plist><string>a<b/></string></plist>",
  };
  for (const char* text : refused)
    EXPECT_FALSE(PropertyList::read(QByteArray(text)).has_value()) << text;
  // A leading XML declaration is accepted, and the blanks inside a string are kept.
  auto v = PropertyList::read(QByteArray(
      "<?xml version=\"1.0\"?><plist><dict><key>k</key><string> v </string></dict></plist>"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->toMap().value("k").toString(), QStringLiteral(" v "));
}

}  // namespace
}  // namespace marlix::app
