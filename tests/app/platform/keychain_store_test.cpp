// The keychain store's contract over the file and memory stores, the file
// store's modes, refusals and concurrent savers, and the fake's injected
// failures.
#include "app/platform/keychain_store.h"
#include "app/platform/file_secret_store.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "tests/app/harness/write_fault.h"
#include "tests/app/platform/keychain_contract.h"
#include "tests/common/file_size_limit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace marlix::app {
namespace {

using testing::KeychainContractTest;
using testing::StoreKind;

// Runs each contract test twice: once with a file store rooted in the test's fresh folder, and
// once with an in-memory store that ignores the folder. The empty third member means neither kind
// is ever skipped. The name lambda turns each kind's name into the test-name suffix, so results
// read as Stores/KeychainContractTest.X/file and Stores/KeychainContractTest.X/memory.
INSTANTIATE_TEST_SUITE_P(
    Stores, KeychainContractTest,
    ::testing::Values(
        StoreKind{"file",
                  [](const QString& folder) { return std::make_shared<FileSecretStore>(folder); },
                  {}},
        StoreKind{
            "memory", [](const QString&) { return std::make_shared<MemorySecretStore>(); }, {}}),
    [](const ::testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

TEST(KeychainStoreTest, ProfileAccountsAreUpperCaseUuidText) {
  const QUuid id = QUuid::fromString(QStringLiteral("{5f0c2b1e-8a4d-4c3b-9e2f-a1b2c3d4e5f6}"));
  // The UUID is given in lower case with braces, but the account text is expected in upper case
  // without braces. The admin account is that same text with "-admin" appended.
  EXPECT_EQ(KeychainStore::profileAccount(id),
            QStringLiteral("5F0C2B1E-8A4D-4C3B-9E2F-A1B2C3D4E5F6"));
  EXPECT_EQ(KeychainStore::profileAdminAccount(id),
            QStringLiteral("5F0C2B1E-8A4D-4C3B-9E2F-A1B2C3D4E5F6-admin"));
  EXPECT_EQ(KeychainStore::kService, QStringLiteral("com.marlixsql.connections"));
}

// Installs the memory store as the store behind KeychainStore's static calls. TearDown clears it
// so a later test cannot reach a fake, or a failure, left over from this one.
class FakeFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { KeychainStore::setStore(fake_); }
  void TearDown() override { KeychainStore::setStore(nullptr); }
  std::shared_ptr<MemorySecretStore> fake_ = std::make_shared<MemorySecretStore>();
};

TEST_F(FakeFailureTest, RefusedUpdateIsReportedAndNeverFallsBackToAdd) {
  // setRaw seeds "a" directly in the fake, so the save below is an overwrite of an existing item
  // and goes through update.
  fake_->setRaw(QStringLiteral("a"), "old");
  fake_->failWith(MemorySecretStore::Operation::update, -25308);
  // The refused update must come back with its status unchanged and a description built from that
  // number. The load after clearing the failure shows the old value was not touched.
  auto saved = KeychainStore::saveSecret(QStringLiteral("new"), QStringLiteral("a"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().status, -25308);
  EXPECT_EQ(saved.error().errorDescription(),
            QStringLiteral("Keychain operation failed with status -25308"));
  fake_->clearFailure(MemorySecretStore::Operation::update);
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("a")), QStringLiteral("old"));
  // Also for an absent item: only "not found" leads to an add.
  fake_->failWith(MemorySecretStore::Operation::update, 5);
  // The update refusal here is not "not found", so the save must fail rather than add "b". The
  // item count staying at 1 (only "a") is the proof that no add ran.
  EXPECT_FALSE(KeychainStore::saveSecret(QStringLiteral("v"), QStringLiteral("b")).ok());
  EXPECT_EQ(fake_->itemCount(), 1);
}

TEST_F(FakeFailureTest, RefusedAddAndDeleteCarryTheirCodesAndLoadNeverFails) {
  fake_->failWith(MemorySecretStore::Operation::add, -34);
  // "a" does not exist, so the save reaches add, and add's code must appear in the description.
  auto saved = KeychainStore::saveSecret(QStringLiteral("v"), QStringLiteral("a"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().errorDescription(),
            QStringLiteral("Keychain operation failed with status -34"));

  fake_->setRaw(QStringLiteral("b"), "kept");
  fake_->failWith(MemorySecretStore::Operation::remove, 13);
  // The remove refusal's code must reach the caller as the status, and "kept" stays stored.
  auto removed = KeychainStore::deleteSecret(QStringLiteral("b"));
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().status, 13);
  // An empty save is a delete and fails as one.
  EXPECT_FALSE(KeychainStore::saveSecret(QString(), QStringLiteral("b")).ok());

  fake_->failWith(MemorySecretStore::Operation::copy, 25);
  // A refused copy gives an empty string rather than an error. Loading "kept" again once the
  // failure is cleared shows the empty result came from the refusal, not from a lost item.
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("b")), QString());
  fake_->clearFailure(MemorySecretStore::Operation::copy);
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("b")), QStringLiteral("kept"));
}

class FileSecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // folder_ lies two levels below the temporary directory and is not created here, so the first
    // save has to make it.
    folder_ = dir_.filePath(QStringLiteral("data/MarlixSQL"));
    KeychainStore::setStore(std::make_shared<FileSecretStore>(folder_));
  }
  void TearDown() override { KeychainStore::setStore(nullptr); }

  // Keeps only the permission bits (07777 drops the file-type bits). It returns 0 when stat fails,
  // so a missing path never matches an expected mode such as 0600.
  static mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  QTemporaryDir dir_;
  QString folder_;
};

TEST_F(FileSecretStoreTest, FolderIsPrivateAndFileOwnerOnly) {
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("s3cret"), QStringLiteral("acct")).ok());
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(folder_ + QStringLiteral("/secrets.json")), 0600u);
  // A folder made loose by hand is tightened, and a rewrite keeps the file 0600.
  ASSERT_EQ(::chmod(QFile::encodeName(folder_).constData(), 0755), 0);
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("again"), QStringLiteral("acct")).ok());
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(folder_ + QStringLiteral("/secrets.json")), 0600u);
}

// A secrets file found open to others, on a read or a write, is made 0600
// with a line on standard error, as the server does with its files.
TEST_F(FileSecretStoreTest, ASecretsFileOpenToOthersIsTightenedAndSaidSo) {
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("s3cret"), QStringLiteral("acct")).ok());
  const QString path = folder_ + QStringLiteral("/secrets.json");
  // The same check runs twice: once where the loose mode is found during a load, and once during a
  // save of another account. Each pass resets the file to 0644 first, because the previous pass
  // left it at 0600.
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "on a read" : "on a write");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ::testing::internal::CaptureStderr();
    if (reading) {
      EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("acct")), QStringLiteral("s3cret"));
    } else {
      ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("other"), QStringLiteral("b")).ok());
    }
    // Only the triggering call sits inside the capture, so the message found belongs to it. The
    // expected text gives the old mode in octal.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_NE(said.find("secrets.json could be read or written by other users (mode 0644); its "
                        "mode is now 0600"),
              std::string::npos)
        << said;
    // Already private: nothing more is said.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("acct")), QStringLiteral("s3cret"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// A full disk is told in words, never as a bare status number.
TEST_F(FileSecretStoreTest, AFullDiskIsToldInWords) {
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("kept"), QStringLiteral("a")).ok());
  // The failing save happens while `full` is alive. The error must carry ENOSPC both as its status
  // and as words. Loading "a" afterwards shows the failed write left the earlier secret readable.
  testing::WriteFault full(folder_, ENOSPC);
  auto saved = KeychainStore::saveSecret(QStringLiteral("new"), QStringLiteral("b"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().status, ENOSPC);
  EXPECT_EQ(saved.error().words(), QStringLiteral("the disk is full"));
  EXPECT_EQ(saved.error().errorDescription(),
            QStringLiteral("Keychain operation failed: the disk is full"));
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("a")), QStringLiteral("kept"));
}

