// Where the application's files go, from the environment and from the
// setters tests use.
#include "app/platform/paths.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace marlix::app {
namespace {

// Sets an environment variable for the scope, restoring what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

class PathsTest : public ::testing::Test {
 protected:
  // The setters leave overrides in Paths, so reset runs after every test to keep one test's home
  // or folders from reaching the next.
  void TearDown() override { Paths::reset(); }
};

TEST_F(PathsTest, AppFolderAndSystemFilesFollowTheirRoots) {
  Paths::setHome(QStringLiteral("/home/ann"));
  EXPECT_EQ(Paths::appFolder(), QStringLiteral("/home/ann/Library/Application Support/MarlixSQL"));
  EXPECT_EQ(Paths::installedDaemonPlist(),
            QStringLiteral("/Library/LaunchDaemons/com.marlixsql.server.plist"));
  EXPECT_EQ(Paths::installStamp(),
            QStringLiteral("/Library/Application Support/MarlixSQL/install-version.json"));
  // Only the system-wide paths take the prefix; the home-based app folder does not.
  Paths::setSystemPrefix(QStringLiteral("/tmp/root"));
  EXPECT_EQ(Paths::installedDaemonPlist(),
            QStringLiteral("/tmp/root/Library/LaunchDaemons/com.marlixsql.server.plist"));
  Paths::reset();
  // After reset, home is read from HOME again rather than from the override.
  EXPECT_EQ(Paths::home(), QString::fromLocal8Bit(qgetenv("HOME")));
}

TEST_F(PathsTest, CacheAndSecretsFollowXdgUnlessSet) {
  Paths::setHome(QStringLiteral("/home/ann"));
  {
    ScopedEnv cache("XDG_CACHE_HOME", "/xdg/cache");
    ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(Paths::cacheFolder(), QStringLiteral("/xdg/cache/MarlixSQL"));
    EXPECT_EQ(Paths::secretsFolder(), QStringLiteral("/xdg/data/MarlixSQL"));
  }
  {
    // Relative values are not XDG folders: the defaults under home apply.
    ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
    // A variable that is set but empty is treated like a relative one, so the default under home
    // is used.
    ScopedEnv data("XDG_DATA_HOME", "");
    EXPECT_EQ(Paths::cacheFolder(), QStringLiteral("/home/ann/.cache/MarlixSQL"));
    EXPECT_EQ(Paths::secretsFolder(), QStringLiteral("/home/ann/.local/share/MarlixSQL"));
  }
  // Explicit folders win over both the XDG variables and the defaults under home.
  Paths::setCacheFolder(QStringLiteral("/c"));
  Paths::setSecretsFolder(QStringLiteral("/s"));
  EXPECT_EQ(Paths::cacheFolder(), QStringLiteral("/c"));
  EXPECT_EQ(Paths::secretsFolder(), QStringLiteral("/s"));
}

}  // namespace
}  // namespace marlix::app
