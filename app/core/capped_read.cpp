/*
 * Reads a file in 64 KiB chunks until end of file, and fails once the bytes held pass the cap.
 */
#include "app/core/capped_read.h"

#include <QFile>

namespace marlix::app {

Result<QByteArray> readFileCapped(const QString& path, qint64 cap, const QString& what) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return err(QStringLiteral("%1: %2").arg(path, file.errorString()));
  QByteArray bytes;
  char chunk[1 << 16];
  // A file of exactly cap bytes still gets its zero-length read and succeeds; a read that leaves
  // more than cap held ends the loop.
  while (bytes.size() <= cap) {
    const qint64 n = file.read(chunk, sizeof chunk);
    if (n < 0) return err(QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (n == 0) return bytes;
    bytes.append(chunk, n);
  }
  return err(QStringLiteral("%1 is larger than %2 bytes, far more than %3 holds")
                 .arg(path)
                 .arg(cap)
                 .arg(what));
}

}  // namespace marlix::app