TEST_F(FileSecretStoreTest, AFileWhereTheFolderGoesRefusesWithItsCode) {
  // Only the parent "data" is made, and a plain file is put where the MarlixSQL folder would go,
  // so creating the folder fails with ENOTDIR. Unlike ENOSPC, this code has no words of its own,
  // and the description falls back to the system's text from qt_error_string. Delete fails the
  // same way, and load gives an empty string.
  ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("data"))));
  QFile blocker(folder_);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  auto saved = KeychainStore::saveSecret(QStringLiteral("v"), QStringLiteral("acct"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().status, ENOTDIR);
  EXPECT_EQ(saved.error().errorDescription(),
            QStringLiteral("Keychain operation failed: ") + qt_error_string(ENOTDIR));
  EXPECT_FALSE(KeychainStore::deleteSecret(QStringLiteral("acct")).ok());
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("acct")), QString());
}

// A damaged secrets file gives up only what cannot be read: its readable
// secrets are served, keepDamage() names the file and keeps it beside as
// secrets.json.damaged, and the next save writes them back with the new one
// (over a copy that stays as it was).
TEST_F(FileSecretStoreTest, ADamagedFileKeepsItsReadableSecretsAndACopy) {
  const QByteArray whole =
      "{\n    \"a\": \"YQ==\",\n    \"b\": \"Yg==\",\n    \"c\": \"Yw==\"\n}\n";
  // cut ends two characters into the third secret's value, so its JSON string is never closed. The
  // expected message gives the byte as cut.size(), the end of the input.
  const QByteArray cut = whole.left(whole.indexOf("Yw==") + 2);
  struct Case {
    const char* name;
    QByteArray bytes;
    // Each readable account is expected to load with its own name as its secret. Accounts not
    // listed must load as empty.
    QStringList readable;  // of a, b, c
    QString told;
  };
  const Case cases[] = {
      {"cut inside the third secret",
       cut,
       {"a", "b"},
       QStringLiteral("the file is not valid JSON: unterminated string at byte %1; the 2 secrets "
                      "before it are kept")
           .arg(cut.size())},
      {"cut inside the second name",
       "{\"a\": \"YQ==\", \"b",
       {"a"},
       "the 1 secret before it is kept"},
      {"a secret that is not base64",
       "{\"a\": \"YQ==\", \"b\": \"*\", \"c\": 3}",
       {"a"},
       "the secret of \u201cb\u201d is not base64 text; the secret of \u201cc\u201d is not base64 "
       "text"},
      {"a list", "[\"YQ==\"]", {}, "the file does not hold an object of secrets"},
      {"not JSON", "\x01secrets", {}, "no secret before it could be read"},
  };
  const QString path = folder_ + QStringLiteral("/secrets.json");
  const QString copy = path + QStringLiteral(".damaged");
  SecretStore& store = *KeychainStore::store();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Removing the folder also removes the previous case's .damaged copy, so the copy checked
    // below belongs to this case. The save of "x" then recreates the folder and file before the
    // case's bytes overwrite it.
    ASSERT_TRUE(QDir(folder_).removeRecursively());
    ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("x"), QStringLiteral("x")).ok());
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(k.bytes);
    }
    // The loads come before keepDamage, so reading a damaged file must already serve the readable
    // secrets without keeping a copy first.
    for (const char* account : {"a", "b", "c"})
      EXPECT_EQ(KeychainStore::loadSecret(QLatin1String(account)),
                k.readable.contains(QLatin1String(account)) ? QLatin1String(account) : QString())
          << account;

    // The message must hold the case's own text inside the parentheses, between the fixed opening
    // and the fixed ending.
    const QString told = store.keepDamage();
    EXPECT_TRUE(told.startsWith(QStringLiteral("secrets.json could not be read whole (")) &&
                told.contains(k.told + QStringLiteral(")")))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral("; it is kept as secrets.json.damaged")))
        << told.toStdString();
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), k.bytes);
    kept.close();
    // The copy must be byte-identical to the damaged file and owner-only, like the secrets file
    // itself.
    EXPECT_EQ(modeOf(copy), 0600u);

    // A new secret is saved with the readable ones; the copy stays, alone.
    ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("d"), QStringLiteral("d")).ok());
    for (const QString& account : k.readable + QStringList{"d"})
      EXPECT_EQ(KeychainStore::loadSecret(account), account);
    // Once the new file has been written, nothing is damaged, so keepDamage has nothing to report.
    // No ".1" copy may exist, showing the rewrite did not set the damaged file aside a second
    // time.
    EXPECT_EQ(store.keepDamage(), QString());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), k.bytes);
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral(".1")));
  }
}

