// marlix-launchctl with small shell jobs: load, print and unload, the
// detached supervisor, the job's environment, keep-alive and the stop of a
// job that ignores TERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "app/launchctl/job_folder.h"
#include "app/services/agent_property_list.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/launchctl/launcher_fixture.h"
#include "tests/common/file_size_limit.h"

#include <cerrno>
#include <cstring>

namespace marlix::app {
namespace {

using testing::processAlive;
using testing::runUntil;

class LaunchctlTest : public testing::LauncherFixture {
 protected:
  // Writes a job that runs `script` with sh; returns the list's path.
  QString writeJob(const QString& label, const QString& script, bool keepAlive = true,
                   const QString& variables = QString()) {
    // The list and its log both go in the test's temporary folder, named after the label. For
    // example, "test.env" gives test.env.plist and test.env.log.
    const QString path = folderPath(label + QStringLiteral(".plist"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // %5 is used for both StandardOutPath and StandardErrorPath, so the two streams share one log.
    // The script and the log path are XML-escaped, but the label and `variables` go in as given. A
    // caller passing variables must therefore write them already escaped, as the first test does.
    file.write((QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "<key>Label</key><string>%1</string>\n"
                    "<key>ProgramArguments</key><array><string>sh</string><string>-c</string>"
                    "<string>%2</string></array>\n"
                    "<key>EnvironmentVariables</key><dict>%3</dict>\n"
                    "<key>RunAtLoad</key><true/>\n<key>KeepAlive</key>%4\n"
                    "<key>StandardOutPath</key><string>%5</string>\n"
                    "<key>StandardErrorPath</key><string>%5</string>\n</dict>\n</plist>")
                    .arg(label, *xmlEscaped(script), variables,
                         keepAlive ? QStringLiteral("<true/>") : QStringLiteral("<false/>"),
                         *xmlEscaped(folderPath(label + QStringLiteral(".log")))))
                   .toUtf8());
    return path;
  }

  // A missing or unreadable file gives an empty array. The runUntil polls below simply keep
  // waiting until the job has written the file.
  QByteArray readFile(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_F(LaunchctlTest, LoadRunsTheJobDetachedInItsOwnEnvironmentUntilUnload) {
  // Set only around the load, so only the launcher inherits it. The job's environment is later
  // checked to contain no MARLIXSQL name at all.
  qputenv("MARLIXSQL_LEAKED", "from the caller");
  const QString envFile = folderPath(QStringLiteral("env.txt"));
  // The script writes its environment first and then execs sleep, so the same pid stays the
  // running server until unload.
  const QString plist = writeJob(
      QStringLiteral("test.env"), QStringLiteral("env > '%1'; exec sleep 600").arg(envFile), true,
      QStringLiteral("<key>JOB_VALUE</key><string>a &amp; b&#13;</string>"));
  const testing::LauncherRun loaded =
      launcher({QStringLiteral("load"), QStringLiteral("-w"), plist});
  qunsetenv("MARLIXSQL_LEAKED");
  ASSERT_EQ(loaded.code, 0) << loaded.err.toStdString();
  EXPECT_EQ(print(QStringLiteral("test.env")), 0);

  const JobFolder folder(QStringLiteral("test.env"));
  const std::optional<pid_t> supervisor = folder.supervisorPid();
  ASSERT_TRUE(supervisor.has_value());
  EXPECT_TRUE(processAlive(*supervisor));
  // A detached supervisor: this process did not become its parent, even though the load has
  // already returned.
  EXPECT_NE(testing::parentOf(*supervisor),
            ::getpid());  // not our child: the load returned without it
  // Descriptors 0, 1 and 2 of the supervisor must all point to /dev/null.
  for (int fd = 0; fd < 3; ++fd)
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(*supervisor).arg(fd)),
              QStringLiteral("/dev/null"));
  // The copy of the list that the launcher keeps must not be readable by group or others.
  EXPECT_EQ(QFileInfo(folder.plistPath()).permissions() &
                (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            0);

  // Waits until the job has dumped its environment before any line is checked.
  ASSERT_TRUE(runUntil([&] { return readFile(envFile).contains("JOB_VALUE"); }));
  QStringList env = QString::fromUtf8(readFile(envFile)).split(QLatin1Char('\n'));
  EXPECT_TRUE(env.contains(QStringLiteral("JOB_VALUE=a & b\r")));
  EXPECT_TRUE(env.contains(QStringLiteral("HOME=") + qEnvironmentVariable("HOME")));
  // Exactly one PATH entry, not none and not a duplicate.
  EXPECT_TRUE(env.filter(QRegularExpression(QStringLiteral("^PATH="))).size() == 1);
  EXPECT_TRUE(env.filter(QStringLiteral("MARLIXSQL")).isEmpty())
      << env.join(QLatin1Char(' ')).toStdString();
  // The fixture's XDG_STATE_HOME belongs to the launcher, not to the job, and must not be passed
  // on.
  EXPECT_TRUE(env.filter(QStringLiteral("XDG_STATE_HOME")).isEmpty());

  // A second load of the label changes nothing.
  const std::optional<pid_t> server = folder.serverPid();
  ASSERT_TRUE(server.has_value());
  // A repeat load must fail with "already loaded" and leave the same supervisor and server pids in
  // place.
  const testing::LauncherRun again =
      launcher({QStringLiteral("load"), QStringLiteral("-w"), plist});
  EXPECT_NE(again.code, 0);
  EXPECT_TRUE(again.err.contains("already loaded"));
  EXPECT_EQ(folder.supervisorPid(), supervisor);
  EXPECT_EQ(folder.serverPid(), server);

  // Unload returns once both are gone.
  const testing::LauncherRun unloaded = launcher({QStringLiteral("unload"), plist});
  // Unload is synchronous. As soon as it returns, both pids must already be gone.
  EXPECT_EQ(unloaded.code, 0) << unloaded.err.toStdString();
  EXPECT_FALSE(processAlive(*server));
  EXPECT_FALSE(processAlive(*supervisor));
  EXPECT_NE(print(QStringLiteral("test.env")), 0);
  // Unloading a label that is no longer loaded is refused.
  EXPECT_NE(launcher({QStringLiteral("unload"), plist}).code, 0);
}

// keepAlive defaults to true. Each run appends one "run" line and exits 0, so a count of 2 or more
// means a clean exit was restarted.
TEST_F(LaunchctlTest, KeepAliveStartsTheJobAgainAfterACleanExit) {
  const QString runs = folderPath(QStringLiteral("runs.txt"));
  const QString plist =
      writeJob(QStringLiteral("test.again"), QStringLiteral("echo run >> '%1'; exit 0").arg(runs));
  ASSERT_EQ(launcher({QStringLiteral("load"), plist}).code, 0);
  EXPECT_TRUE(runUntil([&] { return readFile(runs).count("run") >= 2; }));
  EXPECT_EQ(print(QStringLiteral("test.again")), 0);
  EXPECT_EQ(launcher({QStringLiteral("unload"), plist}).code, 0);
  EXPECT_NE(print(QStringLiteral("test.again")), 0);
}

TEST_F(LaunchctlTest, PrintSaysRunningOnlyWhileTheJobHasAProcess) {
  // keepAlive is false, so killing the server must not bring it back.
  const QString plist =
      writeJob(QStringLiteral("test.once"), QStringLiteral("exec sleep 600"), false);
  ASSERT_EQ(launcher({QStringLiteral("load"), plist}).code, 0);
  const JobFolder folder(QStringLiteral("test.once"));
  ASSERT_TRUE(runUntil([&] { return folder.serverPid().has_value(); }));
  const pid_t server = *folder.serverPid();
  const QStringList target{QStringLiteral("print"),
                           QStringLiteral("gui/%1/test.once").arg(::getuid())};
  const testing::LauncherRun running = launcher(target);
  EXPECT_EQ(running.code, 0);
  EXPECT_TRUE(running.out.contains("\tstate = running\n")) << running.out.toStdString();
  // print's output has tab-indented "key = value" lines. The pid line must carry the server pid
  // read from the job folder.
  EXPECT_TRUE(running.out.contains("\tpid = " + QByteArray::number(server) + "\n"));

  // Ended and not kept alive: still loaded, without a process.
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  ASSERT_TRUE(runUntil([&] { return !folder.serverPid().has_value(); }));
  const testing::LauncherRun ended = launcher(target);
  EXPECT_EQ(ended.code, 0);
  EXPECT_TRUE(ended.out.contains("\tstate = not running\n")) << ended.out.toStdString();
  EXPECT_FALSE(ended.out.contains("pid = "));
  EXPECT_EQ(launcher({QStringLiteral("unload"), plist}).code, 0);
}

TEST_F(LaunchctlTest, AJobIgnoringTermIsKilledAndUnloadStillReturnsWhenItIsGone) {
  // `trap '' TERM` sets TERM to ignored, and an ignored signal stays ignored across exec. The
  // sleep therefore survives TERM, and unload has to escalate to kill it.
  const QString plist =
      writeJob(QStringLiteral("test.stubborn"), QStringLiteral("trap '' TERM; exec sleep 600"));
  ASSERT_EQ(launcher({QStringLiteral("load"), plist}).code, 0);
  const JobFolder folder(QStringLiteral("test.stubborn"));
  ASSERT_TRUE(runUntil([&] { return folder.serverPid().has_value(); }));
  const pid_t server = *folder.serverPid();
  EXPECT_EQ(launcher({QStringLiteral("unload"), plist}).code, 0);
  EXPECT_FALSE(processAlive(server));
  EXPECT_FALSE(folder.isLoaded());
}

TEST_F(LaunchctlTest, ALoadWhoseJobCopyIsCutShortFailsAndStartsNothing) {
  const QString plist = writeJob(QStringLiteral("test.cut"), QStringLiteral("exec sleep 600"));
  // The list must be larger than the 200-byte limit below, so the launcher's copy of it is cut
  // short.
  ASSERT_GT(QFileInfo(plist).size(), 200);
  // The launcher inherits the limit, and SIGXFSZ ignored.
  const testing::LauncherRun loaded = test_util::with_file_size_limit(200, [&] {
    return launcher({QStringLiteral("load"), plist});
  });
  EXPECT_EQ(loaded.code, 1);
  EXPECT_TRUE(loaded.err.contains("Load failed: cannot write")) << loaded.err.toStdString();
  EXPECT_TRUE(loaded.err.contains(std::strerror(EFBIG))) << loaded.err.toStdString();
  EXPECT_EQ(print(QStringLiteral("test.cut")), 113);
  const JobFolder folder(QStringLiteral("test.cut"));
  EXPECT_FALSE(QFile::exists(folder.plistPath()));
  EXPECT_FALSE(folder.serverPid().has_value());
}

TEST_F(LaunchctlTest, APidFileCutShortKeepsTheOldOne) {
  const QString path = folderPath(QStringLiteral("server.pid"));
  const ProcessStamp old{4242, 77, 1};
  ASSERT_TRUE(writePidFile(path, old));
  // With a 4-byte limit the new stamp cannot be written whole, so writePidFile must report
  // failure.
  EXPECT_FALSE(test_util::with_file_size_limit(
      4, [&] { return writePidFile(path, ProcessStamp{1234567, 88, 0}); }));
  EXPECT_EQ(readPidFile(path), std::optional<ProcessStamp>(old));
  // Only server.pid may remain: no other file starting with that name, hidden ones included, is
  // left beside it.
  EXPECT_EQ(
      QDir(dir_.path()).entryList({QStringLiteral("server.pid*")}, QDir::Files | QDir::Hidden),
      QStringList{QStringLiteral("server.pid")});
}

TEST_F(LaunchctlTest, RefusesUnknownTargetsAndLabels) {
  EXPECT_EQ(print(QStringLiteral("nothing.here")), 113);
  // Refused cases: a non-numeric uid, a label with "..", a list that does not exist, an unknown
  // verb and no arguments. The check at the end shows that none of them created a job folder.
  EXPECT_NE(launcher({QStringLiteral("print"), QStringLiteral("gui/abc/x")}).code, 0);
  EXPECT_NE(launcher({QStringLiteral("print"), QStringLiteral("gui/0/../../etc")}).code, 0);
  EXPECT_NE(launcher({QStringLiteral("load"), folderPath(QStringLiteral("missing.plist"))}).code,
            0);
  EXPECT_NE(launcher({QStringLiteral("frobnicate")}).code, 0);
  EXPECT_NE(launcher({}).code, 0);
  EXPECT_FALSE(QDir(JobFolder::root()).exists() &&
               !QDir(JobFolder::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// An unrelated process of this user: a sleep the test started.
class Bystander {
 public:
  // A plain sleep child of this test. It is not in the job's state, so unload has no reason to
  // signal it.
  Bystander() {
    process_.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    process_.waitForStarted();
  }
  // The destructor kills and reaps the child, so each loop iteration's bystander ends with its
  // scope.
  ~Bystander() {
    process_.kill();
    process_.waitForFinished();
  }
  pid_t pid() const { return static_cast<pid_t>(process_.processId()); }
  bool alive() const { return process_.state() == QProcess::Running; }

 private:
  QProcess process_;
};

TEST_F(LaunchctlTest, UnloadSignalsOnlyTheProcessesItStarted) {
  struct Case {
    const char* name;
    bool supervisorFile;  // else the server's file is replaced
    std::function<QByteArray(pid_t bystander)> text;
  };
  // Each case overwrites one pid file of a running job with the bystander's pid. The pid is
  // written either bare or as a stamp with one field changed so it no longer matches the live
  // process.
  const Case cases[] = {
      {"supervisor.pid holding a bare id", true,
       [](pid_t p) { return QByteArray::number(p) + '\n'; }},
      {"supervisor.pid stamped with another start time", true,
       [](pid_t p) {
         ProcessStamp stamp = *ProcessStamp::of(p, false);
         // Bumping the start time makes the stamp name the right pid but a process that began at
         // another moment.
         ++stamp.startTime;
         return stamp.text();
       }},
      {"server.pid holding a bare id", false,
       [](pid_t p) { return QByteArray::number(p) + '\n'; }},
      {"server.pid stamped with another parent", false,
       [](pid_t p) {
         ProcessStamp stamp = *ProcessStamp::of(p, true);
         stamp.parent = 1;
         return stamp.text();
       }},
  };
  // All iterations reuse the label "test.victim". The next load succeeds only if the previous
  // unload left the job fully unloaded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString label = QStringLiteral("test.victim");
    const QString plist = writeJob(label, QStringLiteral("exec sleep 600"));
    ASSERT_EQ(launcher({QStringLiteral("load"), plist}).code, 0);
    const JobFolder folder(label);
    ASSERT_TRUE(runUntil([&] { return folder.serverPid().has_value(); }));
    const pid_t server = *folder.serverPid();
    const pid_t supervisor = *folder.supervisorPid();

    Bystander bystander;
    ASSERT_TRUE(bystander.alive());
    QFile file(c.supervisorFile ? folder.supervisorPidPath() : folder.serverPidPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.text(bystander.pid()));
    file.close();
    // Not named: neither as the supervisor nor as the server.
    EXPECT_NE(folder.supervisorPid(), std::optional<pid_t>(bystander.pid()));
    EXPECT_NE(folder.serverPid(), std::optional<pid_t>(bystander.pid()));

    const testing::LauncherRun unloaded = launcher({QStringLiteral("unload"), plist});
    EXPECT_EQ(unloaded.code, 0) << unloaded.err.toStdString();
    // The bystander survives, yet the real server and supervisor still die, though one of the pid
    // files no longer names them.
    EXPECT_TRUE(bystander.alive());
    EXPECT_FALSE(processAlive(server));
    EXPECT_FALSE(processAlive(supervisor));
    EXPECT_FALSE(folder.isLoaded());
  }
}

TEST_F(LaunchctlTest, RefusesStateThatIsALinkOrAnotherUsers) {
  const QString label = QStringLiteral("test.linked");
  const QString plist = writeJob(label, QStringLiteral("exec sleep 600"));
  const JobFolder folder(label);
  const QString elsewhere = folderPath(QStringLiteral("elsewhere"));
  struct Case {
    const char* name;
    std::function<bool()> arrange;
    QString refused;  // the path the error names
    bool onlyAsRoot = false;
  };
  // Each case plants a symbolic link, or a folder chowned to uid and gid 65534, where the launcher
  // expects its own state. error text must name the refused path.
  const Case cases[] = {
      {"the job folder a link",
       [&] {
         return QDir().mkpath(JobFolder::root()) && QFile::link(elsewhere, folder.path());
       },
       folder.path()},
      {"the loaded list a link",
       [&] {
         return QDir().mkpath(folder.path()) &&
                QFile::link(elsewhere + QStringLiteral("/job.plist"), folder.plistPath());
       },
       folder.plistPath()},
      {"the lock a link",
       [&] {
         return QDir().mkpath(folder.path()) &&
                QFile::link(elsewhere + QStringLiteral("/lock"), folder.lockPath());
       },
       folder.lockPath()},
      {"the job folder another user's",
       [&] {
         return QDir().mkpath(folder.path()) &&
                ::chown(QFile::encodeName(folder.path()).constData(), 65534, 65534) == 0;
       },
       folder.path(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can chown to another user, so that case is skipped otherwise.
    if (c.onlyAsRoot && ::getuid() != 0) continue;
    // The state and link target are rebuilt for each case, so one case's planted link cannot
    // affect the next.
    ASSERT_TRUE(QDir(folderPath(QStringLiteral("state"))).removeRecursively());
    ASSERT_TRUE(QDir(elsewhere).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::setPermissions(elsewhere, QFileDevice::Permissions(0x7777)));
    ASSERT_TRUE(c.arrange());

    // load, unload and print must each refuse with exit code 1.
    for (const QStringList& args : {QStringList{QStringLiteral("load"), plist},
                                    QStringList{QStringLiteral("unload"), plist},
                                    QStringList{QStringLiteral("print"),
                                                QStringLiteral("gui/%1/%2").arg(::getuid()).arg(label)}}) {
      SCOPED_TRACE(args.join(' ').toStdString());
      const testing::LauncherRun run = launcher(args);
      EXPECT_EQ(run.code, 1);
      EXPECT_TRUE(run.err.contains(c.refused.toUtf8())) << run.err.toStdString();
      EXPECT_TRUE(run.err.contains("symbolic link") || run.err.contains("not owned"))
          << run.err.toStdString();
    }
    // Nothing was written or changed where the link points.
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
    EXPECT_EQ(QFileInfo(elsewhere).permissions(), QFileDevice::Permissions(0x7777));
    EXPECT_FALSE(folder.isLoaded());
  }
}

TEST_F(LaunchctlTest, AJobFileThatNeverEndsIsRefusedAfterTheCap) {
  // /dev/zero never reaches end of file. Both verbs must stop reading at 16777216 bytes (16 MiB)
  // and fail with code 1.
  for (const QStringList& args :
       {QStringList{QStringLiteral("load"), QStringLiteral("-w"), QStringLiteral("/dev/zero")},
        QStringList{QStringLiteral("unload"), QStringLiteral("/dev/zero")}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const testing::LauncherRun run = launcher(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains("/dev/zero is larger than 16777216 bytes, far more than a job's "
                                 "property list holds"))
        << run.err.toStdString();
  }
}

}  // namespace
}  // namespace marlix::app
