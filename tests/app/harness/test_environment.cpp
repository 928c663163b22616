/*
 * Creates a private directory under /tmp with mkdtemp, makes six folders in it with mode 0700 and
 * points HOME and the XDG variables at them, then unsets the session bus and display variables and
 * selects Qt's offscreen platform. The root is kept in a file-level string so that the static
 * root() and home() answer without an instance; the destructor removes the whole tree and ignores
 * any error.
 */
#include "tests/app/harness/test_environment.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace marlix::app::testing {
namespace {

std::string g_root;

// Any mkdir failure, an existing path included, prints the path with the system error and aborts,
// so no test runs with a folder missing.
void makeDir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace

TestEnvironment::TestEnvironment() {
  // mkdtemp replaces the six X's in place, so tmpl holds the real path once the call succeeds.
  char tmpl[] = "/tmp/marlix_app_test_XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_root = tmpl;
  const struct {
    const char* variable;
    const char* folder;
  } folders[] = {
      {"HOME", "home"},
      {"XDG_CONFIG_HOME", "config"},
      {"XDG_DATA_HOME", "data"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_STATE_HOME", "state"},
      {"XDG_RUNTIME_DIR", "runtime"},
  };
  for (const auto& f : folders) {
    const std::string path = g_root + "/" + f.folder;
    makeDir(path, 0700);
    ::setenv(f.variable, path.c_str(), 1);
  }
  // Nothing may reach the user's session bus (keyring, notifications) or desktop.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

TestEnvironment::~TestEnvironment() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

QString TestEnvironment::root() { return QString::fromStdString(g_root); }

QString TestEnvironment::home() { return root() + QStringLiteral("/home"); }

}  // namespace marlix::app::testing