// When no copy of the damage can be kept, nothing replaces the file.
TEST_F(FileSecretStoreTest, ADamagedFileThatCannotBeKeptAsideIsNotReplaced) {
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("v"), QStringLiteral("acct")).ok());
  const QString path = folder_ + QStringLiteral("/secrets.json");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("{\"acct\": \"dg==\", \"cut");
  file.close();
  // A folder in every place a copy could go.
  for (int n = 0; n < 100; ++n)
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".damaged") +
                              (n == 0 ? QString() : QStringLiteral(".%1").arg(n))));

  // The save must fail with EBADMSG. The file must keep its damaged bytes, and its readable "acct"
  // must still load.
  auto saved = KeychainStore::saveSecret(QStringLiteral("w"), QStringLiteral("other"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().status, EBADMSG);
  EXPECT_EQ(saved.error().words(),
            QStringLiteral("the secrets file is damaged and no copy of it could be kept"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("{\"acct\": \"dg==\", \"cut"));
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("acct")), QStringLiteral("v"));
}

TEST_F(FileSecretStoreTest, AWriteThatFailsHalfwayKeepsEverySecret) {
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("kept"), QStringLiteral("a")).ok());
  {
    // While `limit` is alive, the 2048-character secret makes the new file too large, and the save
    // is expected to fail with EFBIG. After the scope ends, "a" still loads, "b" is absent, and
    // secrets.json is the only file left in the folder, so the half-done write left nothing
    // behind.
    test_util::FileSizeLimit limit(512);
    auto saved = KeychainStore::saveSecret(QString(2048, QLatin1Char('s')), QStringLiteral("b"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().status, EFBIG);
  }
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("a")), QStringLiteral("kept"));
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("b")), QString());
  EXPECT_EQ(QDir(folder_).entryList(QDir::Files), QStringList{QStringLiteral("secrets.json")});
}

TEST_F(FileSecretStoreTest, TwoProcessesSavingAtOnceLoseNothing) {
  constexpr int kPerProcess = 40;
  QProcess first, second;
  const QString writer = QStringLiteral(MARLIX_SECRET_WRITER);
  // Both writers save 40 accounts each into the same folder at the same time. Afterwards all 80
  // accounts must load with "secret <account>", so neither process's saves overwrote the other's.
  // Each process may take up to 120 seconds.
  first.start(writer, {folder_, QStringLiteral("one-"), QString::number(kPerProcess)});
  second.start(writer, {folder_, QStringLiteral("two-"), QString::number(kPerProcess)});
  ASSERT_TRUE(first.waitForFinished(120000)) << first.errorString().toStdString();
  ASSERT_TRUE(second.waitForFinished(120000)) << second.errorString().toStdString();
  EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  for (int i = 0; i < kPerProcess; ++i) {
    for (const char* prefix : {"one-", "two-"}) {
      const QString account = QLatin1String(prefix) + QString::number(i);
      EXPECT_EQ(KeychainStore::loadSecret(account), QStringLiteral("secret ") + account)
          << account.toStdString();
    }
  }
}

TEST(DefaultSecretStoreTest, WithoutASessionBusSecretsGoToTheFileStore) {
  // This test needs an environment with no session bus address. Without one, the default store
  // must be a file store whose file is secrets.json in the secrets folder, and that folder must
  // lie outside the app folder.
  ASSERT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
  auto store = makeDefaultSecretStore();
  auto* file = dynamic_cast<FileSecretStore*>(store.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filePath(), Paths::secretsFolder() + QStringLiteral("/secrets.json"));
  EXPECT_FALSE(Paths::secretsFolder().startsWith(Paths::appFolder()));
}

}  // namespace
}  // namespace marlix::app
