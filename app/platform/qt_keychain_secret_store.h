// Secrets in the desktop's Secret Service through QtKeychain, never its
// plain-text fallback. QtKeychain works by jobs that finish on an event loop;
// they run on one worker thread shared by every store of the process while
// the caller waits, so no nested event loop runs slots of the caller's
// thread in the middle of a save. Statuses are QtKeychain's error numbers
// (kItemNotFound for a missing entry), ETIMEDOUT when the service does not
// answer in time, or ESHUTDOWN once the application object has gone.
#pragma once

#include "app/platform/secret_store.h"

#include <QString>

#include <chrono>

namespace marlix::app {

class QtKeychainSecretStore : public SecretStore {
 public:
  // Items live under `service`; a job that takes longer than `timeout` (an
  // unlock prompt left open) fails with ETIMEDOUT.
  explicit QtKeychainSecretStore(QString service,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
  ~QtKeychainSecretStore() override;

  int32_t update(const QString& account, const QByteArray& data) override;
  int32_t add(const QString& account, const QByteArray& data) override;
  int32_t copy(const QString& account, QByteArray* data) override;
  int32_t remove(const QString& account) override;
  QString describe(int32_t status) const override;

  // Whether a Secret Service answers on the session bus, asked without
  // running an event loop and bounded by `timeout`.
  static bool secretServiceAnswers(std::chrono::milliseconds timeout = std::chrono::seconds(2));

 private:
  enum class Kind { read, write, remove };
  int32_t run(Kind kind, const QString& account, const QByteArray& in, QByteArray* out);

  const QString service_;
  const std::chrono::milliseconds timeout_;
};

}  // namespace marlix::app
