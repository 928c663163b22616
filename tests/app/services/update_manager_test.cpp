// UpdateManager and the application updater against loopback HTTPS peers:
// Python's http.server (whose every answer the test sets) and nginx with
// auth_basic. sha256sum is the digest oracle, Python's urllib.parse reads
// the authorised URL back. The keychain is an in-memory store, the cache
// and system folders are temporary.
#include "app/services/update_manager.h"
#include "app/core/clock.h"
#include "app/platform/app_updater.h"
#include "app/platform/keychain_store.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/services/keychain_update_delegate.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/services/https_peer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace marlix::app {
namespace {

using testing::FakeDialogs;
using testing::FakeUrlOpener;
using testing::HttpsPeer;
using testing::runUntil;

using State = UpdateManager::CheckState;

const QString kFeedPath = QStringLiteral("/updates/latest.json");
const QString kPackagePath = QStringLiteral("/dl/server.pkg");
// 25 bytes repeated 5000 times gives 125,000 bytes: well under the 16 MiB in-memory limit set
// below.
const QByteArray kPackage = QByteArray("MarlixSQL server package\n").repeated(5000);

// The digest by sha256sum, the oracle independent of the code under test.
QString sha256sum(const QByteArray& bytes) {
  QProcess process;
  process.start(QStringLiteral("sha256sum"));
  process.write(bytes);
  process.closeWriteChannel();
  // After a 30-second timeout the empty result fails the 64-character size assertion in SetUp.
  if (!process.waitForFinished(30000)) return QString();
  // sha256sum prints the hex digest followed by a blank and a dash for standard input; the first
  // 64 characters are the hex digest alone.
  return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

// Records what the manager asks of the application updater.
class FakeUpdater final : public Updater {
 public:
  void start() override { ++starts; }
  void checkForUpdatesUserInitiated() override { ++checks; }
  // Tests read these counters to see whether the manager started the updater and whether it asked
  // for a user-initiated check.
  int starts = 0;
  int checks = 0;
};

class UpdateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folders_.isValid());
    // Both folders are set before the manager exists, so the cache and install-stamp paths it
    // resolves fall under the temporary folder.
    Paths::setCacheFolder(folders_.filePath(QStringLiteral("cache/MarlixSQL")));
    Paths::setSystemPrefix(folders_.filePath(QStringLiteral("system")));
    store_ = std::make_shared<MemorySecretStore>();
    // The in-memory store is installed globally; TearDown puts nullptr back.
    KeychainStore::setStore(store_);
    const QString started = peer_.start();
    // start() answers with an error text, empty on success, which is printed when the assertion
    // fails.
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    // Computed once here; recordJson uses it whenever no digest is passed.
    digest_ = sha256sum(kPackage);
    ASSERT_EQ(digest_.size(), 64);
    peer_.serve(kPackagePath, kPackage);
    // Every test begins with a valid record at the feed path that points at the served package.
    serveRecord(recordJson());
  }
  void TearDown() override {
    // The manager goes first, so it no longer exists when the global store and paths it was built
    // against are reset.
    manager_.reset();
    KeychainStore::setStore(nullptr);
    Paths::reset();
  }

  // A record whose server package is newer than any installed one.
  QByteArray recordJson(const QString& serverUrl = QString(), const QString& digest = QString(),
                        const QString& filenameJson = QString(),
                        const QString& version = QStringLiteral("1.4.0")) const {
    // Empty arguments fall back to the peer's package address and the true digest. filenameJson is
    // spliced in as raw JSON, so callers pass it already quoted: "\"../x\"" becomes `, "filename":
    // "../x"`. The same version fills both the app and the server version.
    const QString url = serverUrl.isEmpty() ? peer_.url(kPackagePath).toString() : serverUrl;
    const QString filename =
        filenameJson.isEmpty() ? QString() : QStringLiteral(", \"filename\": ") + filenameJson;
    return QStringLiteral(
               R"({"version": "%1", "build": 42, "channel": "stable", "published_at": "2026-03-01T09:30:00Z",
                   "minimum_macos": "13.0", "release_notes_url": "https://example.com/notes",
                   "dmg_url": "https://example.com/MarlixSQL-1.4.0.dmg", "sha256": {"dmg": "%2", "pkg": "%2"},
                   "server": {"version": "%1", "build": 7, "url": "%3", "sha256": "%4"%5}})")
        .arg(version, QString(64, 'b'), url, digest.isEmpty() ? digest_ : digest, filename)
        .toUtf8();
  }
  void serveRecord(const QByteArray& json) { peer_.serve(kFeedPath, json); }

  UpdateManager& manager(const QString& build = QStringLiteral("42")) {
    // Each call builds a new manager and replaces manager_, destroying the previous one;
    // transferTimeout_ and maxBodyInMemory_ are read now, so a test must set them before calling.
    buildInfo_.buildText = build;
    UpdateManager::Environment env;
    env.buildInfo = &buildInfo_;
    env.urlOpener = &opener_;
    env.clock = &clock_;
    env.fetch.tls = testing::trustingTestCertificate();
    env.fetch.transferTimeout = transferTimeout_;
    env.fetch.maxBodyInMemory = maxBodyInMemory_;
    // The factory records the delegate and a non-owning pointer to the updater, whose ownership
    // passes to the manager.
    env.makeUpdater = [this](FrameworkUpdateDelegate* delegate, const UpdateManager::Environment&) {
      delegate_ = delegate;
      auto updater = std::make_unique<FakeUpdater>();
      updater_ = updater.get();
      return updater;
    };
    manager_ = std::make_unique<UpdateManager>(peer_.url(kFeedPath), env);
    return *manager_;
  }

  void setAccount(const QString& user, const QString& password) {
    // An ASSERT failure here returns only from this helper; the test goes on but is marked failed.
    ASSERT_TRUE(KeychainStore::saveSecret(user, UpdateCredentials::kUsernameAccount));
    ASSERT_TRUE(KeychainStore::saveSecret(password, UpdateCredentials::kPasswordAccount));
  }

  bool check(UpdateManager& m) {
    // Both helpers pump the event loop until the manager calls back, so a failed check or download
    // still counts as done; the outcome is read afterwards from state() and statusText().
    bool done = false;
    m.checkForUpdates([&] { done = true; });
    return runUntil([&] { return done; });
  }
  bool download(UpdateManager& m) {
    bool done = false;
    m.downloadAndOpen(UpdateArtifact::server, [&] { done = true; });
    return runUntil([&] { return done; });
  }

  QString versionFolder(const QString& version = QStringLiteral("1.4.0")) const {
    // Downloads for a version land in `<cache>/Updates/<version>`.
    return Paths::cacheFolder() + QStringLiteral("/Updates/") + version;
  }
  // Every file under the temporary folders, relative to them.
  QStringList allFiles() const {
    QStringList files;
    // Hidden and system files are included so that any file a download leaves behind shows up in
    // before/after comparisons.
    QDirIterator it(folders_.path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folders_.path()).relativeFilePath(it.next());
    files.sort();
    return files;
  }

  QTemporaryDir folders_;
  std::shared_ptr<MemorySecretStore> store_;
  HttpsPeer peer_;
  QString digest_;
  FixedBuildInfo buildInfo_;
  FakeUrlOpener opener_;
  // A fixed clock, so lastChecked can be compared with clock_.now() exactly.
  FakeClock clock_{QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC)};
  std::chrono::milliseconds transferTimeout_{60000};
  // 16 << 20 is 16,777,216 bytes.
  qint64 maxBodyInMemory_ = qint64(16) << 20;
  FrameworkUpdateDelegate* delegate_ = nullptr;
  FakeUpdater* updater_ = nullptr;
  std::unique_ptr<UpdateManager> manager_;
};

