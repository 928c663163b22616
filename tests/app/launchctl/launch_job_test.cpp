// What the launcher reads from a property list, and the restart throttle.
#include <gtest/gtest.h>

#include "app/launchctl/launch_job.h"
#include "app/launchctl/restart_throttle.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

using std::chrono::milliseconds;

// Wraps the given key/value markup in an XML property list with one top-level dict and returns it
// as UTF-8 bytes, the form fromPropertyList takes.
QByteArray plist(const QString& body) {
  return (QStringLiteral(
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n") +
          body + QStringLiteral("</dict>\n</plist>"))
      .toUtf8();
}

// Entities are decoded ("&amp;" becomes "&", "&#13;" a carriage return), an empty string value
// stays an empty QString, and the variables come back A before B although B is written first; keys
// not given, such as StandardErrorPath, read as empty.
TEST(LaunchJob, ReadsTheKeysTheLauncherUses) {
  Result<LaunchJob> job = LaunchJob::fromPropertyList(plist(QStringLiteral(
      "<key>Label</key><string>com.example.job</string>"
      "<key>ProgramArguments</key><array><string>/bin/x</string><string>a &amp; b</string></array>"
      "<key>EnvironmentVariables</key><dict><key>B</key><string>2&#13;</string><key>A</"
      "key><string></string></dict>"
      "<key>RunAtLoad</key><true/><key>KeepAlive</key><false/>"
      "<key>StandardOutPath</key><string>/tmp/out.log</string>")));
  ASSERT_TRUE(job.ok()) << job.error().toStdString();
  EXPECT_EQ(job->label, QStringLiteral("com.example.job"));
  EXPECT_EQ(job->programArguments,
            (QStringList{QStringLiteral("/bin/x"), QStringLiteral("a & b")}));
  ASSERT_EQ(job->environment.size(), 2u);
  EXPECT_EQ(job->environment[0], std::make_pair(QStringLiteral("A"), QString()));
  EXPECT_EQ(job->environment[1], std::make_pair(QStringLiteral("B"), QStringLiteral("2\r")));
  EXPECT_TRUE(job->runAtLoad);
  EXPECT_FALSE(job->keepAlive);
  EXPECT_EQ(job->standardOutPath, QStringLiteral("/tmp/out.log"));
  EXPECT_EQ(job->standardErrorPath, QString());
}

// Each case breaks one rule: a label must exist and hold no slash, leading dot or space;
// ProgramArguments must be a non-empty array of strings; variable names may not hold "=" and
// values must be strings; KeepAlive must be a boolean.
TEST(LaunchJob, RefusesWhatItCannotRunSafely) {
  const QString args =
      QStringLiteral("<key>ProgramArguments</key><array><string>/bin/x</string></array>");
  const struct {
    const char* name;
    QString body;
  } cases[] = {
      {"no label", args},
      {"label with a slash", QStringLiteral("<key>Label</key><string>../x</string>") + args},
      {"label starting with a dot", QStringLiteral("<key>Label</key><string>.x</string>") + args},
      {"label with a space", QStringLiteral("<key>Label</key><string>a b</string>") + args},
      {"no arguments", QStringLiteral("<key>Label</key><string>x</string>")},
      {"empty arguments",
       QStringLiteral("<key>Label</key><string>x</string><key>ProgramArguments</key><array/>")},
      {"argument not a string",
       QStringLiteral("<key>Label</key><string>x</string><key>ProgramArguments</"
                      "key><array><integer>1</integer></array>")},
      {"variable name with =",
       QStringLiteral("<key>Label</key><string>x</string>") + args +
           QStringLiteral(
               "<key>EnvironmentVariables</key><dict><key>A=B</key><string>1</string></dict>")},
      {"variable not a string",
       QStringLiteral("<key>Label</key><string>x</string>") + args +
           QStringLiteral("<key>EnvironmentVariables</key><dict><key>A</key><true/></dict>")},
      {"keep-alive not a boolean", QStringLiteral("<key>Label</key><string>x</string>") + args +
                                       QStringLiteral("<key>KeepAlive</key><string>yes</string>")},
  };
  // The case name is streamed into the expectation, so a failure names the body that was wrongly
  // accepted.
  for (const auto& c : cases)
    EXPECT_FALSE(LaunchJob::fromPropertyList(plist(c.body)).ok()) << c.name;
  EXPECT_FALSE(LaunchJob::fromPropertyList("not a plist").ok());
}

// Traced with base 1000 and cap 5000: the first quick failure waits the base, each further one
// doubles it (2000, 4000), and the next doubling, 8000, is cut to 5000. The second argument marks
// a failure; a clean exit waits the base whatever its run length.
TEST(RestartThrottle, GrowsOnQuickFailuresOnlyAndStopsAtTheCap) {
  RestartThrottle t;
  t.base = milliseconds(1000);
  t.cap = milliseconds(5000);
  t.quickRun = milliseconds(10000);
  // A clean exit, even a quick one (the admin restart), waits the base.
  EXPECT_EQ(t.next(milliseconds(50), false), milliseconds(1000));
  EXPECT_EQ(t.next(milliseconds(50), true), milliseconds(1000));
  EXPECT_EQ(t.next(milliseconds(50), true), milliseconds(2000));
  EXPECT_EQ(t.next(milliseconds(50), true), milliseconds(4000));
  EXPECT_EQ(t.next(milliseconds(50), true), milliseconds(5000));
  EXPECT_EQ(t.next(milliseconds(50), true), milliseconds(5000));
  // A failure after a long run starts over.
  EXPECT_EQ(t.next(milliseconds(60000), true), milliseconds(1000));
  EXPECT_EQ(t.next(milliseconds(50), true), milliseconds(1000));
  // The clean exit also ends the streak: the quick failure after it waits 1000 again, not 2000.
  EXPECT_EQ(t.next(milliseconds(50), false), milliseconds(1000));
  EXPECT_EQ(t.next(milliseconds(50), true), milliseconds(1000));

  // Failures in a row up to the cap, then a run that lasts: its failures are
  // forgotten while it still runs, so even a kill right after waits the base.
  for (int i = 0; i < 5; ++i) (void)t.next(milliseconds(50), true);
  // running() reporting 9999 ms stays under quickRun, so the streak is kept and the next quick
  // failure still waits the cap; at exactly 10000 ms below, the streak is forgotten and the
  // failure waits only the base.
  t.running(milliseconds(9999));
  EXPECT_EQ(t.next(milliseconds(50), true), milliseconds(5000));
  for (int i = 0; i < 5; ++i) (void)t.next(milliseconds(50), true);
  t.running(milliseconds(10000));
  EXPECT_EQ(t.next(milliseconds(50), true), milliseconds(1000));
}

}  // namespace
}  // namespace marlix::app
