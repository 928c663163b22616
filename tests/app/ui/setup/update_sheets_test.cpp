// The update sheet and the update account sheet over the real UpdateManager,
// against a loopback HTTPS feed (Python's http.server, tests/app/services),
// with the keychain in memory and the install stamp in a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/platform/keychain_store.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/services/update_credentials.h"
#include "app/services/update_manager.h"
#include "app/ui/icon_button.h"
#include "app/ui/setup/update_account_sheet.h"
#include "app/ui/setup/update_sheet.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/services/https_peer.h"

namespace marlix::app {
namespace {

using testing::HttpsPeer;
using testing::runUntil;
using Kind = UpdateManager::CheckState::Kind;

// The feed path that UpdateManager requests on the HTTPS peer; every test counts requests on it.
const QString kFeedPath = QStringLiteral("/updates/latest.json");

// A record whose server package (build 7) is newer than none installed.
QByteArray record(bool withArtifacts = true) {
  // A 64-character hex string, the length of a SHA-256 digest written in hex.
  const QByteArray digest(64, 'b');
  // The top-level version and build equal the installed app set in SetUp (1.4.0 build 42). With
  // artifacts, the app entry (1.4.1 build 43) is what the status line offers, and the server entry
  // (build 7) is compared with the install stamp.
  QByteArray json = R"({"version": "1.4.0", "build": 42, "channel": "stable",
      "published_at": "2026-03-01T09:30:00Z", "minimum_macos": "13.0",
      "release_notes_url": "https://example.com/notes",
      "dmg_url": "https://example.com/MarlixSQL.dmg", "pkg_url": "https://example.com/MarlixSQL_Server.pkg",
      "sha256": {"dmg": ")" +
                    digest + R"(", "pkg": ")" + digest + "\"}";
  // Without this block, both latest lines fall back to the record's own version and build.
  if (withArtifacts) {
    json +=
        R"(, "app": {"version": "1.4.1", "build": 43, "url": "https://example.com/a.dmg", "sha256": ")" +
        digest +
        R"("}, "server": {"version": "2.0.0", "build": 7, "url": "https://example.com/s.pkg", "sha256": ")" +
        digest + "\"}";
  }
  // Closes the object that the raw string opened.
  return json + "}";
}

// An Updater that starts nothing and only counts user-initiated checks, so "Check for App Update"
// can be observed.
class NoUpdater final : public Updater {
 public:
  void start() override {}
  void checkForUpdatesUserInitiated() override { ++checks; }
  int checks = 0;
};

// A keychain that refuses one account's writes or deletions.
class RefusingStore final : public SecretStore {
 public:
  // Both update and add refuse the chosen account, so the write fails whichever path the keychain
  // code takes.
  int32_t update(const QString& account, const QByteArray& data) override {
    return account == refuseWrite ? kRefused : inner.update(account, data);
  }
  int32_t add(const QString& account, const QByteArray& data) override {
    return account == refuseWrite ? kRefused : inner.add(account, data);
  }
  // Reads always pass through, so values written before a refusal stay visible.
  int32_t copy(const QString& account, QByteArray* data) override {
    return inner.copy(account, data);
  }
  int32_t remove(const QString& account) override {
    return account == refuseDelete ? kRefused : inner.remove(account);
  }
  // The status a refused call returns; the tests expect it to appear in the sheet's message text.
  static constexpr int32_t kRefused = -25308;
  MemorySecretStore inner;
  QString refuseWrite;
  QString refuseDelete;
};

class UpdateSheetsTest : public ::testing::Test {
 protected:
  // Cache and system folders go under a temporary folder, where the install stamp then lives. The
  // refusing store becomes the keychain, and the peer serves the full record. The build info
  // matches the record's top-level version and build.
  void SetUp() override {
    ASSERT_TRUE(folders_.isValid());
    Paths::setCacheFolder(folders_.filePath(QStringLiteral("cache")));
    Paths::setSystemPrefix(folders_.filePath(QStringLiteral("system")));
    store_ = std::make_shared<RefusingStore>();
    KeychainStore::setStore(store_);
    const QString started = peer_.start();
    // start() returns an error text, which is empty on success.
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    peer_.serve(kFeedPath, record());
    buildInfo_.versionText = QStringLiteral("1.4.0");
    buildInfo_.buildText = QStringLiteral("42");
  }
  // The manager goes first, while the store and paths it was built with still exist. Then the
  // global store and paths are reset so that later tests do not inherit them.
  void TearDown() override {
    manager_.reset();
    KeychainStore::setStore(nullptr);
    Paths::reset();
  }

  // Builds a new manager on every call, replacing any earlier one; the failing-keychain test
  // relies on this to read the keychain afresh for each case. The test certificate is trusted for
  // the loopback HTTPS, and makeUpdater keeps a raw pointer to the NoUpdater it hands to the
  // manager.
  UpdateManager& manager() {
    UpdateManager::Environment env;
    env.buildInfo = &buildInfo_;
    env.urlOpener = &opener_;
    env.fetch.tls = testing::trustingTestCertificate();
    env.makeUpdater = [this](FrameworkUpdateDelegate*, const UpdateManager::Environment&) {
      auto updater = std::make_unique<NoUpdater>();
      updater_ = updater.get();
      return updater;
    };
    manager_ = std::make_unique<UpdateManager>(peer_.url(kFeedPath), env);
    return *manager_;
  }

  // Writes the install stamp that the sheet reads for the installed server's version.
  void writeStamp(const QByteArray& json) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Paths::installStamp()).path()));
    QFile stamp(Paths::installStamp());
    ASSERT_TRUE(stamp.open(QIODevice::WriteOnly));
    stamp.write(json);
  }

  // The number of requests the peer has logged for the feed path.
  int feedRequests() const { return static_cast<int>(peer_.requestsFor(kFeedPath).size()); }

  QTemporaryDir folders_;
  std::shared_ptr<RefusingStore> store_;
  HttpsPeer peer_;
  FixedBuildInfo buildInfo_;
  testing::FakeUrlOpener opener_;
  NoUpdater* updater_ = nullptr;
  std::unique_ptr<UpdateManager> manager_;
};