TEST_F(UpdateManagerTest, ConstructionReadsKeychainAndStampAndStartsTheUpdater) {
  // The account and the install stamp exist before construction, which is when the manager reads
  // them.
  setAccount(QStringLiteral("ana"), QStringLiteral("pw"));
  QDir().mkpath(Paths::systemPath(QStringLiteral("Library/Application Support/MarlixSQL")));
  QFile stamp(Paths::installStamp());
  ASSERT_TRUE(stamp.open(QIODevice::WriteOnly));
  stamp.write(R"({"version": "1.3.0", "build": 7})");
  stamp.close();

  UpdateManager& m = manager();
  EXPECT_EQ(m.state(), State::idle());
  EXPECT_EQ(m.statusText(), "Ready to check for updates");
  EXPECT_EQ(m.updateUsername(), "ana");
  EXPECT_TRUE(m.hasUpdateCredentials());
  ASSERT_TRUE(m.installedServerVersion());
  EXPECT_EQ(m.installedServerVersion()->build, 7);
  ASSERT_NE(updater_, nullptr);
  EXPECT_EQ(updater_->starts, 1);
  EXPECT_EQ(updater_->checks, 0);
  EXPECT_TRUE(peer_.requests().isEmpty());  // nothing checks by itself

  // The password is read at each use; a blank user name counts as none.
  ASSERT_TRUE(KeychainStore::deleteSecret(UpdateCredentials::kPasswordAccount));
  EXPECT_FALSE(m.hasUpdateCredentials());
  setAccount(QStringLiteral("ana"), QStringLiteral("pw"));
  QSignalSpy spy(&m, &UpdateManager::updateUsernameChanged);
  // A name of blanks and a newline trims to nothing; the second identical call changes nothing, so
  // the signal fires once.
  m.setUpdateUsername(QStringLiteral("  \n"));
  m.setUpdateUsername(QStringLiteral("  \n"));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FALSE(m.hasUpdateCredentials());
}

