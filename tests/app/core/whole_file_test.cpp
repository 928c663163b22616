// writeWholeFile under a file size limit (RLIMIT_FSIZE, SIGXFSZ ignored),
// where a buffered save would have put a cut file in place: the failure is
// the platform's, the old file stays whole and nothing is left beside it;
// the copies a damaged file leaves beside itself, and the byte a JSON fault
// is named at.
#include <gtest/gtest.h>

#include "app/core/damaged_file.h"
#include "app/core/json_problem.h"
#include "app/core/whole_file.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/common/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace marlix::app {
namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(WriteWholeFile, ReplacesWholeOrKeepsTheOldFileUnderAFileSizeLimit) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("data.json"));
  const QByteArray old(300, 'o');
  ASSERT_TRUE(writeWholeFile(path, old).ok());
  EXPECT_EQ(readAll(path), old);

  // Past the limit in one write, and cut inside the last of many blocks.
  for (const qsizetype size : {qsizetype(20000), qsizetype(4096 * 3 + 100)}) {
    SCOPED_TRACE(size);
    auto written = test_util::with_file_size_limit(
        4096 * 3, [&] { return writeWholeFile(path, QByteArray(size, 'n')); });
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, EFBIG);
    EXPECT_EQ(written.error().description, QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(readAll(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("data.json")});
  }

  const QByteArray fresh(4096 * 3, 'f');
  ASSERT_TRUE(
      test_util::with_file_size_limit(4096 * 3, [&] { return writeWholeFile(path, fresh); }).ok());
  EXPECT_EQ(readAll(path), fresh);
}

TEST(WriteWholeFile, OwnerOnlyFilesAndAFolderThatIsNotThere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString secret = dir.filePath(QStringLiteral("secrets.json"));
  ASSERT_TRUE(writeWholeFile(secret, "s", FileAccess::ownerOnly).ok());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto missing = writeWholeFile(dir.filePath(QStringLiteral("no/such/file")), "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(missing.error().description.isEmpty());
}

// A damaged file kept aside: the first copy takes "<name>.damaged", the same
// bytes again reuse it, other bytes take the next free name; every copy is
// the owner's only, and a missing file needs none.
TEST(KeepDamagedCopy, KeepsEachDistinctDamageOnceBesideTheFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("connections.json"));
  EXPECT_EQ(*keepDamagedCopy(path), QString());
  const auto put = [&](const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  const struct {
    QByteArray bytes;
    const char* copy;
  } steps[] = {{"[{\"id\":", ".damaged"},
               {"[{\"id\":", ".damaged"},
               {"[7]", ".damaged.1"},
               {"[{\"id\":", ".damaged"}};
  for (const auto& step : steps) {
    put(step.bytes);
    auto kept = keepDamagedCopy(path);
    ASSERT_TRUE(kept.ok()) << kept.error().toStdString();
    EXPECT_EQ(*kept, path + QLatin1String(step.copy));
    EXPECT_EQ(readAll(*kept), step.bytes);
    EXPECT_EQ(QFile::permissions(*kept) & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
  }
  EXPECT_EQ(readAll(path), QByteArray("[{\"id\":"));  // the file itself untouched
}

// The place of a JSON fault is a byte of the data, counted from 1, even
// where the reader points past the end of data cut short.
TEST(JsonProblem, NamesAByteInsideTheData) {
  const struct {
    QByteArray data;
    const char* said;
  } cases[] = {
      {"{\"a\": \"bc", "unterminated string at byte 9"},  // the reader says 10
      {"[1,,2]", "illegal value at byte 4"},
      {"[", "unterminated array at byte 1"},
      {"", "the file is empty"},
  };
  for (const auto& k : cases) {
    QJsonParseError error{};
    QJsonDocument::fromJson(k.data, &error);
    EXPECT_EQ(jsonProblem(error, k.data), QLatin1String(k.said)) << k.data.constData();
  }
}

}  // namespace
}  // namespace marlix::app
