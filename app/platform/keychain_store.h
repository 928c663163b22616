// The application's secrets: connection passwords and admin tokens, the local
// server's credentials and the update account, each under an account name of
// the service "com.marlixsql.connections". Stateless apart from the
// process-wide backing store, which tests replace. Callable from any thread.
#pragma once

#include "app/core/result.h"
#include "app/platform/secret_store.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace marlix::app {

class KeychainStore {
 public:
  static inline const QString kService = QStringLiteral("com.marlixsql.connections");

  // A refused save or delete, with the backend's status code.
  struct KeychainError {
    int32_t status = 0;
    QString reason;  // the store's words for the status; may be empty
    // "Keychain operation failed: <reason>", or, without words,
    // "Keychain operation failed with status <code>".
    QString errorDescription() const;
    // What a user is told after "could not save ...: ": the reason, else
    // the description.
    QString words() const { return reason.isEmpty() ? errorDescription() : reason; }
  };

  // Stores or replaces the secret; the empty text deletes it instead.
  static Result<void, KeychainError> saveSecret(const QString& value, const QString& account);
  // The secret, or "" when there is none, the store refuses, or the bytes
  // are not UTF-8.
  static QString loadSecret(const QString& account);
  // Removes the secret; removing nothing succeeds.
  static Result<void, KeychainError> deleteSecret(const QString& account);

  // The same three on a store of the caller's instead of the process-wide one.
  static Result<void, KeychainError> saveSecret(SecretStore& store, const QString& value,
                                                const QString& account);
  static QString loadSecret(SecretStore& store, const QString& account);
  static Result<void, KeychainError> deleteSecret(SecretStore& store, const QString& account);

  // The accounts of a profile's password and admin token.
  static QString profileAccount(const QUuid& id);
  static QString profileAdminAccount(const QUuid& id);

  // The backing store: made by makeDefaultSecretStore() on first use unless
  // set. Tests set a MemorySecretStore or a FileSecretStore in a temporary
  // folder; nullptr goes back to the default.
  static std::shared_ptr<SecretStore> store();
  static void setStore(std::shared_ptr<SecretStore> store);
};

}  // namespace marlix::app
