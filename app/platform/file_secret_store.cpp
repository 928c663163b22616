#include "app/platform/file_secret_store.h"

#include "app/core/damaged_file.h"
#include "app/core/json_problem.h"
#include "app/core/whole_file.h"
#include "common/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

namespace marlix::app {

namespace {

// One change at a time within the process; QLockFile orders processes.
std::mutex& processMutex() {
  static std::mutex m;
  return m;
}

// errno of the call that just failed; EIO when the library left none.
int32_t lastErrno() { return errno != 0 ? errno : EIO; }

void skipSpace(const QByteArray& bytes, qsizetype* pos) {
  while (*pos < bytes.size()) {
    const char c = bytes[*pos];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
    ++*pos;
  }
}

// The JSON string that starts at bytes[*pos], its escapes resolved by the
// JSON reader; none when it is cut short or malformed. *pos moves past it.
std::optional<QString> stringAt(const QByteArray& bytes, qsizetype* pos) {
  qsizetype end = *pos;
  if (end >= bytes.size() || bytes[end] != '"') return std::nullopt;
  for (++end; end < bytes.size() && bytes[end] != '"'; ++end)
    if (bytes[end] == '\\') ++end;
  if (end >= bytes.size()) return std::nullopt;
  const QJsonDocument one = QJsonDocument::fromJson('[' + bytes.mid(*pos, end + 1 - *pos) + ']');
  if (!one.isArray() || !one.array().at(0).isString()) return std::nullopt;
  *pos = end + 1;
  return one.array().at(0).toString();
}

// The members of an object of text values, read in order up to the first
// that does not read: what a file cut short or garbled part way still holds.
QList<std::pair<QString, QJsonValue>> leadingMembers(const QByteArray& bytes) {
  QList<std::pair<QString, QJsonValue>> members;
  qsizetype pos = 0;
  skipSpace(bytes, &pos);
  if (pos >= bytes.size() || bytes[pos] != '{') return members;
  ++pos;
  for (;;) {
    skipSpace(bytes, &pos);
    const std::optional<QString> key = stringAt(bytes, &pos);
    if (!key) return members;
    skipSpace(bytes, &pos);
    if (pos >= bytes.size() || bytes[pos] != ':') return members;
    ++pos;
    skipSpace(bytes, &pos);
    const std::optional<QString> value = stringAt(bytes, &pos);
    if (!value) return members;
    members.append({*key, *value});
    skipSpace(bytes, &pos);
    if (pos >= bytes.size() || bytes[pos] != ',') return members;
    ++pos;
  }
}

}  // namespace

FileSecretStore::FileSecretStore(QString folder, std::chrono::milliseconds lockTimeout)
    : folder_(std::move(folder)), lockTimeout_(lockTimeout) {}

QString FileSecretStore::filePath() const { return folder_ + QStringLiteral("/secrets.json"); }

int32_t FileSecretStore::ensureFolder() const {
  // Parents with the usual modes; the store's own folder private.
  const QString parent = QFileInfo(folder_).absolutePath();
  if (!QDir().mkpath(parent)) return lastErrno();
  const QByteArray path = QFile::encodeName(folder_);
  errno = 0;
  if (::mkdir(path.constData(), 0700) == 0) return kSuccess;
  if (errno != EEXIST) return lastErrno();
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return lastErrno();
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return securePrivately();
}

int32_t FileSecretStore::securePrivately() const {
  // As the server does with its own files: a folder or file found open to
  // others is tightened with a line on standard error, or refused when it
  // cannot be kept private.
  errno = 0;
  Status secured = secure_private_folder(QFile::encodeName(folder_).toStdString(), std::cerr);
  if (secured.ok()) return kSuccess;
  std::cerr << "error: " << secured.error() << std::endl;
  return EPERM;
}

int32_t FileSecretStore::readItems(Items* items, QStringList* unreadable) const {
  items->clear();
  QFile file(filePath());
  errno = 0;
  if (!file.open(QIODevice::ReadOnly)) {
    if (!file.exists()) return kSuccess;  // no file yet: no items
    return lastErrno();
  }
  errno = 0;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return lastErrno();
  if (bytes.isEmpty()) return kSuccess;
  QStringList problems;
  QList<std::pair<QString, QJsonValue>> members;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (doc.isObject()) {
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) members.append({it.key(), *it});
  } else if (!doc.isNull()) {
    problems.append(QStringLiteral("the file does not hold an object of secrets"));
  } else {
    // Every secret before the damage is still there to be kept.
    members = leadingMembers(bytes);
    const qsizetype n = members.size();
    problems.append(QStringLiteral("the file is not valid JSON: ") + jsonProblem(error, bytes) +
                    (n == 0   ? QStringLiteral("; no secret before it could be read")
                     : n == 1 ? QStringLiteral("; the 1 secret before it is kept")
                              : QStringLiteral("; the %1 secrets before it are kept").arg(n)));
  }
  for (const auto& [account, value] : members) {
    std::optional<QByteArray> decoded;
    if (value.isString())
      if (auto bytes64 = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors))
        decoded = *bytes64;
    if (!decoded) {
      problems.append(
          QStringLiteral("the secret of \u201c%1\u201d is not base64 text").arg(account));
      continue;
    }
    items->insert(account, *decoded);
  }
  if (unreadable) *unreadable = problems;
  return kSuccess;
}