TEST_F(UpdateManagerTest, CurrentBuildIsStrict) {
  // Only the whole text as a signed integer counts: a leading blank, a fraction, empty text or a
  // value beyond the 64-bit range all give 0.
  const struct {
    const char* text;
    qint64 build;
  } cases[] = {{"42", 42},
               {"+42", 42},
               {"-3", -3},
               {"1.2", 0},
               {" 42", 0},
               {"", 0},
               {"99999999999999999999", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(manager(QString::fromLatin1(c.text)).currentBuild(), c.build) << c.text;
  }
}

TEST_F(UpdateManagerTest, CheckSendsTheAccountAndSetsFieldsInOrder) {
  // The user name is sent trimmed; the password goes as is, colon, blank and non-ASCII letters
  // included.
  setAccount(QStringLiteral("  jürgen "), QStringLiteral("pa:ss wörd"));
  UpdateManager& m = manager();
  QStringList order;
  QObject::connect(&m, &UpdateManager::latestChanged, [&] { order << "latest"; });
  QObject::connect(&m, &UpdateManager::installedServerVersionChanged,
                   [&] { order << "installed"; });
  QObject::connect(&m, &UpdateManager::lastCheckedChanged, [&] { order << "lastChecked"; });
  QObject::connect(&m, &UpdateManager::stateChanged,
                   [&] { order << "state:" + QString::number(int(m.state().kind)); });
  ASSERT_TRUE(check(m));
  EXPECT_EQ(m.state(), State::available());
  // Kind 2 is State::available(), asserted above; latest and lastChecked change between the two
  // state changes.
  EXPECT_EQ(order, (QStringList{"state:1", "latest", "lastChecked", "state:2"}));
  ASSERT_TRUE(m.latest());
  EXPECT_EQ(m.latest()->serverBuild(), 7);
  EXPECT_EQ(m.lastChecked(), clock_.now());
  EXPECT_EQ(m.statusText(), "Server package 1.4.0 build 7 is available");

  const auto requests = peer_.requestsFor(kFeedPath);
  ASSERT_EQ(requests.size(), 1);
  ASSERT_TRUE(requests[0].basic);
  EXPECT_EQ(requests[0].basic->first, "jürgen");
  EXPECT_EQ(requests[0].basic->second, "pa:ss wörd");

  // The server installed at the record's build: nothing newer.
  QDir().mkpath(Paths::systemPath(QStringLiteral("Library/Application Support/MarlixSQL")));
  QFile stamp(Paths::installStamp());
  ASSERT_TRUE(stamp.open(QIODevice::WriteOnly));
  stamp.write(R"({"version": "1.4.0", "build": 7})");
  stamp.close();
  // The stamp now matches the record's server version and build 7, so the same record reports the
  // current state.
  ASSERT_TRUE(check(m));
  EXPECT_EQ(m.state(), State::current());
  EXPECT_EQ(m.statusText(), "MarlixSQL is up to date");
  ASSERT_TRUE(m.installedServerVersion());
}

TEST_F(UpdateManagerTest, NoAccountSendsNoAuthorization) {
  // A user name of blanks counts as no account even with a password stored.
  setAccount(QStringLiteral("   "), QStringLiteral("pw"));
  UpdateManager& m = manager();
  EXPECT_FALSE(m.hasUpdateCredentials());
  ASSERT_TRUE(check(m));
  ASSERT_TRUE(download(m));
  const auto requests = peer_.requests();
  // Exactly the feed request and the package request, neither authenticated.
  ASSERT_EQ(requests.size(), 2);
  for (const auto& r : requests) EXPECT_FALSE(r.hasAuthorization) << r.path.toStdString();
  // The application updater is given the plain appcast address.
  ASSERT_NE(delegate_, nullptr);
  EXPECT_EQ(delegate_->feedURL(), UpdateManager::defaultAppcastURL());
  QNetworkRequest request;
  // Without an account willDownload adds no Authorization header.
  delegate_->willDownload(request);
  EXPECT_FALSE(request.hasRawHeader("Authorization"));
}

TEST_F(UpdateManagerTest, FailedChecksKeepTheLastRecord) {
  setAccount(QStringLiteral("ana"), QStringLiteral("pw"));
  // A short transfer timeout makes the stalled answer fail quickly.
  transferTimeout_ = std::chrono::milliseconds(300);
  // Far above the record served, far below the feed that never ends here.
  maxBodyInMemory_ = 64 << 10;
  UpdateManager& m = manager();
  ASSERT_TRUE(check(m));
  ASSERT_TRUE(m.latest());
  const MarlixUpdate first = *m.latest();
  const QDateTime firstChecked = *m.lastChecked();
  // Moving the clock means a successful check would change lastChecked; equality below shows each
  // failure left it alone.
  clock_.advance(60000);

  const QString feed = peer_.url(kFeedPath).toString();
  const QString failed = QStringLiteral("Update check failed: ");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString status;  // empty: any failure text
  };
  const Case cases[] = {
      {"401", [&] { peer_.setStatus(kFeedPath, 401); },
       failed + "The update feed request returned HTTP 401: " + feed},
      {"404", [&] { peer_.clear(kFeedPath); },
       failed + "The update feed request returned HTTP 404: " + feed},
      {"500", [&] { peer_.setStatus(kFeedPath, 500); },
       failed + "The update feed request returned HTTP 500: " + feed},
      {"invalid record",
       [&] { serveRecord(QByteArray(recordJson()).replace("\"dmg_url\"", "\"other_url\"")); },
       failed + "The update feed is invalid: App update URL is missing."},
      {"not a record", [&] { serveRecord("{\"version\": 1}"); }, QString()},
      {"stall", [&] { peer_.setStall(kFeedPath, 3); }, QString()},
      {"larger than any feed",
       [&] { serveRecord(recordJson() + QByteArray(1 << 20, ' ')); },
       failed + "The answer is larger than 65536 bytes, far more than an update feed holds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the per-path control files that setStatus and setStall leave beside the served file,
    // so each case starts from a plain 200 answer.
    for (const char* ext : {".status", ".stall"}) QFile::remove(peer_.root() + kFeedPath + ext);
    // Restored each time because the 404 case clears the served record.
    serveRecord(recordJson());
    c.arrange();
    ASSERT_TRUE(check(m));
    EXPECT_EQ(m.state().kind, State::Kind::failed);
    if (!c.status.isEmpty()) {
      EXPECT_EQ(m.statusText(), c.status);
    }
    // Each failure keeps the earlier record and check time, and no status text contains the
    // password.
    EXPECT_TRUE(m.statusText().startsWith(failed));
    EXPECT_FALSE(m.statusText().contains("pw"));
    EXPECT_EQ(m.latest(), first);
    EXPECT_EQ(m.lastChecked(), firstChecked);
  }
}

TEST_F(UpdateManagerTest, RedirectsStayOnTheSameOrigin) {
  setAccount(QStringLiteral("ana"), QStringLiteral("pw"));
  HttpsPeer other;
  ASSERT_TRUE(other.start().isEmpty());
  other.serve(kFeedPath, recordJson());
  peer_.setStatus(kFeedPath, 302);
  // The redirect points at a different port, which counts as another origin.
  peer_.setLocation(kFeedPath, other.url(kFeedPath).toString());
  UpdateManager& m = manager();
  ASSERT_TRUE(check(m));
  EXPECT_EQ(m.statusText(), "Update check failed: The update feed request returned HTTP 302: " +
                                peer_.url(kFeedPath).toString());
  EXPECT_TRUE(other.requests().isEmpty());  // the account never reaches another port
  EXPECT_FALSE(m.latest());

  // Within the origin a redirect is followed and keeps the account.
  peer_.setLocation(kFeedPath, QStringLiteral("/moved.json"));
  peer_.serve(QStringLiteral("/moved.json"), recordJson());
  ASSERT_TRUE(check(m));
  EXPECT_EQ(m.state(), State::available());
  const auto moved = peer_.requestsFor(QStringLiteral("/moved.json"));
  ASSERT_EQ(moved.size(), 1);
  // The followed request still carried the account.
  EXPECT_TRUE(moved[0].basic);
}

TEST_F(UpdateManagerTest, CredentialsTestChangesNothing) {
  // Only this user and password get the feed; anything else is answered 401.
  peer_.requireAuth(kFeedPath, QStringLiteral("ana"), QStringLiteral("right"));
  UpdateManager& m = manager();
  QSignalSpy state(&m, &UpdateManager::stateChanged);
  QSignalSpy latest(&m, &UpdateManager::latestChanged);

  std::optional<Result<void>> outcome;
  m.testUpdateCredentials(QStringLiteral("ana"), QStringLiteral("wrong"),
                          [&](Result<void> r) { outcome = r; });
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(),
            "The update feed request returned HTTP 401: " + peer_.url(kFeedPath).toString());

  outcome.reset();
  // The user name is trimmed before use, so " ana " passes.
  m.testUpdateCredentials(QStringLiteral(" ana "), QStringLiteral("right"),
                          [&](Result<void> r) { outcome = r; });
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(state.count(), 0);
  EXPECT_EQ(latest.count(), 0);
  EXPECT_EQ(m.state(), State::idle());
  // The store stays empty: testing an account never saves it.
  EXPECT_EQ(store_->itemCount(), 0);
}

