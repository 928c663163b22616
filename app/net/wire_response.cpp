#include "app/net/wire_response.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>

namespace marlix::app {
namespace {

// A JSON number in decimal. Qt keeps integers that fit 64 bits as integers,
// so they print exactly; other numbers print in their shortest round-trip form.
QString numberText(const QJsonValue& v) {
  const QCborValue c = QCborValue::fromJsonValue(v);
  if (c.isInteger()) return QString::number(c.toInteger());
  return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
}

// A cell as text. The server sends only strings; other values get a
// readable form rather than failing the reply.
QString cellText(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::String:
      return v.toString();
    case QJsonValue::Double:
      return numberText(v);
    case QJsonValue::Bool:
      return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return QString();
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  }
  return QString();
}

QStringList columnsOf(const QJsonValue& v) {
  if (!v.isArray()) return {};
  QStringList columns;
  for (const QJsonValue& c : v.toArray()) {
    if (!c.isString()) return {};
    columns.append(c.toString());
  }
  return columns;
}

QList<QStringList> rowsOf(const QJsonValue& v) {
  if (!v.isArray()) return {};
  QList<QStringList> rows;
  for (const QJsonValue& r : v.toArray()) {
    if (!r.isArray()) return {};
    QStringList row;
    for (const QJsonValue& cell : r.toArray()) row.append(cellText(cell));
    rows.append(std::move(row));
  }
  return rows;
}

qint64 rowsAffectedOf(const QJsonValue& v) {
  if (!v.isDouble()) return 0;
  const QCborValue c = QCborValue::fromJsonValue(v);
  if (c.isInteger()) return c.toInteger();
  // An integral value written with a fraction or exponent ("3.0", "3e0").
  const double d = v.toDouble();
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isfinite(d) && d == std::trunc(d) && d >= -kTwo63 && d < kTwo63)
    return static_cast<qint64>(d);
  return 0;
}

}  // namespace

Result<WireResponse, WireError> WireResponse::parse(const QByteArray& body) {
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    return err(WireError::malformedResponse(QStringLiteral("expected JSON object")));
  const QJsonObject object = doc.object();

  WireResponse response;
  response.columns = columnsOf(object.value(QLatin1String("columns")));
  response.rows = rowsOf(object.value(QLatin1String("rows")));
  response.rowsAffected = rowsAffectedOf(object.value(QLatin1String("rows_affected")));
  const QJsonValue error = object.value(QLatin1String("error"));
  if (error.isString()) response.error = error.toString();
  return response;
}

}  // namespace marlix::app
