// UUIDs as text: 32 hexadecimal digits in groups 8-4-4-4-12 with hyphens,
// upper-case when written, either case when read, no braces.
#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace marlix::app {

QString uuidText(const QUuid& id);

std::optional<QUuid> parseUuidText(QStringView text);

}  // namespace marlix::app
