// Preloaded into the server program by the end-to-end tests: makes chosen
// file calls fail on files of a chosen name, as a failing device would.
// MARLIX_FAILING_CALLS names a control file whose lines read
// "<call> <file name> <errno>", for example "ftruncate marlix.wal 5"; it is
// read again at every such call, so that a test switches failures on and
// off while the server runs. Calls: fdatasync, fsync, ftruncate.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The errno that `call` on `fd` fails with now, or 0.
int injected_errno(const char* call, int fd) {
  const char* control = std::getenv("MARLIX_FAILING_CALLS");
  if (!control || !*control) return 0;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  if (n <= 0) return 0;
  const std::string_view path(target, static_cast<size_t>(n));
  const int in = ::open(control, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  std::string text;
  char buf[512];
  for (ssize_t got; (got = ::read(in, buf, sizeof buf)) > 0;) text.append(buf, got);
  ::close(in);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    char name[64], file[256];
    int code = 0;
    const std::string line = text.substr(at, end - at);
    if (std::sscanf(line.c_str(), "%63s %255s %d", name, file, &code) == 3 &&
        std::strcmp(name, call) == 0 && path.ends_with("/" + std::string(file)))
      return code;
    at = end + 1;
  }
  return 0;
}

template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fdatasync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fdatasync");
  if (const int e = injected_errno("fdatasync", fd)) {
    errno = e;
    return -1;
  }
  return real(fd);
}

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  if (const int e = injected_errno("fsync", fd)) {
    errno = e;
    return -1;
  }
  return real(fd);
}

extern "C" int ftruncate(int fd, off_t length) {
  static const auto real = next_definition<int (*)(int, off_t)>("ftruncate");
  if (const int e = injected_errno("ftruncate", fd)) {
    errno = e;
    return -1;
  }
  return real(fd, length);
}