TEST_F(UpdateManagerTest, DownloadVerifiesRenamesAndReveals) {
  setAccount(QStringLiteral("ana"), QStringLiteral("pw"));
  UpdateManager& m = manager();
  ASSERT_TRUE(check(m));
  // An older file of the same name is replaced.
  const QString target = versionFolder() + QStringLiteral("/MarlixSQL-Server-1.4.0.pkg");
  ASSERT_TRUE(QDir().mkpath(versionFolder()));
  QFile old(target);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old package");
  old.close();

  QList<State> seen;
  QObject::connect(&m, &UpdateManager::stateChanged, [&] { seen << m.state(); });
  ASSERT_TRUE(download(m));
  // The state goes to downloading and returns to available once the verified file is in place.
  EXPECT_EQ(seen, (QList<State>{State::downloading("server package"), State::available()}));
  EXPECT_EQ(m.statusText(), "Server package 1.4.0 build 7 is available");
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(sha256sum(file.readAll()), digest_);
  // The package is revealed in the file browser, not opened.
  EXPECT_EQ(opener_.revealed, QStringList{target});
  EXPECT_TRUE(opener_.opened.isEmpty());
  // Only the final file remains in the version folder; the older content was replaced, not kept
  // beside it.
  EXPECT_EQ(QDir(versionFolder()).entryList(QDir::Files | QDir::Hidden),
            QStringList{"MarlixSQL-Server-1.4.0.pkg"});
  const auto requests = peer_.requestsFor(kPackagePath);
  ASSERT_EQ(requests.size(), 1);
  ASSERT_TRUE(requests[0].basic);
  EXPECT_EQ(requests[0].basic->first, "ana");
}

