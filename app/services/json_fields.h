// JsonFields: typed reads of one JSON object's members for the update
// records, failing with a text that names the key. Required members must be
// present with the right type; an optional member that is missing or null
// is absent. Integers are numbers with a whole value that fits 64 bits
// exactly; URLs are absolute and parse strictly; dates are ISO 8601 with a
// zone (a fraction is accepted).
#pragma once

#include "app/core/result.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace marlix::app {

class JsonFields {
 public:
  // `path`: where the object sits, for error texts ("" at the top, "app.").
  JsonFields(const QJsonObject& object, QString path) : object_(object), path_(std::move(path)) {}

  // Each returns false and records the first error when the member is unusable.
  bool text(const char* key, QString* out);
  bool integer(const char* key, qint64* out);
  bool url(const char* key, QUrl* out);
  bool date(const char* key, QDateTime* out);
  bool optionalText(const char* key, std::optional<QString>* out);
  bool optionalUrl(const char* key, std::optional<QUrl>* out);
  bool optionalDate(const char* key, std::optional<QDateTime>* out);
  // A nested object, absent when missing or null.
  bool optionalObject(const char* key, std::optional<QJsonObject>* out);

  const QString& error() const { return error_; }
  QString childPath(const char* key) const { return path_ + QLatin1String(key) + QLatin1Char('.'); }

  static Result<QJsonObject> parseObject(const QByteArray& json);

 private:
  bool fail(const char* key, const QString& what);
  bool present(const char* key) const;

  QJsonObject object_;
  QString path_;
  QString error_;
};

}  // namespace marlix::app
