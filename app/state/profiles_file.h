// ProfilesFile: "connections.json" in the app folder, the non-secret part of
// every connection profile: a compact JSON array of ConnectionRecord objects
// in display order. Reading keeps every record that reads and names the
// ones that do not; a file that did not read whole is kept beside as
// "connections.json.damaged" before anything replaces it. Writing is atomic
// (the old file stays whole on failure) and reports why it failed.
#pragma once

#include "app/core/result.h"
#include "app/core/whole_file.h"
#include "app/net/connection_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlix::app {

class ProfilesFile {
 public:
  // What a file held: its good records in file order, and a line per
  // record that could not be read ("record 3 (“Broken”): ...") or one for
  // a file that is not a JSON array at all.
  struct Contents {
    QList<ConnectionRecord> records;
    QStringList unreadable;
    bool damaged() const { return !unreadable.isEmpty(); }
  };

  static QString path();

  static QByteArray encode(const QList<ConnectionRecord>& records);
  static Contents decode(const QByteArray& data);

  // None when the file is missing or cannot be opened.
  static std::optional<Contents> readContents();
  // The good records only; none as readContents().
  static std::optional<QList<ConnectionRecord>> read();
  // Creates the folder when needed. A file there that does not read whole
  // is kept aside first; when that fails, nothing is replaced.
  static Result<void, QString> write(const QList<ConnectionRecord>& records);
};

}  // namespace marlix::app