TEST_F(UpdateManagerTest, DigestMismatchRemovesTheFile) {
  // The digest of other bytes, in upper case with blanks around: still a digest.
  serveRecord(recordJson(
      QString(), QStringLiteral(" ") + sha256sum("other bytes").toUpper() + QStringLiteral("\\n")));
  UpdateManager& m = manager();
  ASSERT_TRUE(check(m));
  ASSERT_EQ(m.state(), State::available());
  ASSERT_TRUE(download(m));
  EXPECT_EQ(m.statusText(),
            "Update check failed: The downloaded update did not match the expected checksum.");
  // After a mismatch the version folder holds no files at all.
  EXPECT_TRUE(QDir(versionFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(opener_.revealed.isEmpty());

  // The same digest in upper case with blanks is accepted.
  serveRecord(
      recordJson(QString(), QStringLiteral("  ") + digest_.toUpper() + QStringLiteral("\\n")));
  ASSERT_TRUE(check(m));
  ASSERT_TRUE(download(m));
  EXPECT_EQ(m.state(), State::available());
  EXPECT_EQ(opener_.revealed.size(), 1);
}

TEST_F(UpdateManagerTest, UnsafeNamesAndAddressesWriteNothing) {
  UpdateManager& m = manager();
  const QString invalidName = QStringLiteral(
      "Update check failed: The update feed is invalid: The package file name or release version "
      "is not a plain file name.");
  const QString httpsOnly = QStringLiteral(
      "Update check failed: The update feed is invalid: Update addresses must use HTTPS.");
  const struct {
    const char* name;
    QByteArray record;
    QString status;
  } cases[] = {
      {"parent file name", recordJson(QString(), QString(), "\"../x\""), invalidName},
      {"empty file name", recordJson(QString(), QString(), "\"\""), invalidName},
      {"dot-dot file name", recordJson(QString(), QString(), "\"..\""), invalidName},
      {"dot file name", recordJson(QString(), QString(), "\".\""), invalidName},
      {"slash in file name", recordJson(QString(), QString(), "\"a/b.pkg\""), invalidName},
      {"NUL in file name", recordJson(QString(), QString(), "\"a\\u0000b.pkg\""), invalidName},
      {"parent version", recordJson(QString(), QString(), QString(), ".."), invalidName},
      {"http package",
       recordJson(QStringLiteral("http://127.0.0.1:%1/dl/server.pkg").arg(peer_.port())),
       httpsOnly},
      {"file package", recordJson(QStringLiteral("file:///etc/passwd")), httpsOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveRecord(c.record);
    ASSERT_TRUE(check(m));
    ASSERT_TRUE(m.latest());
    // Files are compared before and after the download: each refusal happens before anything is
    // written.
    const QStringList before = allFiles();
    ASSERT_TRUE(download(m));
    EXPECT_EQ(m.statusText(), c.status);
    EXPECT_EQ(allFiles(), before);
  }
  // No case ever fetched the package.
  EXPECT_TRUE(peer_.requestsFor(kPackagePath).isEmpty());
  EXPECT_TRUE(opener_.revealed.isEmpty());
}

TEST_F(UpdateManagerTest, HttpFeedIsRefusedBeforeAnyRequest) {
  setAccount(QStringLiteral("ana"), QStringLiteral("pw"));
  UpdateManager& m = manager();
  // Only the scheme differs from the served feed; the refusal comes before any request is sent.
  m.setFeedURL(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(peer_.port()).arg(kFeedPath)));
  ASSERT_TRUE(check(m));
  EXPECT_EQ(m.statusText(),
            "Update check failed: The update feed is invalid: Update addresses must use HTTPS.");
  EXPECT_TRUE(peer_.requests().isEmpty());
}

TEST_F(UpdateManagerTest, FullUpdateChecksFirstAndStopsWhenTheCheckFails) {
  UpdateManager& m = manager();
  // The first full run meets a 401 and must stop before the app updater or the package.
  peer_.setStatus(kFeedPath, 401);
  bool done = false;
  m.installAvailableUpdates([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(m.state().kind, State::Kind::failed);
  EXPECT_EQ(updater_->checks, 0);
  EXPECT_TRUE(peer_.requestsFor(kPackagePath).isEmpty());

  // Removing the status file restores a normal answer.
  QFile::remove(peer_.root() + kFeedPath + ".status");
  done = false;
  m.installAvailableUpdates([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  // A full run checks the feed, downloads the server package once and asks the app updater for a
  // user-initiated check.
  EXPECT_EQ(updater_->checks, 1);
  EXPECT_EQ(peer_.requestsFor(kFeedPath).size(), 2);
  EXPECT_EQ(peer_.requestsFor(kPackagePath).size(), 1);
  EXPECT_EQ(m.state(), State::available());

  // With a record at hand no second check runs.
  done = false;
  m.installAvailableUpdates([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  // The feed count stays at 2 while the app updater is asked again.
  EXPECT_EQ(peer_.requestsFor(kFeedPath).size(), 2);
  EXPECT_EQ(updater_->checks, 2);
}

TEST_F(UpdateManagerTest, NothingHappensWithoutARecord) {
  UpdateManager& m = manager();
  QSignalSpy state(&m, &UpdateManager::stateChanged);
  bool done = false;
  // Without a record this calls back at once, with no state change and no request.
  m.openServerPackage([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  m.openReleaseNotes();
  EXPECT_EQ(state.count(), 0);
  EXPECT_EQ(m.state(), State::idle());
  EXPECT_TRUE(peer_.requests().isEmpty());
  EXPECT_TRUE(opener_.opened.isEmpty());

  ASSERT_TRUE(check(m));
  m.openReleaseNotes();
  EXPECT_EQ(opener_.opened, QList<QUrl>{QUrl("https://example.com/notes")});
  // The notes address becomes a file URL; the check still succeeds.
  serveRecord(QByteArray(recordJson()).replace("https://example.com/notes", "file:///etc/passwd"));
  ASSERT_TRUE(check(m));
  m.openReleaseNotes();
  // The file address is not opened: the count stays at one.
  EXPECT_EQ(opener_.opened.size(), 1);
}

TEST(UpdateAuthenticator, UrlCarriesTheAccountPercentEncoded) {
  const QUrl appcast(QStringLiteral("https://updates.example.com/appcast.xml"));
  // A blank user name or an empty password leaves the address unchanged.
  EXPECT_EQ(
      UpdateAuthenticator::authorizedURL(appcast, {QStringLiteral(" "), QStringLiteral("pw")}),
      appcast);
  EXPECT_EQ(UpdateAuthenticator::authorizedURL(appcast, {QStringLiteral("ana"), QString()}),
            appcast);
  const struct {
    QString user;
    QString password;
  } cases[] = {
      {QStringLiteral(" ana\n"), QStringLiteral("secret")},
      {QStringLiteral("jürgen@example.com"), QStringLiteral("p:a/s?s#w%o@r d")},
      {QStringLiteral("日本"), QStringLiteral("%41%")},
  };
  for (const auto& c : cases) {
    const QString url = UpdateAuthenticator::authorizedURL(appcast, {c.user, c.password})
                            .toString(QUrl::FullyEncoded);
    // Python splits and unquotes the fully encoded URL, reading it back independently of the code
    // under test.
    const auto read = testing::runPython(QStringLiteral(R"PY(
import sys
from urllib.parse import urlsplit, unquote
u = urlsplit(sys.argv[1])
sys.stdout.buffer.write("\n".join([unquote(u.username), unquote(u.password), u.hostname, u.path]).encode("utf-8"))
)PY"),
                                         {url});
    ASSERT_TRUE(read.ok()) << read.err.toStdString();
    // The user name comes back trimmed; the password comes back byte for byte, percent signs and
    // reserved characters included.
    EXPECT_EQ(QString::fromUtf8(read.out).split('\n'),
              (QStringList{c.user.trimmed(), c.password, "updates.example.com", "/appcast.xml"}))
        << url.toStdString();
  }
}

class AppUpdaterTest : public UpdateManagerTest {
 protected:
  // Waits for checkFinished rather than a callback, since the updater reports through that signal.
  void runCheck(AppUpdater& updater) {
    QSignalSpy finished(&updater, &AppUpdater::checkFinished);
    updater.checkForUpdatesUserInitiated();
    ASSERT_TRUE(runUntil([&] { return finished.count() > 0; }));
  }
  FakeDialogs dialogs_;
};

TEST_F(AppUpdaterTest, OffersANewerBuildsPage) {
  // The password holds '@' and ':', characters that must survive both the address and the header.
  setAccount(QStringLiteral("ana"), QStringLiteral("p@ss:w"));
  peer_.requireAuth(QStringLiteral("/appcast.xml"), QStringLiteral("ana"),
                    QStringLiteral("p@ss:w"));
  peer_.serve(QStringLiteral("/appcast.xml"), R"(<?xml version="1.0"?>
<appcast>
  <release><version>1.3.0</version><build>30</build><page>https://example.com/old</page></release>
  <release><version>1.4.0</version><build>42</build><page>https://example.com/download</page></release>
</appcast>)");
  // The delegate puts the account into the address; the updater turns it into the header.
  KeychainUpdateDelegate delegate(peer_.url(QStringLiteral("/appcast.xml")));
  // Build 41 is older than the appcast's build 42, so release 1.4.0 is offered and its page
  // opened.
  buildInfo_.buildText = QStringLiteral("41");
  FetchOptions options;
  options.tls = testing::trustingTestCertificate();
  EXPECT_EQ(delegate.feedURL().userName(), "ana");
  EXPECT_EQ(delegate.feedURL().password(), "p@ss:w");
  QNetworkRequest download(QUrl(QStringLiteral("https://example.com/app.dmg")));
  delegate.willDownload(download);
  // The header is the Base64 of user, colon and password, split again by the server at the first
  // colon.
  EXPECT_EQ(download.rawHeader("Authorization"), "Basic " + QByteArray("ana:p@ss:w").toBase64());
  AppUpdater updater(&delegate, &buildInfo_, &dialogs_, &opener_, options);
  updater.start();
  // start() alone sends no request.
  EXPECT_TRUE(peer_.requests().isEmpty());

  runCheck(updater);
  ASSERT_EQ(dialogs_.confirmations().size(), 1)
      << (dialogs_.alerts().isEmpty() ? "" : dialogs_.alerts()[0].message.toStdString());
  EXPECT_TRUE(dialogs_.confirmations()[0].message.contains("1.4.0"));
  ASSERT_TRUE(dialogs_.answer(true));
  EXPECT_EQ(opener_.opened, QList<QUrl>{QUrl("https://example.com/download")});
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1);
  ASSERT_TRUE(requests[0].basic);
  EXPECT_EQ(requests[0].basic->second, "p@ss:w");

  // The running build is the newest: a notice, nothing offered.
  buildInfo_.buildText = QStringLiteral("42");
  runCheck(updater);
  EXPECT_EQ(dialogs_.confirmations().size(), 1);
  ASSERT_EQ(dialogs_.alerts().size(), 1);
  EXPECT_EQ(dialogs_.alerts()[0].title, "You're up to date");

  // A wrong password: the error shows the address without the account.
  setAccount(QStringLiteral("ana"), QStringLiteral("wrong-secret"));
  runCheck(updater);
  ASSERT_EQ(dialogs_.alerts().size(), 2);
  EXPECT_TRUE(dialogs_.alerts()[1].message.contains("401"));
  EXPECT_FALSE(dialogs_.alerts()[1].message.contains("wrong-secret"));
  // Neither the password nor the user part of the address appears in the alert.
  EXPECT_FALSE(dialogs_.alerts()[1].message.contains("ana@"));
}

TEST(Appcast, Parsing) {
  // A root element other than appcast fails to parse.
  EXPECT_FALSE(parseAppcast("<rss/>"));
  // A non-numeric build fails the whole appcast.
  EXPECT_FALSE(parseAppcast(
      "<appcast><release><build>x</build><page>https://e.com</page></release></appcast>"));
  // An appcast with no releases parses but holds no release.
  auto empty = parseAppcast("<appcast/>");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
}

TEST_F(UpdateManagerTest, NginxPeerWithBasicAuthorization) {
  testing::NginxPeer nginx;
  // The password holds a colon; Basic authorization splits at the first colon only, so it still
  // matches.
  const QString started = nginx.start(QStringLiteral("ana"), QStringLiteral("s3cret:pw"));
  ASSERT_TRUE(started.isEmpty()) << started.toStdString();
  nginx.serve(kPackagePath, kPackage);
  // The record points at nginx's own package address, so both requests go through its
  // authorization.
  nginx.serve(kFeedPath, recordJson(nginx.url(kPackagePath).toString()));

  setAccount(QStringLiteral("ana"), QStringLiteral("wrong"));
  UpdateManager& m = manager();
  m.setFeedURL(nginx.url(kFeedPath));
  ASSERT_TRUE(check(m));
  EXPECT_EQ(m.statusText(), "Update check failed: The update feed request returned HTTP 401: " +
                                nginx.url(kFeedPath).toString());

  setAccount(QStringLiteral("ana"), QStringLiteral("s3cret:pw"));
  ASSERT_TRUE(check(m));
  EXPECT_EQ(m.state(), State::available());
  ASSERT_TRUE(download(m));
  EXPECT_EQ(m.state(), State::available());
  QFile file(versionFolder() + QStringLiteral("/MarlixSQL-Server-1.4.0.pkg"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(sha256sum(file.readAll()), digest_);
}

}  // namespace
}  // namespace marlix::app
