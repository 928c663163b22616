// The program finds the server it carries only as an executable file named
// MarlixSQL_Server in its own folder.
#include "app/platform/build_info.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

TEST(AppBuildInfo, BundledServerIsAnExecutableBesideTheProgram) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  AppBuildInfo info(folder.path());
  EXPECT_EQ(info.programFolder(), folder.path());
  EXPECT_EQ(info.bundledServerPath(), std::nullopt);

  QFile server(folder.filePath(QStringLiteral("MarlixSQL_Server")));
  ASSERT_TRUE(server.open(QIODevice::WriteOnly));
  server.close();
  EXPECT_EQ(info.bundledServerPath(), std::nullopt) << "not executable";
  ASSERT_TRUE(server.setPermissions(server.permissions() | QFile::ExeOwner));
  EXPECT_EQ(info.bundledServerPath(), folder.filePath(QStringLiteral("MarlixSQL_Server")));

  EXPECT_FALSE(info.version().isEmpty());
  EXPECT_FALSE(info.build().isEmpty());
  EXPECT_EQ(AppBuildInfo().programFolder(), QCoreApplication::applicationDirPath());
}

}  // namespace
}  // namespace marlix::app
