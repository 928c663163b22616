// The calls are wrapped by name (dlsym's next definition), so every file
// call of the test program passes here; only the chosen file's fail.
#include "server/failing_writes.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace {

// The errno matching calls fail with, and 0 while no failure is set. The constructor stores it
// last, so a call that sees it nonzero (acquire) also sees the dir, file, mask and count stored
// before it.
std::atomic<int> g_write_errno{0};
// A FailingCall bitmask, tested against each wrapper's kind: kWrites | kSyncs = 3 fails pwrite,
// write and fdatasync, but not ftruncate or pread.
std::atomic<int> g_failing_calls{marlix::server::kWrites};
std::atomic<int> g_failures_left{0};  // 0: every matching call fails
std::string g_write_dir;              // set only while calls go on
std::string g_write_file;             // likewise

// The errno `call` on `fd` fails with now, or 0 when it goes on.
int call_fails(int fd, marlix::server::FailingCall call) {
  const int sys_errno = g_write_errno.load(std::memory_order_acquire);
  if (sys_errno == 0) return 0;
  if (!(g_failing_calls.load(std::memory_order_acquire) & call)) return 0;
  char link[32];
  // The descriptor's current path comes from its /proc link; a descriptor whose link cannot be
  // read never fails.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  if (n <= 0) return 0;
  const std::string_view path(target, static_cast<size_t>(n));
  // With dir "/d" and file "wal", "/d/x/wal" fails but "/d/x/new.wal" does not.
  if (!path.starts_with(g_write_dir) || !path.ends_with("/" + g_write_file)) return 0;
  int left = g_failures_left.load(std::memory_order_acquire);
  if (left == 0) return sys_errno;
  // Counted down to the last failure, after which the device works again.
  while (left > 0 && !g_failures_left.compare_exchange_weak(left, left - 1)) {
  }
  // The call that takes the last failure clears the errno, so with times = 2 the third matching
  // call goes on.
  if (left == 1) g_write_errno.store(0, std::memory_order_release);
  // If other threads took the remaining failures first, left is 0 here and this call goes on.
  return left > 0 ? sys_errno : 0;
}

template <class Fn>
Fn next_definition(const char* name) {
  // RTLD_NEXT finds the next definition of `name` after this object in lookup order, so each
  // wrapper can still reach the real call.
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  static const auto real = next_definition<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  // A failing call returns -1 with errno set and never reaches the real function, so nothing is
  // written, synced or cut.
  if (const int e = call_fails(fd, marlix::server::kWrites)) {
    errno = e;
    return -1;
  }
  return real(fd, buf, n, offset);
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  static const auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  if (const int e = call_fails(fd, marlix::server::kWrites)) {
    errno = e;
    return -1;
  }
  return real(fd, buf, n);
}

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  static const auto real = next_definition<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (const int e = call_fails(fd, marlix::server::kReads)) {
    errno = e;
    return -1;
  }
  return real(fd, buf, n, offset);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fdatasync");
  if (const int e = call_fails(fd, marlix::server::kSyncs)) {
    errno = e;
    return -1;
  }
  return real(fd);
}

extern "C" int ftruncate(int fd, off_t length) {
  static const auto real = next_definition<int (*)(int, off_t)>("ftruncate");
  if (const int e = call_fails(fd, marlix::server::kCuts)) {
    errno = e;
    return -1;
  }
  return real(fd, length);
}

namespace marlix::server {

FailingWrites::FailingWrites(const std::string& dir, const std::string& file, int sys_errno,
                             int calls, int times) {
  g_write_dir = dir;
  g_write_file = file;
  g_failing_calls.store(calls, std::memory_order_release);
  g_failures_left.store(times, std::memory_order_release);
  g_write_errno.store(sys_errno, std::memory_order_release);
}

// Only the errno is cleared, which makes every wrapper pass calls through; dir, file, mask and
// count stay until the next constructor.
FailingWrites::~FailingWrites() { g_write_errno.store(0, std::memory_order_release); }

}  // namespace marlix::server
