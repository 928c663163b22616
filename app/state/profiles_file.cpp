/*
 * Reads and writes the connections file as a JSON array of records. decode never fails outright. A
 * parse error or a top level that is not an array gives one unreadable line and no records. Inside
 * an array, each element is judged on its own, so good records survive beside bad ones. write
 * reads the current file first, copies it aside when it is damaged, and only then writes the new
 * array.
 */
#include "app/state/profiles_file.h"

#include "app/core/damaged_file.h"
#include "app/core/json_problem.h"
#include "app/platform/paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace marlix::app {

namespace {

// "record 3 (“Broken”)": its position, and its name when it has one.
QString recordLabel(qsizetype index, const QJsonValue& value) {
  // The index is zero-based, so element 2 named "Broken" becomes "record 3 (“Broken”)"; a value
  // that is not an object, or that has no string name, gets only its position.
  QString label = QStringLiteral("record %1").arg(index + 1);
  const QJsonValue name = value.toObject().value(QLatin1String("name"));
  if (name.isString()) label += QStringLiteral(" (\u201c%1\u201d)").arg(name.toString());
  return label;
}

}  // namespace

QString ProfilesFile::path() { return Paths::appFolder() + QStringLiteral("/connections.json"); }

QByteArray ProfilesFile::encode(const QList<ConnectionRecord>& records) {
  QJsonArray array;
  for (const ConnectionRecord& r : records) array.append(r.toJson());
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

ProfilesFile::Contents ProfilesFile::decode(const QByteArray& data) {
  Contents out;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  // Nothing at all is kept from a file that does not parse, even if parts of it look like records.
  if (error.error != QJsonParseError::NoError) {
    out.unreadable.append(QStringLiteral("the file is not valid JSON: ") +
                          jsonProblem(error, data));
    return out;
  }
  if (!doc.isArray()) {
    out.unreadable.append(QStringLiteral("the file does not hold a list of connections"));
    return out;
  }
  const QJsonArray array = doc.array();
  for (qsizetype i = 0; i < array.size(); ++i) {
    const QJsonValue v = array.at(i);
    if (!v.isObject()) {
      out.unreadable.append(recordLabel(i, v) + QStringLiteral(": not an object"));
      continue;
    }
    auto record = ConnectionRecord::fromJson(v.toObject());
    if (!record) {
      QString why = record.error();
      const QString prefix = QStringLiteral("connection record: ");
      // Removes the record parser's own prefix, because the label already names the record.
      if (why.startsWith(prefix)) why.remove(0, prefix.size());
      out.unreadable.append(recordLabel(i, v) + QStringLiteral(": ") + why);
      continue;
    }
    out.records.append(*record);
  }
  return out;
}

std::optional<ProfilesFile::Contents> ProfilesFile::readContents() {
  QFile file(path());
  // A missing file and an unopenable one both give none, while an empty readable file decodes as
  // damaged because it is not valid JSON.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return decode(file.readAll());
}

std::optional<QList<ConnectionRecord>> ProfilesFile::read() {
  auto contents = readContents();
  if (!contents) return std::nullopt;
  return contents->records;
}

Result<void, QString> ProfilesFile::write(const QList<ConnectionRecord>& records) {
  QDir().mkpath(Paths::appFolder());
  // A missing file, or one that reads whole, is simply replaced. If keeping the damaged copy
  // fails, the write stops with that error and the old file stays.
  if (auto existing = readContents(); existing && existing->damaged()) {
    auto kept = keepDamagedCopy(path());
    if (!kept) return err(kept.error());
  }
  auto written = writeWholeFile(path(), encode(records));
  if (!written) return err(written.error().words());
  return {};
}

}  // namespace marlix::app
