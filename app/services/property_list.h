// A reader of property lists in the XML form and the binary form
// ("bplist00"), as launchd keeps its job descriptions. The result is a tree of
// QVariant: QVariantMap (dictionaries; keys must be strings), QVariantList
// (arrays and sets), QString, qint64, double, bool, QByteArray (data) and
// QDateTime (UTC dates). Input is untrusted: every offset, count and
// reference is checked, cycles and deep nesting are refused.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace marlix::app {

namespace PropertyList {

// The top-level object, or none with the reason in *error.
std::optional<QVariant> read(const QByteArray& bytes, QString* error = nullptr);

std::optional<QVariant> readBinary(const QByteArray& bytes, QString* error = nullptr);
std::optional<QVariant> readXml(const QByteArray& bytes, QString* error = nullptr);

}  // namespace PropertyList

}  // namespace marlix::app
