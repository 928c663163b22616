#include "app/platform/qt_keychain_secret_store.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <cerrno>
#include <future>
#include <mutex>

namespace marlix::app {

namespace {

int32_t statusOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError:
      return SecretStore::kSuccess;
    case QKeychain::EntryNotFound:
      return SecretStore::kItemNotFound;
    default:
      return static_cast<int32_t>(error);
  }
}

struct Outcome {
  int32_t status = SecretStore::kSuccess;
  QByteArray data;
};

// The one worker thread of every store in the process, made on first use
// and ended with the application object (a thread still running while the
// process's statics go takes the process down). libsecret keeps one Secret
// Service connection per process, bound to the thread that made it: jobs of
// a second worker thread would wait on it forever once the first had ended.
struct KeychainWorker {
  std::mutex mutex;
  QThread* thread = nullptr;
  QObject* context = nullptr;  // lives on thread
  bool ended = false;
};

KeychainWorker& keychainWorker() {
  static KeychainWorker worker;
  return worker;
}

void endKeychainWorker() {
  KeychainWorker& w = keychainWorker();
  std::lock_guard guard(w.mutex);
  w.ended = true;
  if (!w.thread) return;
  w.thread->quit();
  w.thread->wait();
  delete w.context;
  delete w.thread;
  w.context = nullptr;
  w.thread = nullptr;
}

// The worker's context, started when needed; null once the application ended.
QObject* workerContext() {
  KeychainWorker& w = keychainWorker();
  std::lock_guard guard(w.mutex);
  if (w.ended) return nullptr;
  if (!w.thread) {
    w.thread = new QThread;
    w.thread->setObjectName(QStringLiteral("marlixsql-keychain"));
    w.context = new QObject;
    w.context->moveToThread(w.thread);
    w.thread->start();
    if (QCoreApplication::instance()) qAddPostRoutine(endKeychainWorker);
  }
  return w.context;
}

}  // namespace

QtKeychainSecretStore::QtKeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QtKeychainSecretStore::~QtKeychainSecretStore() = default;

int32_t QtKeychainSecretStore::run(Kind kind, const QString& account, const QByteArray& in,
                                   QByteArray* out) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = promise->get_future();
  const QString service = service_;
  // The job is made, started and finished on the worker thread; this thread
  // only waits for the outcome.
  QObject* context = workerContext();
  if (!context) return ESHUTDOWN;
  QMetaObject::invokeMethod(context, [kind, account, in, service, promise] {
    QKeychain::Job* job = nullptr;
    switch (kind) {
      case Kind::read:
        job = new QKeychain::ReadPasswordJob(service);
        break;
      case Kind::write: {
        auto* write = new QKeychain::WritePasswordJob(service);
        write->setBinaryData(in);
        job = write;
        break;
      }
      case Kind::remove:
        job = new QKeychain::DeletePasswordJob(service);
        break;
    }
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, [kind, promise](QKeychain::Job* done) {
      Outcome outcome;
      outcome.status = statusOf(done->error());
      if (kind == Kind::read && outcome.status == SecretStore::kSuccess)
        outcome.data = static_cast<QKeychain::ReadPasswordJob*>(done)->binaryData();
      promise->set_value(outcome);
    });
    job->start();
  });
  if (future.wait_for(timeout_) != std::future_status::ready) return ETIMEDOUT;
  Outcome outcome = future.get();
  if (out) *out = outcome.data;
  return outcome.status;
}

int32_t QtKeychainSecretStore::update(const QString& account, const QByteArray& data) {
  // QtKeychain only overwrites; an update must first see the item exists.
  QByteArray existing;
  if (int32_t code = run(Kind::read, account, {}, &existing); code != kSuccess) return code;
  return run(Kind::write, account, data, nullptr);
}

int32_t QtKeychainSecretStore::add(const QString& account, const QByteArray& data) {
  // A write replaces whatever is there; an add must not.
  QByteArray existing;
  const int32_t found = run(Kind::read, account, {}, &existing);
  if (found == kSuccess) return kDuplicateItem;
  if (found != kItemNotFound) return found;
  return run(Kind::write, account, data, nullptr);
}

int32_t QtKeychainSecretStore::copy(const QString& account, QByteArray* data) {
  return run(Kind::read, account, {}, data);
}

int32_t QtKeychainSecretStore::remove(const QString& account) {
  // The Secret Service clears a missing item without a word.
  QByteArray existing;
  if (int32_t code = run(Kind::read, account, {}, &existing); code != kSuccess) return code;
  return run(Kind::remove, account, {}, nullptr);
}

QString QtKeychainSecretStore::describe(int32_t status) const {
  switch (status) {
    case QKeychain::CouldNotDeleteEntry:
      return QStringLiteral("the keyring could not delete the item");
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
      return QStringLiteral("the keyring denied access");
    case QKeychain::NoBackendAvailable:
      return QStringLiteral("no keyring is available");
    case QKeychain::NotImplemented:
      return QStringLiteral("the keyring does not support this");
    case QKeychain::OtherError:
      return QStringLiteral("the keyring reported an error");
    case ETIMEDOUT:
      return QStringLiteral("the keyring did not answer in time");
    case ESHUTDOWN:
      return QStringLiteral("the keyring is no longer reachable");
    default:
      return QString();
  }
}

bool QtKeychainSecretStore::secretServiceAnswers(std::chrono::milliseconds timeout) {
  // No address, no bus: never fall back to autolaunching one.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QString name = QStringLiteral("org.freedesktop.secrets");
  QDBusMessage ping = QDBusMessage::createMethodCall(
      name, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.DBus.Peer"),
      QStringLiteral("Ping"));
  // QDBus::Block waits without an event loop.
  QDBusMessage reply = bus.call(ping, QDBus::Block, static_cast<int>(timeout.count()));
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace marlix::app
