// writeWholeFile: replaces the file at a path with new bytes, all or nothing.
// The bytes go unbuffered into a temporary file beside it, so a short write
// (a full disk, a file size limit) fails at the write that was cut instead
// of hiding in a buffer that a commit would take for success; the temporary
// is synced and renamed over the path only when every byte landed. On any
// failure the old file stays as it was and no temporary is left behind.
#pragma once

#include "app/core/result.h"

#include <QByteArray>
#include <QString>

namespace marlix::app {

struct FileWriteError {
  int code = 0;         // the platform's errno (EIO when it gave none)
  QString description;  // the platform's text for it, e.g. "File too large"

  // What a user is told: plain words for the failures a user can act on
  // ("the disk is full"), else the platform's text.
  QString words() const { return fileErrorWords(code); }
  static QString fileErrorWords(int code);
};

enum class FileAccess {
  standard,   // what the umask gives a new file
  ownerOnly,  // 0600 from before the first byte: the file holds secrets
};

Result<void, FileWriteError> writeWholeFile(const QString& path, const QByteArray& bytes,
                                            FileAccess access = FileAccess::standard);

// Why `bytes` could not replace the file at `path` now, found by doing what
// writeWholeFile does short of the rename: a file there must open for
// writing, and the bytes must land whole in a temporary file beside it,
// which is then dropped. `path` is left as it was. For a writer that lost
// the failing call's errno (a library that makes more calls after it).
Result<void, FileWriteError> tryWholeFile(const QString& path, const QByteArray& bytes);

}  // namespace marlix::app
