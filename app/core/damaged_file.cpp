#include "app/core/damaged_file.h"

#include "app/core/whole_file.h"

#include <QFile>
#include <QFileInfo>

namespace marlix::app {

namespace {

// Copies beyond this many mean something rewrites the file in a loop: the
// newest damage is then kept in the last slot.
constexpr int kMaxCopies = 100;

}  // namespace

Result<QString> keepDamagedCopy(const QString& path) {
  QFile file(path);
  if (!file.exists()) return QString();
  if (!file.open(QIODevice::ReadOnly))
    return err(QStringLiteral("could not read %1: %2").arg(path, file.errorString()));
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    return err(QStringLiteral("could not read %1: %2").arg(path, file.errorString()));
  return keepDamagedBytes(path, bytes);
}

Result<QString> keepDamagedBytes(const QString& path, const QByteArray& bytes) {
  QString copy;
  for (int n = 0; n < kMaxCopies; ++n) {
    copy = path + QStringLiteral(".damaged") + (n == 0 ? QString() : QStringLiteral(".%1").arg(n));
    QFile existing(copy);
    if (!existing.exists()) break;
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) return copy;
  }
  // The copy may hold what the original holds, secrets included: owner only.
  auto written = writeWholeFile(copy, bytes, FileAccess::ownerOnly);
  if (!written)
    return err(QStringLiteral("could not keep a copy as %1: %2")
                   .arg(QFileInfo(copy).fileName(), written.error().words()));
  return copy;
}

QString damagedFileNote(const QString& fileName, const QString& why, const Result<QString>& kept) {
  const QString head = QStringLiteral("%1 could not be read whole (%2); ").arg(fileName, why);
  if (!kept)
    return head + QStringLiteral("it stays in place until a copy of it can be kept: ") +
           kept.error();
  return head + QStringLiteral("it is kept as %1").arg(QFileInfo(*kept).fileName());
}

}  // namespace marlix::app
