/*
 * Reads typed members out of one JSON object. Each reader either stores the member's value in its
 * out-parameter and returns true, or records an error and returns false. Only the first error is
 * kept, so a caller can chain several reads and report a single message. url and date build on
 * text, and each optional reader treats a missing or null member as absent before it delegates to
 * its required form.
 */
#include "app/services/json_fields.h"

#include "app/core/iso8601.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <cmath>

namespace marlix::app {

Result<QJsonObject> JsonFields::parseObject(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  // The message reports the parser's byte offset so the caller can find the fault in the input.
  if (error.error != QJsonParseError::NoError)
    return err(QStringLiteral("The data is not valid JSON: ") + error.errorString() +
               QStringLiteral(" at offset ") + QString::number(error.offset) + QStringLiteral("."));
  if (!document.isObject()) return err(QStringLiteral("The data is not a JSON object."));
  return document.object();
}

bool JsonFields::fail(const char* key, const QString& what) {
  // Later failures are ignored, so error() names the first unusable key, prefixed by path_.
  // Example: path "app." and key "url" give "app.url".
  if (error_.isEmpty())
    error_ = QStringLiteral("The value of \"") + path_ + QLatin1String(key) +
             QStringLiteral("\" ") + what;
  return false;
}

bool JsonFields::present(const char* key) const {
  const QJsonValue v = object_.value(QLatin1String(key));
  return !v.isUndefined() && !v.isNull();
}

bool JsonFields::text(const char* key, QString* out) {
  const QJsonValue v = object_.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return fail(key, QStringLiteral("is missing."));
  if (!v.isString()) return fail(key, QStringLiteral("is not a string."));
  *out = v.toString();
  return true;
}

bool JsonFields::integer(const char* key, qint64* out) {
  const QJsonValue v = object_.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return fail(key, QStringLiteral("is missing."));
  if (!v.isDouble()) return fail(key, QStringLiteral("is not a number."));
  // Qt keeps a number that fits 64 bits as an integer, exactly; anything
  // else arrives as a double and counts only when whole and in range.
  const QVariant variant = v.toVariant();
  // A number that Qt holds as a 64-bit integer is taken exactly, with no round trip through
  // double.
  if (variant.typeId() == QMetaType::LongLong) {
    *out = variant.toLongLong();
    return true;
  }
  const double d = v.toDouble();
  // -9223372036854775808.0 is exactly the lowest qint64. The upper bound excludes 2^63 itself,
  // because the largest qint64 has no exact double. Examples: 3.5 fails as not whole, 1e19 fails
  // as out of range, and 1e18 passes.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
      d >= 9223372036854775808.0)
    return fail(key, QStringLiteral("is not a whole number in 64 bits."));
  *out = static_cast<qint64>(d);
  return true;
}

bool JsonFields::url(const char* key, QUrl* out) {
  QString t;
  if (!text(key, &t)) return false;
  const QUrl u(t, QUrl::StrictMode);
  // The empty text is refused explicitly, as are relative references such as "a/b". Only absolute
  // URLs that parse under StrictMode pass.
  if (t.isEmpty() || !u.isValid() || u.isRelative())
    return fail(key, QStringLiteral("is not a URL."));
  *out = u;
  return true;
}

bool JsonFields::date(const char* key, QDateTime* out) {
  QString t;
  if (!text(key, &t)) return false;
  const auto d = parseIso8601DateTime(t);
  if (!d) return fail(key, QStringLiteral("is not an ISO 8601 date-time with a time zone."));
  *out = *d;
  return true;
}

// A missing or null member leaves *out untouched and succeeds. A member that is present but has
// the wrong type fails, just as the required form does.
bool JsonFields::optionalText(const char* key, std::optional<QString>* out) {
  if (!present(key)) return true;
  QString t;
  if (!text(key, &t)) return false;
  *out = t;
  return true;
}

bool JsonFields::optionalUrl(const char* key, std::optional<QUrl>* out) {
  if (!present(key)) return true;
  QUrl u;
  if (!url(key, &u)) return false;
  *out = u;
  return true;
}

bool JsonFields::optionalDate(const char* key, std::optional<QDateTime>* out) {
  if (!present(key)) return true;
  QDateTime d;
  if (!date(key, &d)) return false;
  *out = d;
  return true;
}

// A present member that is not an object, such as an array, fails instead of being treated as
// absent.
bool JsonFields::optionalObject(const char* key, std::optional<QJsonObject>* out) {
  if (!present(key)) return true;
  const QJsonValue v = object_.value(QLatin1String(key));
  if (!v.isObject()) return fail(key, QStringLiteral("is not an object."));
  *out = v.toObject();
  return true;
}

}  // namespace marlix::app
