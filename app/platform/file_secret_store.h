// Secrets in one file, "secrets.json" in a folder of its own: a JSON object
// from account to the item's bytes in base64. The folder is kept 0700 and the
// file 0600 (found wider, they are tightened with a line on standard error);
// the secrets lie there in clear. Every change is a
// read-modify-write under a lock file (other processes) and a mutex (other
// threads), written whole to a temporary file and renamed into place, so
// concurrent savers lose nothing and a reader sees the old or the new file.
// A damaged file (cut short, or an entry that is not base64 text) gives up
// only what cannot be read: its readable secrets are served and kept, and
// the file is kept beside as "secrets.json.damaged" before a change
// replaces it. Statuses are the failing call's errno.
#pragma once

#include "app/platform/secret_store.h"

#include <QHash>
#include <QStringList>

#include <chrono>

namespace marlix::app {

class FileSecretStore : public SecretStore {
 public:
  // `lockTimeout` bounds the wait for another process's change.
  explicit FileSecretStore(QString folder,
                           std::chrono::milliseconds lockTimeout = std::chrono::seconds(10));

  int32_t update(const QString& account, const QByteArray& data) override;
  int32_t add(const QString& account, const QByteArray& data) override;
  int32_t copy(const QString& account, QByteArray* data) override;
  int32_t remove(const QString& account) override;
  // The errno's words; a damaged file that could not be kept aside and a
  // lock held too long say so.
  QString describe(int32_t status) const override;
  QString keepDamage() override;

  QString filePath() const;

 private:
  using Items = QHash<QString, QByteArray>;
  enum class Change { update, add, remove };

  int32_t change(Change kind, const QString& account, const QByteArray& data);
  int32_t ensureFolder() const;
  int32_t securePrivately() const;
  // The readable items; `unreadable` (when given) gets a line for what
  // could not be read. Fails only when the file cannot be opened or read.
  int32_t readItems(Items* items, QStringList* unreadable = nullptr) const;
  int32_t writeItems(const Items& items) const;

  const QString folder_;
  const std::chrono::milliseconds lockTimeout_;
};

}  // namespace marlix::app
