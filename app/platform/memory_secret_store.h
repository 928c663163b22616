// An in-memory secret store for tests: the same contract as the real stores,
// plus injectable failures. Thread-safe.
#pragma once

#include "app/platform/secret_store.h"

#include <QHash>

#include <mutex>
#include <optional>

namespace marlix::app {

class MemorySecretStore : public SecretStore {
 public:
  enum class Operation { update, add, copy, remove };

  int32_t update(const QString& account, const QByteArray& data) override;
  int32_t add(const QString& account, const QByteArray& data) override;
  int32_t copy(const QString& account, QByteArray* data) override;
  int32_t remove(const QString& account) override;

  // Every later call of `operation` answers `status` without touching the
  // items, until clearFailure(); status 0 makes the operation report success
  // without effect.
  void failWith(Operation operation, int32_t status);
  void clearFailure(Operation operation);

  // Direct access for tests: the raw bytes, and how many items exist.
  void setRaw(const QString& account, const QByteArray& data);
  int itemCount() const;

 private:
  std::optional<int32_t> failure(Operation operation) const;

  mutable std::mutex mutex_;
  QHash<QString, QByteArray> items_;  // guarded by mutex_
  QHash<int, int32_t> failures_;      // guarded by mutex_
};

}  // namespace marlix::app
