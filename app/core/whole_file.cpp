/*
 * Writes a whole file through QSaveFile, resetting errno before each call so a failure reports the
 * errno of the call that failed, put into plain words for the common ones. tryWholeFile repeats
 * the open and write steps and then cancels instead of committing, leaving the path as it was.
 */
#include "app/core/whole_file.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>

namespace marlix::app {
namespace {

// The failure of the call just made on `file`, which is then dropped.
Err<FileWriteError> failed(QSaveFile& file) {
  // A failure that left errno at zero is reported as EIO.
  const int code = errno != 0 ? errno : EIO;
  file.cancelWriting();
  return err(FileWriteError{code, qt_error_string(code)});
}

}  // namespace

QString FileWriteError::fileErrorWords(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("the disk is full");
    case EFBIG:
      return QStringLiteral("the file would be too large");
    case EROFS:
      return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
      return QStringLiteral("permission denied");
    default:
      return qt_error_string(code);
  }
}

Result<void, FileWriteError> writeWholeFile(const QString& path, const QByteArray& bytes,
                                            FileAccess access) {
  QSaveFile file(path);
  errno = 0;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failed(file);
  errno = 0;
  // Permissions are set right after open, before any byte is written.
  if (access == FileAccess::ownerOnly &&
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return failed(file);
  errno = 0;
  if (file.write(bytes) != bytes.size()) return failed(file);
  errno = 0;
  if (!file.commit()) {
    const int code = errno != 0 ? errno : EIO;
    return err(FileWriteError{code, qt_error_string(code)});
  }
  return {};
}

Result<void, FileWriteError> tryWholeFile(const QString& path, const QByteArray& bytes) {
  QFile existing(path);
  errno = 0;
  // An existing file that will not open for reading and writing fails here, with that open's
  // errno.
  if (existing.exists() && !existing.open(QIODevice::ReadWrite)) {
    const int code = errno != 0 ? errno : EIO;
    return err(FileWriteError{code, qt_error_string(code)});
  }
  existing.close();
  QSaveFile file(path);
  errno = 0;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failed(file);
  errno = 0;
  if (file.write(bytes) != bytes.size() || !file.flush()) return failed(file);
  // Cancelling drops the temporary, so the path is never replaced.
  file.cancelWriting();
  return {};
}

}  // namespace marlix::app
