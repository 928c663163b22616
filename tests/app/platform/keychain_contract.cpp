/*
 * Runs one contract suite against each parameterised secret store. SetUp skips when the parameter
 * reports a non-empty unavailability reason; otherwise it builds the store in a fresh temporary
 * folder and installs it as KeychainStore's backend, and TearDown uninstalls it. Tests drive
 * KeychainStore's save, load and delete, then check the raw store directly through its copy, add,
 * update and remove status codes.
 */
#include "tests/app/platform/keychain_contract.h"

#include "app/platform/keychain_store.h"

namespace marlix::app::testing {

void KeychainContractTest::SetUp() {
  // A parameter with no unavailable check always runs, and an empty reason also runs.
  if (GetParam().unavailable) {
    const QString reason = GetParam().unavailable();
    if (!reason.isEmpty()) GTEST_SKIP() << GetParam().name << " store: " << reason.toStdString();
  }
  ASSERT_TRUE(dir_.isValid());
  store_ = GetParam().make(dir_.filePath(QStringLiteral("secrets")));
  ASSERT_NE(store_, nullptr);
  KeychainStore::setStore(store_);
}

// Clearing the backend keeps later tests from reaching this test's store.
void KeychainContractTest::TearDown() { KeychainStore::setStore(nullptr); }

TEST_P(KeychainContractTest, SavesReplacesAndLoadsPerAccount) {
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("a")), QString());
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("first"), QStringLiteral("a")).ok());
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("other"), QStringLiteral("b")).ok());
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("second"), QStringLiteral("a")).ok());
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("a")), QStringLiteral("second"));
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("b")), QStringLiteral("other"));
  // Exactly one item per account: deleting once leaves nothing behind.
  ASSERT_TRUE(KeychainStore::deleteSecret(QStringLiteral("a")).ok());
  QByteArray data;
  EXPECT_EQ(store_->copy(QStringLiteral("a"), &data), SecretStore::kItemNotFound);
}

TEST_P(KeychainContractTest, TextSurvivesByteForByte) {
  // Non-ASCII, a character outside the BMP, a leading byte-order mark,
  // blanks and a line break: all of it is the secret.
  const QString secret = QStringLiteral("\uFEFF p\u00e4ss w\u00f6rd \U0001F511\n");
  ASSERT_TRUE(KeychainStore::saveSecret(secret, QStringLiteral("u")).ok());
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("u")), secret);
}

TEST_P(KeychainContractTest, EmptySaveDeletesAndDeletingNothingSucceeds) {
  ASSERT_TRUE(KeychainStore::saveSecret(QStringLiteral("x"), QStringLiteral("acct")).ok());
  // Saving empty text removes the item. Deleting it again, or blanking an account that never
  // existed, still succeeds.
  ASSERT_TRUE(KeychainStore::saveSecret(QString(), QStringLiteral("acct")).ok());
  EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("acct")), QString());
  QByteArray data;
  EXPECT_EQ(store_->copy(QStringLiteral("acct"), &data), SecretStore::kItemNotFound);
  EXPECT_TRUE(KeychainStore::deleteSecret(QStringLiteral("acct")).ok());
  EXPECT_TRUE(KeychainStore::saveSecret(QString(), QStringLiteral("never-saved")).ok());
}

TEST_P(KeychainContractTest, BytesThatAreNotUtf8LoadAsEmpty) {
  for (const QByteArray& bytes :
       {QByteArray("\xff\xfe"), QByteArray("ok\xc3"), QByteArray("\xed\xa0\x80")}) {
    // The account is reused across iterations and add reports a duplicate for an existing item, so
    // the item is removed first.
    store_->remove(QStringLiteral("raw"));
    ASSERT_EQ(store_->add(QStringLiteral("raw"), bytes), SecretStore::kSuccess);
    // Stored bytes that do not decode as UTF-8 load as empty text rather than a partly decoded
    // string.
    EXPECT_EQ(KeychainStore::loadSecret(QStringLiteral("raw")), QString())
        << bytes.toHex().constData();
  }
}

// add never overwrites, and update or remove on a missing account reports item-not-found.
TEST_P(KeychainContractTest, AddOfAnExistingItemIsADuplicate) {
  ASSERT_EQ(store_->add(QStringLiteral("d"), "1"), SecretStore::kSuccess);
  EXPECT_EQ(store_->add(QStringLiteral("d"), "2"), SecretStore::kDuplicateItem);
  EXPECT_EQ(store_->update(QStringLiteral("missing"), "2"), SecretStore::kItemNotFound);
  EXPECT_EQ(store_->remove(QStringLiteral("missing")), SecretStore::kItemNotFound);
}

}  // namespace marlix::app::testing
