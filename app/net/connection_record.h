// ConnectionRecord: the saved form of a connection profile. Exactly six JSON
// members (id, name, host, port, username, defaultDatabase), all required
// when read, others ignored. It holds no secret: the keychain keeps the
// password and admin token under the profile's id.
#pragma once

#include "app/core/result.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

namespace marlix::app {

struct ConnectionRecord {
  QUuid id;
  QString name;
  QString host;
  int port = 0;
  QString username;
  QString defaultDatabase;

  // `id` as upper-case UUID text, `port` a JSON integer.
  QJsonObject toJson() const;
  // Fails naming the first missing or mistyped member.
  static Result<ConnectionRecord> fromJson(const QJsonObject& object);

  bool operator==(const ConnectionRecord&) const = default;
};

}  // namespace marlix::app
