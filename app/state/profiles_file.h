// ProfilesFile: "connections.json" in the app folder, the non-secret part of
// every connection profile: a compact JSON array of ConnectionRecord objects
// in display order. Reading is all or nothing: one bad object loads none.
// Writing is atomic and silent on failure (the old file stays whole).
#pragma once

#include "app/net/connection_record.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace marlix::app {

class ProfilesFile {
 public:
  static QString path();

  static QByteArray encode(const QList<ConnectionRecord>& records);
  // None when the data is not an array of valid records.
  static std::optional<QList<ConnectionRecord>> decode(const QByteArray& data);

  // None when the file is missing, unreadable or does not decode.
  static std::optional<QList<ConnectionRecord>> read();
  // Creates the folder when needed; returns whether the file was replaced.
  static bool write(const QList<ConnectionRecord>& records);
};

}  // namespace marlix::app
