// The launch agent's property list: byte for byte against a golden file,
// read back by Python's plistlib and by our own reader for awkward values,
// and refused for characters XML cannot carry.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "app/services/agent_property_list.h"
#include "app/services/property_list.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// The values carry characters XML must escape (&, <, >, both quote kinds, a carriage return), so
// the golden file pins the escaping. adminToken and tdsUsername are left unset.
AgentPropertyList goldenAgent() {
  AgentPropertyList agent;
  agent.label = QStringLiteral("com.marlixsql.server.bundled");
  agent.program = QStringLiteral("/opt/Marlix & Co/MarlixSQL_Server");
  agent.logFolder = QStringLiteral("/home/ana/Library/Logs/MarlixSQL");
  agent.config.databaseName = QStringLiteral("sales <db>");
  agent.config.tdsPort = 1533;
  agent.config.host = QStringLiteral("db.example.net");
  agent.config.bindHost = QStringLiteral("0.0.0.0");
  agent.config.dataRoot = QStringLiteral("/home/ana/Library/Application Support/MarlixSQL");
  agent.wireToken = QStringLiteral("0123456789abcdef");
  agent.tdsPassword = QStringLiteral("p\"w'd\r");
  return agent;
}

TEST(AgentPropertyList, MatchesTheGoldenFileByteForByte) {
  QFile golden(QStringLiteral(MARLIX_AGENT_GOLDEN));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  Result<QString> text = goldenAgent().text();
  ASSERT_TRUE(text.ok()) << text.error().toStdString();
  // The UTF-8 bytes are compared whole, so any change in escaping, key order or whitespace fails
  // this test.
  EXPECT_EQ(text->toUtf8(), golden.readAll());
}

TEST(AgentPropertyList, BlankBindHostIsWrittenAsLoopback) {
  AgentPropertyList agent = goldenAgent();
  agent.config.bindHost = QStringLiteral("  ");
  EXPECT_TRUE(agent.text()->contains(QStringLiteral("<string>127.0.0.1</string>")));
  agent.config.bindHost.reset();
  EXPECT_TRUE(agent.text()->contains(QStringLiteral("<string>127.0.0.1</string>")));
}

// Prints the list's values as JSON: the program arguments, the variables,
// the label and the log paths.
constexpr const char* kReadBack = R"PY(
import json, plistlib, sys
with open(sys.argv[1], "rb") as f:
    d = plistlib.load(f)
print(json.dumps({"Label": d["Label"], "ProgramArguments": d["ProgramArguments"],
                  "EnvironmentVariables": d["EnvironmentVariables"], "RunAtLoad": d["RunAtLoad"],
                  "KeepAlive": d["KeepAlive"], "StandardOutPath": d["StandardOutPath"],
                  "StandardErrorPath": d["StandardErrorPath"]}))
)PY";

