// Storage of secret items, one per account, behind the keychain store. An
// implementation keeps at most one item per account and answers every call
// with a 32-bit status: 0 for success, kItemNotFound when the account has no
// item, else the backend's own code (an errno, or a keychain library's error
// number). Implementations are safe to call from any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace marlix::app {

class SecretStore {
 public:
  static constexpr int32_t kSuccess = 0;
  // The account holds no item. Never shown: the keychain store turns it into
  // an add (update) or a success (delete) or the empty text (load).
  static constexpr int32_t kItemNotFound = -25300;
  // add() for an account that already holds an item.
  static constexpr int32_t kDuplicateItem = -25299;

  virtual ~SecretStore() = default;

  // Replaces the item's bytes; kItemNotFound when there is none.
  virtual int32_t update(const QString& account, const QByteArray& data) = 0;
  // Creates the item; kDuplicateItem when there is one already.
  virtual int32_t add(const QString& account, const QByteArray& data) = 0;
  // Reads the item's bytes into *data.
  virtual int32_t copy(const QString& account, QByteArray* data) = 0;
  // Removes the item; kItemNotFound when there is none.
  virtual int32_t remove(const QString& account) = 0;
  // Plain words for a failing status of this store ("the disk is full"),
  // or the empty text when it has none.
  virtual QString describe(int32_t status) const {
    (void)status;
    return QString();
  }
  // When the store's own file could not be read whole: keeps it beside
  // (as a change would before replacing it) and says so in a line naming
  // the file and the copy. The empty text when nothing is damaged or the
  // store keeps no file.
  virtual QString keepDamage() { return QString(); }
};

// The store the application uses unless told otherwise: the desktop's Secret
// Service through QtKeychain when one answers on the session bus, else the
// file store in Paths::secretsFolder().
std::shared_ptr<SecretStore> makeDefaultSecretStore();

}  // namespace marlix::app
