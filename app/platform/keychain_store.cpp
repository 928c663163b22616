/*
 * Routes the application's secrets through one process-wide SecretStore, created on first use
 * under a mutex, and turns that store's status codes into Results. The calls without a store
 * argument fetch the shared store and forward to the overloads that take one, so both paths keep
 * the same rules. Saving empty text deletes the item. A save tries update before add. Deleting a
 * missing item succeeds. A load gives empty text on any failure.
 */
#include "app/platform/keychain_store.h"

#include "app/core/uuid_text.h"
#include "app/platform/file_secret_store.h"
#include "app/platform/paths.h"
#include "app/platform/qt_keychain_secret_store.h"

#include <QStringDecoder>

#include <mutex>

namespace marlix::app {

namespace {

// Function-local statics are built on their first call, so the mutex and the slot exist before any
// use, whatever order static initialisation takes across files.
std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<SecretStore>& storeSlot() {
  static std::shared_ptr<SecretStore> s;
  return s;
}

}  // namespace

std::shared_ptr<SecretStore> makeDefaultSecretStore() {
  // Probes the session bus each time it is called; store() calls it only while the slot is empty.
  if (QtKeychainSecretStore::secretServiceAnswers())
    return std::make_shared<QtKeychainSecretStore>(KeychainStore::kService);
  return std::make_shared<FileSecretStore>(Paths::secretsFolder());
}

QString KeychainStore::KeychainError::errorDescription() const {
  if (!reason.isEmpty()) return QStringLiteral("Keychain operation failed: ") + reason;
  return QStringLiteral("Keychain operation failed with status %1").arg(status);
}

std::shared_ptr<SecretStore> KeychainStore::store() {
  std::lock_guard lock(storeMutex());
  // Checking and filling the slot under the lock means two threads asking first both get the same
  // store. A copy of the shared pointer is returned, so a caller keeps its store alive even if
  // setStore replaces the slot meanwhile.
  if (!storeSlot()) storeSlot() = makeDefaultSecretStore();
  return storeSlot();
}

void KeychainStore::setStore(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(storeMutex());
  storeSlot() = std::move(store);
}

Result<void, KeychainStore::KeychainError> KeychainStore::saveSecret(const QString& value,
                                                                     const QString& account) {
  return saveSecret(*store(), value, account);
}

QString KeychainStore::loadSecret(const QString& account) { return loadSecret(*store(), account); }

Result<void, KeychainStore::KeychainError> KeychainStore::deleteSecret(const QString& account) {
  return deleteSecret(*store(), account);
}

Result<void, KeychainStore::KeychainError> KeychainStore::saveSecret(SecretStore& backing,
                                                                     const QString& value,
                                                                     const QString& account) {
  // Example: saving "" for an account that holds an item removes it, and saving "" where nothing
  // is stored still succeeds through deleteSecret.
  if (value.isEmpty()) return deleteSecret(backing, account);
  const QByteArray data = value.toUtf8();
  int32_t status = backing.update(account, data);
  // Only a missing item turns into an add; any other refusal stands.
  if (status == SecretStore::kItemNotFound) status = backing.add(account, data);
  if (status != SecretStore::kSuccess) return err(KeychainError{status, backing.describe(status)});
  return {};
}

QString KeychainStore::loadSecret(SecretStore& backing, const QString& account) {
  QByteArray data;
  if (backing.copy(account, &data) != SecretStore::kSuccess) return QString();
  // ConvertInitialBom keeps a leading byte-order mark as a character instead of dropping it, so
  // text that began with one when saved through toUtf8 comes back unchanged.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(data);
  if (decoder.hasError()) return QString();
  return text;
}

Result<void, KeychainStore::KeychainError> KeychainStore::deleteSecret(SecretStore& backing,
                                                                       const QString& account) {
  const int32_t status = backing.remove(account);
  if (status == SecretStore::kSuccess || status == SecretStore::kItemNotFound) return {};
  return err(KeychainError{status, backing.describe(status)});
}

QString KeychainStore::profileAccount(const QUuid& id) { return uuidText(id); }

QString KeychainStore::profileAdminAccount(const QUuid& id) {
  return profileAccount(id) + QStringLiteral("-admin");
}

}  // namespace marlix::app
