#include "tests/app/harness/write_fault.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Set before the code is published and cleared after it is withdrawn, so a
// writer that sees a code also sees its folder.
std::atomic<int> g_code{0};
std::string g_folder;  // with a trailing slash

bool writeFails(int fd) {
  if (g_code.load(std::memory_order_acquire) == 0) return false;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  if (n <= 0) return false;
  return std::string_view(target, static_cast<size_t>(n)).starts_with(g_folder);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  if (writeFails(fd)) {
    errno = g_code.load(std::memory_order_acquire);
    return -1;
  }
  return real(fd, buf, n);
}

namespace marlix::app::testing {

WriteFault::WriteFault(const QString& folder, int code) {
  g_folder = QFile::encodeName(QDir(folder).canonicalPath()).toStdString() + "/";
  g_code.store(code, std::memory_order_release);
}

WriteFault::~WriteFault() { g_code.store(0, std::memory_order_release); }

}  // namespace marlix::app::testing
