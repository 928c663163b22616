// First-run setup's generated proposal and its save: the configuration file
// and the three secret store accounts.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/platform/keychain_store.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/services/local_server_setup.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// Counts up from a seed: every draw differs, every run is the same.
class CountingSource final : public RandomSource {
 public:
  // Each draw adds the same fixed step to the running value with unsigned wraparound; since the
  // value starts at zero, the first draw returns the step itself and a fresh source always yields
  // the same sequence.
  quint64 next64() override { return value_ += 0x9E3779B97F4A7C15ull; }

 private:
  quint64 value_ = 0;
};

class LocalServerSetupTest : public ::testing::Test {
 protected:
  // Home points at a fresh temporary folder, so Paths::appFolder() and the saved configuration
  // file land there; TearDown resets Paths so later tests see the defaults again.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Paths::setHome(dir_.path());
  }
  void TearDown() override { Paths::reset(); }

  QTemporaryDir dir_;
  FakeClock clock_;
  MemorySecretStore secrets_;
};

// Both proposals draw from one shared source, so the second one is built from later draws and its
// credentials must differ from the first's.
TEST_F(LocalServerSetupTest, GeneratedIsTheSheetsProposalWithFreshCredentials) {
  CountingSource random;
  const LocalServerSetup a =
      LocalServerSetup::generated(QStringLiteral("sales"), 1533, clock_, random);
  EXPECT_EQ(a.config.databaseName, QStringLiteral("sales"));
  EXPECT_EQ(a.config.tdsPort, 1533);
  EXPECT_EQ(a.config.host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(a.config.bindHost, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(a.config.tdsUsername, QStringLiteral("sa"));
  EXPECT_EQ(a.config.dataRoot, Paths::appFolder());
  EXPECT_EQ(a.config.serviceMode, LocalServiceMode::userAgent);
  EXPECT_EQ(a.config.configuredAt, clock_.now());
  // The password is 21 characters, and each token is 48; the two tokens are separate draws and so
  // are not equal.
  EXPECT_EQ(a.tdsPassword.size(), 21);
  EXPECT_EQ(a.wireToken.size(), 48);
  EXPECT_EQ(a.adminToken.size(), 48);
  EXPECT_NE(a.wireToken, a.adminToken);
  const LocalServerSetup b =
      LocalServerSetup::generated(QStringLiteral("sales"), 1533, clock_, random);
  EXPECT_NE(a.tdsPassword, b.tdsPassword);
  EXPECT_NE(a.wireToken, b.wireToken);
}

TEST_F(LocalServerSetupTest, SavesTheFileAndTheThreeAccountsAndLoadsThemBack) {
  // Nothing has been saved yet: the in-memory store is empty and the temporary home holds no file,
  // so load must fail.
  EXPECT_FALSE(LocalServerSetup::load(secrets_).ok());
  const LocalServerSetup setup =
      LocalServerSetup::generated(QStringLiteral("default"), 1433, clock_);
  ASSERT_TRUE(setup.save(secrets_).ok());
  // Each secret is stored under its own fixed account name, and each can be read back on its own.
  EXPECT_EQ(KeychainStore::loadSecret(secrets_, QStringLiteral("local-server-wire-token")),
            setup.wireToken);
  EXPECT_EQ(KeychainStore::loadSecret(secrets_, QStringLiteral("local-server-admin-token")),
            setup.adminToken);
  EXPECT_EQ(KeychainStore::loadSecret(secrets_, QStringLiteral("local-server-tds-password")),
            setup.tdsPassword);
  Result<LocalServerSetup> loaded = LocalServerSetup::load(secrets_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().toStdString();
  // The loaded setup compares equal to the saved one, configuration and all three secrets.
  EXPECT_EQ(*loaded, setup);

  // Both update and add fail with status -5, so save has no way left to write an account, and its
  // error text carries that status.
  secrets_.failWith(MemorySecretStore::Operation::update, -5);
  secrets_.failWith(MemorySecretStore::Operation::add, -5);
  Result<void> refused =
      LocalServerSetup::generated(QStringLiteral("default"), 1433, clock_).save(secrets_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), QStringLiteral("Keychain operation failed with status -5"));
}

}  // namespace
}  // namespace marlix::app