// Matches by accessible name. When nothing matches, it records a test failure and returns a static
// unparented button, so the caller's isEnabled() or click() still has an object to act on.
QPushButton* button(const QWidget& sheet, const QString& text) {
  for (QPushButton* b : sheet.findChildren<QPushButton*>())
    if (b->accessibleName() == text) return b;
  ADD_FAILURE() << "no button " << text.toStdString();
  static QPushButton none;
  return &none;
}

// A missing label gives a marker text instead of null, so the comparison fails showing which label
// was missing.
QString labelText(const QWidget& sheet, const char* name) {
  auto* label = sheet.findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

// Buttons that must be disabled while a check runs; Close is not among them and stays enabled.
const QStringList kBusyDisabled = {
    QStringLiteral("Update Account"), QStringLiteral("Release Notes"),
    QStringLiteral("Check for App Update"), QStringLiteral("Install/Update Server"),
    QStringLiteral("Update App & Server")};

// Constructing the sheet sends nothing, and the first show starts one check. Later shows of this
// sheet or of another sheet reuse that result instead of asking again. The refresh icon starts a
// new check.
TEST_F(UpdateSheetsTest, ShowingChecksOnceWhileIdleAndShowsTheOffer) {
  UpdateManager& m = manager();
  UpdateSheet sheet(&m);
  EXPECT_EQ(feedRequests(), 0);  // made, not shown: nothing yet
  EXPECT_EQ(labelText(sheet, "UpdateStatusText"), "Ready to check for updates");
  EXPECT_EQ(labelText(sheet, "InstalledApp"), "Version 1.4.0 build 42");
  EXPECT_EQ(labelText(sheet, "InstalledServer"), "Server package not installed");
  // The latest block stays hidden until a record arrives.
  EXPECT_TRUE(sheet.findChild<QWidget*>("LatestBlock")->isHidden());
  // No release record: the two actions that need one wait; the combined one checks first.
  EXPECT_FALSE(button(sheet, "Release Notes")->isEnabled());
  EXPECT_FALSE(button(sheet, "Install/Update Server")->isEnabled());
  EXPECT_TRUE(button(sheet, "Update App & Server")->isEnabled());

  // The check starts inside show(), so the state is already checking on return.
  sheet.show();
  EXPECT_EQ(m.state().kind, Kind::checking);
  ASSERT_TRUE(runUntil([&] { return m.state().kind == Kind::available; }));
  EXPECT_EQ(feedRequests(), 1);
  EXPECT_EQ(labelText(sheet, "UpdateStatusText"), "MarlixSQL 1.4.1 build 43 is available");
  EXPECT_EQ(sheet.statusColor(), Theme::marlixCyan());
  EXPECT_EQ(sheet.findChild<QLabel*>("UpdateStatusIcon")->accessibleName(),
            "arrow.down.circle.fill");
  EXPECT_FALSE(sheet.findChild<QWidget*>("LatestBlock")->isHidden());
  EXPECT_EQ(labelText(sheet, "LatestApp"), "App 1.4.1 build 43");
  EXPECT_EQ(labelText(sheet, "LatestServer"), "Server 2.0.0 build 7");
  EXPECT_EQ(labelText(sheet, "LatestMinimum"), "Minimum OS 13.0");
  EXPECT_TRUE(button(sheet, "Release Notes")->isEnabled());
  EXPECT_TRUE(button(sheet, "Install/Update Server")->isEnabled());

  // Opened again after a check: the last result stands, nothing is asked.
  sheet.hide();
  sheet.show();
  // Gives any request time to be sent before the count is read.
  testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(feedRequests(), 1);
  UpdateSheet another(&m);
  another.show();
  testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(feedRequests(), 1);

  button(sheet, "Release Notes")->click();
  ASSERT_EQ(opener_.opened.size(), 1);
  EXPECT_EQ(opener_.opened[0], QUrl("https://example.com/notes"));
  // This button goes to the updater, not to the feed.
  button(sheet, "Check for App Update")->click();
  EXPECT_EQ(updater_->checks, 1);
  // The refresh control is the sheet's only IconButton.
  sheet.findChild<IconButton*>()->click();
  EXPECT_EQ(m.state().kind, Kind::checking);
  ASSERT_TRUE(runUntil([&] { return m.state().kind != Kind::checking; }));
  EXPECT_EQ(feedRequests(), 2);
}

// A stalled feed keeps the check in flight. The spinner replaces the status icon, every listed
// action and the refresh button are disabled, and even a direct showUpdateAccount call is ignored
// while busy.
TEST_F(UpdateSheetsTest, AHeldCheckLeavesOnlyCloseEnabled) {
  peer_.setStall(kFeedPath, 2);
  UpdateManager& m = manager();
  UpdateSheet sheet(&m);
  sheet.show();
  ASSERT_EQ(m.state().kind, Kind::checking);
  EXPECT_TRUE(sheet.isBusy());
  EXPECT_TRUE(sheet.findChild<Spinner*>()->isVisible());
  EXPECT_FALSE(sheet.findChild<QLabel*>("UpdateStatusIcon")->isVisible());
  EXPECT_EQ(labelText(sheet, "UpdateStatusText"), "Checking for updates...");
  for (const QString& text : kBusyDisabled)
    EXPECT_FALSE(button(sheet, text)->isEnabled()) << text.toStdString();
  EXPECT_FALSE(sheet.findChild<IconButton*>()->isEnabled());
  EXPECT_TRUE(button(sheet, "Close")->isEnabled());
  sheet.showUpdateAccount();  // what the disabled button would do
  EXPECT_FALSE(sheet.showingUpdateAccount());

  ASSERT_TRUE(runUntil([&] { return !sheet.isBusy(); }));
  EXPECT_FALSE(sheet.findChild<Spinner*>()->isVisible());
  for (const QString& text : kBusyDisabled)
    EXPECT_TRUE(button(sheet, text)->isEnabled()) << text.toStdString();
  button(sheet, "Close")->click();
  EXPECT_FALSE(sheet.isVisible());
}

// With a stamp present, the installed server line reads it before any check. A 401 then fails the
// check: the message ends with the feed URL, the status turns red and the latest block stays
// hidden.
TEST_F(UpdateSheetsTest, FailedCheckAndPlainRecordAndInstalledServer) {
  writeStamp(R"({"version": "1.3.0", "build": 5})");
  peer_.setStatus(kFeedPath, 401);
  UpdateManager& m = manager();
  UpdateSheet sheet(&m);
  EXPECT_EQ(labelText(sheet, "InstalledServer"), "Server 1.3.0 build 5");
  sheet.show();
  ASSERT_TRUE(runUntil([&] { return m.state().kind == Kind::failed; }));
  EXPECT_EQ(labelText(sheet, "UpdateStatusText"),
            "Update check failed: The update feed request returned HTTP 401: " +
                peer_.url(kFeedPath).toString());
  EXPECT_EQ(sheet.statusColor(), Theme::marlixRed());
  EXPECT_EQ(sheet.findChild<QLabel*>("UpdateStatusIcon")->accessibleName(), "xmark.octagon.fill");
  EXPECT_TRUE(sheet.findChild<QWidget*>("LatestBlock")->isHidden());

  // Without "app" and "server" the record's own version and build stand on both lines.
  QFile::remove(peer_.root() + kFeedPath + ".status");
  // With the status override gone, the record without artifacts is served.
  peer_.serve(kFeedPath, record(false));
  bool done = false;
  // Checks directly through the manager; the callback marks completion.
  m.checkForUpdates([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(m.state().kind, Kind::available);  // server build 42 beats the installed 5
  EXPECT_EQ(labelText(sheet, "LatestApp"), "App 1.4.0 build 42");
  EXPECT_EQ(labelText(sheet, "LatestServer"), "Server 1.4.0 build 42");
}

// With an empty keychain, the fields are empty and Clear is disabled. A stored account loads with
// its password untrimmed and masked. Save needs a non-blank user name and a non-empty password,
// and a password of only a space is allowed.
TEST_F(UpdateSheetsTest, AccountSheetLoadsTheStoredAccountAndFollowsItsInputs) {
  UpdateManager& m = manager();
  {
    UpdateAccountSheet empty(&m);
    empty.show();
    EXPECT_EQ(empty.username(), "");
    EXPECT_EQ(empty.password(), "");
    EXPECT_FALSE(button(empty, "Clear")->isEnabled());
    EXPECT_EQ(labelText(empty, "SheetSubtitle"), "No update account configured");
  }
  ASSERT_TRUE(
      KeychainStore::saveSecret(QStringLiteral("ana"), UpdateCredentials::kUsernameAccount));
  ASSERT_TRUE(
      KeychainStore::saveSecret(QStringLiteral(" pw "), UpdateCredentials::kPasswordAccount));
  // The manager was built before these keychain entries existed, so its cached user name is set to
  // match.
  m.setUpdateUsername(QStringLiteral("ana"));
  UpdateAccountSheet sheet(&m);
  sheet.show();
  EXPECT_EQ(sheet.username(), "ana");
  EXPECT_EQ(sheet.password(), " pw ");
  EXPECT_EQ(sheet.passwordField()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(button(sheet, "Clear")->isEnabled());
  EXPECT_EQ(labelText(sheet, "SheetSubtitle"), "Signed in as ana");

  const struct {
    const char* user;
    const char* password;
    bool submit;
  } inputs[] = {{"ana", "pw", true}, {" \t", "pw", false}, {"ana", "", false}, {"ana", " ", true}};
  for (const auto& in : inputs) {
    sheet.usernameField()->setText(QString::fromUtf8(in.user));
    sheet.passwordField()->setText(QString::fromUtf8(in.password));
    EXPECT_EQ(sheet.canSubmit(), in.submit) << in.user << "/" << in.password;
    EXPECT_EQ(button(sheet, "Save")->isEnabled(), in.submit);
    EXPECT_EQ(button(sheet, "Save & Check")->isEnabled(), in.submit);
  }

  // Save trims the user name, keeps the password as typed, asks nobody.
  sheet.usernameField()->setText(QStringLiteral("  bea \n"));
  sheet.passwordField()->setText(QStringLiteral(" s3cret "));
  // Save trims the user name, keeps the password as typed and sends no feed request.
  button(sheet, "Save")->click();
  EXPECT_EQ(sheet.message(), "Saved update account.");
  EXPECT_EQ(KeychainStore::loadSecret(UpdateCredentials::kUsernameAccount), "bea");
  EXPECT_EQ(KeychainStore::loadSecret(UpdateCredentials::kPasswordAccount), " s3cret ");
  EXPECT_EQ(m.updateUsername(), "bea");
  EXPECT_EQ(labelText(sheet, "SheetSubtitle"), "Signed in as bea");
  EXPECT_EQ(feedRequests(), 0);

  // Clear removes both entries, empties the cached name and the fields, and reports in green.
  button(sheet, "Clear")->click();
  EXPECT_EQ(sheet.message(), "Saved. Update account removed.");
  EXPECT_EQ(sheet.findChild<QLabel*>("AccountMessage")->palette().color(QPalette::WindowText),
            QColor(48, 209, 88));
  EXPECT_EQ(store_->inner.itemCount(), 0);
  EXPECT_EQ(m.updateUsername(), "");
  EXPECT_EQ(sheet.username(), "");
  EXPECT_EQ(sheet.password(), "");
  EXPECT_EQ(labelText(sheet, "SheetSubtitle"), "No update account configured");
  EXPECT_FALSE(button(sheet, "Clear")->isEnabled());
}

// The cases show the order of steps: the user name is handled before the password, both for save
// and clear. A refused step stops the ones after it, but the earlier step stays done. The cached
// user name changes only when both steps succeed, and the fields keep their text.
TEST_F(UpdateSheetsTest, AFailingKeychainStepStopsTheRestAndKeepsTheEarlierOnes) {
  const QString user = UpdateCredentials::kUsernameAccount;
  const QString pass = UpdateCredentials::kPasswordAccount;
  const QString refused = QStringLiteral("Keychain operation failed with status -25308");
  struct Case {
    const char* name;
    bool clear;
    QString refuse;
    QString storedUser;      // after the operation
    QString storedPassword;  // after the operation
    QString cachedUser;
  };
  const Case cases[] = {
      {"save, user name refused", false, user, "old", "oldpw", "old"},
      {"save, password refused", false, pass, "new", "oldpw", "old"},
      {"clear, user name refused", true, user, "old", "oldpw", "old"},
      {"clear, password refused", true, pass, "", "oldpw", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusals are cleared before reseeding, so the seeding writes succeed.
    store_->refuseWrite.clear();
    store_->refuseDelete.clear();
    ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("old"), user));
    ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("oldpw"), pass));
    // A fresh manager per case reads the seeded "old" user name.
    UpdateManager& m = manager();
    ASSERT_EQ(m.updateUsername(), "old");
    UpdateAccountSheet sheet(&m);
    sheet.show();
    (c.clear ? store_->refuseDelete : store_->refuseWrite) = c.refuse;
    sheet.usernameField()->setText(QStringLiteral("new"));
    sheet.passwordField()->setText(QStringLiteral("newpw"));
    c.clear ? sheet.clear() : sheet.save();
    EXPECT_EQ(sheet.message(), refused);
    EXPECT_EQ(sheet.findChild<QLabel*>("AccountMessage")->palette().color(QPalette::WindowText),
              Theme::marlixRed());
    EXPECT_EQ(KeychainStore::loadSecret(user), c.storedUser);
    EXPECT_EQ(KeychainStore::loadSecret(pass), c.storedPassword);
    EXPECT_EQ(m.updateUsername(), c.cachedUser);
    EXPECT_EQ(sheet.username(), "new");  // the fields keep their text
    EXPECT_EQ(sheet.password(), "newpw");
  }
}

// Save & Check first tries the typed account against the feed, saving nothing and leaving the
// manager's state alone. Only an accepted request stores the credentials and then runs one regular
// check.
TEST_F(UpdateSheetsTest, SaveAndCheckStoresOnlyAnAcceptedAccountThenChecksOnce) {
  peer_.requireAuth(kFeedPath, QStringLiteral("ana"), QStringLiteral("right pw"));
  UpdateManager& m = manager();
  UpdateSheet updates(&m);
  updates.show();
  // The feed requires authentication and no account is stored yet, so the first check fails.
  ASSERT_TRUE(runUntil([&] { return m.state().kind == Kind::failed; }));  // no account yet: 401
  auto* accountButton = button(updates, "Update Account");
  EXPECT_EQ(accountButton->toolTip(), "No update account configured");
  updates.showUpdateAccount();
  ASSERT_TRUE(updates.showingUpdateAccount());
  UpdateAccountSheet& sheet = *updates.accountSheet();
  const int before = feedRequests();

  // The padded name is trimmed before use: the last request's basic-auth user is "ana".
  sheet.usernameField()->setText(QStringLiteral(" ana "));
  sheet.passwordField()->setText(QStringLiteral("wrong"));
  bool done = false;
  sheet.saveAndCheck([&] { done = true; });
  // While the test request runs, the fields and the Save button are disabled.
  EXPECT_TRUE(sheet.isTesting());
  EXPECT_FALSE(sheet.usernameField()->isEnabled());
  EXPECT_FALSE(button(sheet, "Save")->isEnabled());
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_FALSE(sheet.isTesting());
  EXPECT_EQ(sheet.message(),
            "The update feed request returned HTTP 401: " + peer_.url(kFeedPath).toString());
  EXPECT_EQ(store_->inner.itemCount(), 0);
  EXPECT_EQ(feedRequests(), before + 1);
  EXPECT_EQ(m.state().kind, Kind::failed);  // the test changes no state

  sheet.passwordField()->setText(QStringLiteral("right pw"));
  done = false;
  sheet.saveAndCheck([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(sheet.message(), "Saved update account.");
  EXPECT_EQ(KeychainStore::loadSecret(UpdateCredentials::kUsernameAccount), "ana");
  EXPECT_EQ(KeychainStore::loadSecret(UpdateCredentials::kPasswordAccount), "right pw");
  EXPECT_EQ(feedRequests(), before + 3);  // the test, then exactly one check
  EXPECT_EQ(m.state().kind, Kind::available);
  EXPECT_EQ(labelText(sheet, "SheetSubtitle"), "Signed in as ana");
  // The update sheet's account button follows the stored account too.
  EXPECT_EQ(accountButton->toolTip(), "Signed in as ana");
  const auto last = peer_.requestsFor(kFeedPath).last();
  ASSERT_TRUE(last.basic);
  EXPECT_EQ(last.basic->first, "ana");

  // Close on the embedded account sheet returns to the update sheet.
  button(sheet, "Close")->click();
  EXPECT_FALSE(updates.showingUpdateAccount());
}

}  // namespace
}  // namespace marlix::app
