// The keychain store's contract over QtKeychainSecretStore against a real
// Secret Service: gnome-keyring on a session bus of this test's own
// (dbus-run-session), with a keyring made for the run and unlocked by a
// random password, under the harness's throw-away HOME and XDG folders. The
// user's session bus and keyring are never reached. Where the tools are
// missing or the service does not come up, every test is skipped with the
// reason.
#include "app/platform/qt_keychain_secret_store.h"
#include "tests/app/platform/keychain_contract.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>

namespace marlix::app {
namespace {

// Starts gnome-keyring's Secret Service, waits until it owns its bus name,
// prints the bus address, then keeps both until its standard input closes.
const char kSessionScript[] = R"SH(
printf '%s' "$1" | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
keyring=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$keyring" 2>/dev/null; then
    echo "gnome-keyring-daemon did not take the Secret Service name" >&2
    kill "$keyring" 2>/dev/null
    exit 1
  fi
  sleep 0.05
done
echo "$DBUS_SESSION_BUS_ADDRESS"
cat >/dev/null
kill "$keyring" 2>/dev/null
wait "$keyring"
)SH";

class SecretServiceSession : public ::testing::Environment {
 public:
  // Why the service is not there; empty once it answers.
  static QString unavailable() { return reason_; }

  void SetUp() override {
    reason_ = start();
    if (!reason_.isEmpty())
      std::fprintf(stderr, "Secret Service tests skipped: %s\n", qPrintable(reason_));
  }

  // Nothing: the bus must outlive this process, whose libsecret connection
  // raises SIGTERM when its bus goes first. The session ends when the
  // process does: its end of the pipe closes, the script stops the keyring
  // and dbus-run-session then stops the bus.
  void TearDown() override {}

 private:
  QString start() {
    for (const char* tool : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon"})
      if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
        return QLatin1String(tool) +
               QStringLiteral(" is not installed (scripts/setup installs it)");
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    process_ = new QProcess;
    process_->start(
        QStringLiteral("dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
         QLatin1String(kSessionScript), QStringLiteral("marlix-secret-service"), password});
    if (!process_->waitForStarted(10000))
      return QStringLiteral("dbus-run-session did not start: ") + process_->errorString();
    while (!process_->canReadLine()) {
      if (!process_->waitForReadyRead(20000)) {
        const QString why = QString::fromLocal8Bit(process_->readAllStandardError()).trimmed();
        return QStringLiteral("the Secret Service did not come up") +
               (why.isEmpty() ? QString() : ": " + why);
      }
    }
    const QByteArray address = process_->readLine().trimmed();
    if (address.isEmpty()) return QStringLiteral("dbus-run-session gave no bus address");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    if (!QtKeychainSecretStore::secretServiceAnswers(std::chrono::seconds(10)))
      return QStringLiteral("the Secret Service does not answer on the test's bus");
    return QString();
  }

  // Never deleted (see TearDown); a static keeps it reachable, so the leak
  // checker does not count it.
  static inline QProcess* process_ = nullptr;
  static inline QString reason_ = QStringLiteral("not started");
};

[[maybe_unused]] ::testing::Environment* const session =
    ::testing::AddGlobalTestEnvironment(new SecretServiceSession);

using testing::KeychainContractTest;
using testing::StoreKind;

// Each test's items under a service name of their own.
INSTANTIATE_TEST_SUITE_P(
    SecretService, KeychainContractTest,
    ::testing::Values(StoreKind{"qtkeychain",
                                [](const QString&) -> std::shared_ptr<SecretStore> {
                                  return std::make_shared<QtKeychainSecretStore>(
                                      QStringLiteral("com.marlixsql.test.") +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces),
                                      std::chrono::seconds(20));
                                },
                                &SecretServiceSession::unavailable}),
    [](const ::testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlix::app