TEST(AgentPropertyList, ReadsBackToTheSameValuesForAwkwardText) {
  // The values cover XML metacharacters, text outside the Basic Multilingual Plane, every
  // line-ending form including a lone \r, text that looks like entities or CDATA, leading and
  // trailing spaces a reader must not trim, and the empty string.
  const QString awkward[] = {
      QStringLiteral("a & b"),
      QStringLiteral("<db> \"quoted\" 'single' >"),
      QString::fromUtf8("Caf\u00e9 \u65e5\u672c \U0001F600"),
      QStringLiteral("line\nbreak\ttab\r\ncarriage\rreturn"),
      QStringLiteral("&amp; &#13; ]]> <![CDATA[x]]>"),
      QStringLiteral("  spaces around  "),
      QString(),
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int n = 0;
  for (const QString& value : awkward) {
    SCOPED_TRACE(value.toStdString());
    AgentPropertyList agent = goldenAgent();
    agent.label = QStringLiteral("label ") + value;
    agent.program = QStringLiteral("/opt/") + value + QStringLiteral("/MarlixSQL_Server");
    agent.logFolder = QStringLiteral("/logs/") + value;
    agent.config.databaseName = value;
    agent.config.dataRoot = QStringLiteral("/data/") + value;
    agent.config.host = value;
    agent.config.tdsUsername = value;
    agent.wireToken = value;
    // The admin token gets "!" appended so it differs from the wire token; a swap between the two
    // variables would then show.
    agent.adminToken = value + QStringLiteral("!");
    agent.tdsPassword = value;
    Result<QString> text = agent.text();
    ASSERT_TRUE(text.ok()) << text.error().toStdString();
    const QString path = dir.filePath(QStringLiteral("agent%1.plist").arg(n++));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text->toUtf8());
    file.close();

    testing::PythonRun run = testing::runPython(QString::fromUtf8(kReadBack), {path});
    ASSERT_TRUE(run.ok()) << run.err.toStdString();
    const QJsonObject python = QJsonDocument::fromJson(run.out).object();
    const QJsonObject env = python.value(QStringLiteral("EnvironmentVariables")).toObject();
    EXPECT_EQ(python.value(QStringLiteral("Label")).toString(), agent.label);
    const QJsonArray args = python.value(QStringLiteral("ProgramArguments")).toArray();
    // The arguments are expected to be the program, the database name and the port as the text
    // "1533".
    ASSERT_EQ(args.size(), 3);
    EXPECT_EQ(args[0].toString(), agent.program);
    EXPECT_EQ(args[1].toString(), value);
    EXPECT_EQ(args[2].toString(), QStringLiteral("1533"));
    const std::pair<const char*, QString> expected[] = {
        {"MARLIXSQL_DATA_ROOT", agent.config.dataRoot},
        {"MARLIXSQL_BIND_HOST", QStringLiteral("0.0.0.0")},
        {"MARLIXSQL_ADVERTISED_HOST", value},
        {"MARLIXSQL_WIRE_TOKEN", value},
        {"MARLIXSQL_ADMIN_TOKEN", value + QStringLiteral("!")},
        {"MARLIXSQL_LOG_DIR", agent.logFolder},
        {"MARLIXSQL_TDS_USER", value},
        {"MARLIXSQL_TDS_PASSWORD", value},
    };
    EXPECT_EQ(env.size(), 8);
    for (const auto& [name, v] : expected)
      EXPECT_EQ(env.value(QLatin1String(name)).toString(), v) << name;
    EXPECT_EQ(python.value(QStringLiteral("StandardOutPath")).toString(),
              agent.logFolder + QStringLiteral("/server.log"));
    EXPECT_EQ(python.value(QStringLiteral("StandardErrorPath")).toString(),
              agent.logFolder + QStringLiteral("/server_error.log"));
    EXPECT_TRUE(python.value(QStringLiteral("RunAtLoad")).toBool());
    EXPECT_TRUE(python.value(QStringLiteral("KeepAlive")).toBool());

    // The service launcher reads it with our own reader: the same values.
    std::optional<QVariant> ours = PropertyList::read(text->toUtf8());
    ASSERT_TRUE(ours.has_value());
    const QVariantMap ourEnv = ours->toMap().value(QStringLiteral("EnvironmentVariables")).toMap();
    EXPECT_EQ(ourEnv.value(QStringLiteral("MARLIXSQL_TDS_PASSWORD")).toString(), value);
    EXPECT_EQ(ours->toMap().value(QStringLiteral("ProgramArguments")).toList().value(0).toString(),
              agent.program);
  }
}

TEST(AgentPropertyList, RefusesWhatXmlCannotCarryAndNamesTheValue) {
  struct Case {
    QString value;
    QString code;
  };
  // Each case is a code point XML 1.0 forbids: C0 controls other than tab, newline and carriage
  // return; the noncharacter U+FFFE; and a lone high surrogate, which the following "x" keeps from
  // forming a pair. The code is reported as U+ with four upper-case hex digits.
  const Case cases[] = {
      {QStringLiteral("a\x01"), QStringLiteral("U+0001")},
      {QStringLiteral("\x08"), QStringLiteral("U+0008")},
      {QStringLiteral("x\x0By"), QStringLiteral("U+000B")},
      {QStringLiteral("\x1f"), QStringLiteral("U+001F")},
      {QString(QChar(0)), QStringLiteral("U+0000")},
      {QString(QChar(0xFFFE)), QStringLiteral("U+FFFE")},
      {QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("U+D800")},
  };
  for (const Case& c : cases) {
    AgentPropertyList agent = goldenAgent();
    agent.tdsPassword = c.value;
    Result<QString> text = agent.text();
    ASSERT_FALSE(text.ok()) << c.code.toStdString();
    EXPECT_EQ(text.error(),
              QStringLiteral(
                  "MARLIXSQL_TDS_PASSWORD: the character %1 cannot be stored in a property list")
                  .arg(c.code));
  }
  // A forbidden character in the program path is named by the field's description rather than by a
  // variable name.
  AgentPropertyList agent = goldenAgent();
  agent.program = QStringLiteral("/opt/\x07/server");
  ASSERT_FALSE(agent.text().ok());
  EXPECT_TRUE(agent.text().error().startsWith(QStringLiteral("server program path: ")));
}

}  // namespace
}  // namespace marlix::app
