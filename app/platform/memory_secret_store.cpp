/*
 * Keeps items and injected failure codes in two hashes under one mutex. Each operation first looks
 * for an injected code for its kind and returns it without touching the items; otherwise it
 * applies the SecretStore rules to the items.
 */
#include "app/platform/memory_secret_store.h"

namespace marlix::app {

// Takes no lock itself: every caller already holds mutex_, and std::mutex is not recursive, so
// locking here would deadlock.
std::optional<int32_t> MemorySecretStore::failure(Operation operation) const {
  auto it = failures_.constFind(static_cast<int>(operation));
  if (it == failures_.constEnd()) return std::nullopt;
  return *it;
}

int32_t MemorySecretStore::update(const QString& account, const QByteArray& data) {
  std::lock_guard lock(mutex_);
  if (auto code = failure(Operation::update)) return *code;
  auto it = items_.find(account);
  if (it == items_.end()) return kItemNotFound;
  *it = data;
  return kSuccess;
}

int32_t MemorySecretStore::add(const QString& account, const QByteArray& data) {
  std::lock_guard lock(mutex_);
  if (auto code = failure(Operation::add)) return *code;
  if (items_.contains(account)) return kDuplicateItem;
  items_.insert(account, data);
  return kSuccess;
}

int32_t MemorySecretStore::copy(const QString& account, QByteArray* data) {
  std::lock_guard lock(mutex_);
  if (auto code = failure(Operation::copy)) return *code;
  auto it = items_.constFind(account);
  if (it == items_.constEnd()) return kItemNotFound;
  *data = *it;
  return kSuccess;
}

int32_t MemorySecretStore::remove(const QString& account) {
  std::lock_guard lock(mutex_);
  if (auto code = failure(Operation::remove)) return *code;
  // QHash::remove returns how many entries went, which is 0 or 1 here because keys are unique.
  return items_.remove(account) ? kSuccess : kItemNotFound;
}

void MemorySecretStore::failWith(Operation operation, int32_t status) {
  std::lock_guard lock(mutex_);
  failures_.insert(static_cast<int>(operation), status);
}

void MemorySecretStore::clearFailure(Operation operation) {
  std::lock_guard lock(mutex_);
  failures_.remove(static_cast<int>(operation));
}

void MemorySecretStore::setRaw(const QString& account, const QByteArray& data) {
  std::lock_guard lock(mutex_);
  // Bypasses injected failures and overwrites any existing item, so a test can plant bytes that
  // the public calls would not.
  items_.insert(account, data);
}

int MemorySecretStore::itemCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(items_.size());
}

}  // namespace marlix::app