int32_t FileSecretStore::writeItems(const Items& items) const {
  QJsonObject object;
  for (auto it = items.begin(); it != items.end(); ++it)
    object.insert(it.key(), QString::fromLatin1(it->toBase64()));
  const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);

  auto written = writeWholeFile(filePath(), bytes, FileAccess::ownerOnly);
  return written ? kSuccess : written.error().code;
}

int32_t FileSecretStore::change(Change kind, const QString& account, const QByteArray& data) {
  std::lock_guard guard(processMutex());
  if (int32_t code = ensureFolder(); code != kSuccess) return code;

  QLockFile lock(folder_ + QStringLiteral("/secrets.json.lock"));
  errno = 0;
  if (!lock.tryLock(static_cast<int>(lockTimeout_.count()))) {
    switch (lock.error()) {
      case QLockFile::LockFailedError:
        return ETIMEDOUT;
      case QLockFile::PermissionError:
        return errno == 0 ? EACCES : errno;
      default:
        return lastErrno();
    }
  }

  Items items;
  QStringList unreadable;
  if (int32_t code = readItems(&items, &unreadable); code != kSuccess) return code;
  // What could not be read goes with the rewrite: a copy of it first.
  if (!unreadable.isEmpty() && !keepDamagedCopy(filePath())) return EBADMSG;
  const bool present = items.contains(account);
  switch (kind) {
    case Change::update:
      if (!present) return kItemNotFound;
      items.insert(account, data);
      break;
    case Change::add:
      if (present) return kDuplicateItem;
      items.insert(account, data);
      break;
    case Change::remove:
      if (!present) return kItemNotFound;
      items.remove(account);
      break;
  }
  return writeItems(items);
}

QString FileSecretStore::describe(int32_t status) const {
  if (status == EBADMSG)
    return QStringLiteral("the secrets file is damaged and no copy of it could be kept");
  if (status == ETIMEDOUT) return QStringLiteral("another program holds the secrets file");
  return FileWriteError::fileErrorWords(status);
}

QString FileSecretStore::keepDamage() {
  std::lock_guard guard(processMutex());
  Items items;
  QStringList unreadable;
  if (readItems(&items, &unreadable) != kSuccess || unreadable.isEmpty()) return QString();
  return damagedFileNote(QFileInfo(filePath()).fileName(), unreadable.join(QStringLiteral("; ")),
                         keepDamagedCopy(filePath()));
}

int32_t FileSecretStore::update(const QString& account, const QByteArray& data) {
  return change(Change::update, account, data);
}

int32_t FileSecretStore::add(const QString& account, const QByteArray& data) {
  return change(Change::add, account, data);
}

int32_t FileSecretStore::remove(const QString& account) {
  return change(Change::remove, account, {});
}

int32_t FileSecretStore::copy(const QString& account, QByteArray* data) {
  // No lock: the file is only ever replaced whole by a rename.
  if (QFileInfo(folder_).isDir())
    if (int32_t code = securePrivately(); code != kSuccess) return code;
  Items items;
  if (int32_t code = readItems(&items); code != kSuccess) return code;
  auto it = items.constFind(account);
  if (it == items.constEnd()) return kItemNotFound;
  *data = *it;
  return kSuccess;
}

}  // namespace marlix::app
