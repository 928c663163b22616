#include "app/state/profiles_file.h"

#include "app/core/whole_file.h"
#include "app/platform/paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace marlix::app {

QString ProfilesFile::path() { return Paths::appFolder() + QStringLiteral("/connections.json"); }

QByteArray ProfilesFile::encode(const QList<ConnectionRecord>& records) {
  QJsonArray array;
  for (const ConnectionRecord& r : records) array.append(r.toJson());
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<ConnectionRecord>> ProfilesFile::decode(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QList<ConnectionRecord> records;
  for (const QJsonValue& v : doc.array()) {
    if (!v.isObject()) return std::nullopt;
    auto record = ConnectionRecord::fromJson(v.toObject());
    if (!record) return std::nullopt;
    records.append(*record);
  }
  return records;
}

std::optional<QList<ConnectionRecord>> ProfilesFile::read() {
  QFile file(path());
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return decode(file.readAll());
}

bool ProfilesFile::write(const QList<ConnectionRecord>& records) {
  QDir().mkpath(Paths::appFolder());
  return writeWholeFile(path(), encode(records)).ok();
}

}  // namespace marlix::app
