#include "server/security/security_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace marlix::server {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Opens a directory and syncs it, making a rename or creation in it durable.
int sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Writes, syncs and closes a new temporary file; returns 0 or an errno value.
int write_temp(const std::string& tmp, std::string_view bytes) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int rc = write_all(fd, bytes);
  if (rc == 0 && ::fchmod(fd, 0600) != 0) rc = errno;  // in case the umask left less
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  return rc;
}

}  // namespace

std::unique_lock<std::mutex> lock_security_file(const std::filesystem::path& path) {
  static std::mutex table_mu;
  // Entries are never removed: the data root holds a handful of these files.
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  std::string key = (ec ? path : abs).lexically_normal().string();
  std::mutex* mu;
  {
    std::lock_guard<std::mutex> g(table_mu);
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    mu = slot.get();
  }
  return std::unique_lock<std::mutex>(*mu);
}

Status replace_security_file(const std::filesystem::path& path, std::string_view bytes,
                             std::string_view what) {
  static std::atomic<uint64_t> counter{0};
  const std::string unique =
      std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  const std::string tmp = path.string() + ".tmp." + unique;
  const std::string prefix(what);
  std::filesystem::path dir = path.parent_path();
  if (int e = write_temp(tmp, bytes)) {
    ::unlink(tmp.c_str());
    return err(prefix + " write: " + errno_text(e));
  }
  if (int e = sync_dir(dir)) {
    ::unlink(tmp.c_str());
    return err(prefix + " write: " + errno_text(e));
  }
  // The old file keeps a second name until the new one is in place for good,
  // so that a failure after the rename can put it back: a change that
  // answers an error leaves the file as it was. (Where no hard link can be
  // made, the rename goes ahead without that way back.)
  const std::string kept = path.string() + ".old." + unique;
  const bool kept_old = ::link(path.c_str(), kept.c_str()) == 0;
  const bool was_absent = !kept_old && errno == ENOENT;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    if (kept_old) ::unlink(kept.c_str());
    return err(prefix + " rename: " + errno_text(e));
  }
  if (int e = sync_dir(dir)) {
    if (kept_old)
      ::rename(kept.c_str(), path.c_str());
    else if (was_absent)
      ::unlink(path.c_str());
    return err(prefix + " rename: " + errno_text(e));
  }
  if (kept_old) ::unlink(kept.c_str());
  return {};
}

}  // namespace marlix::server
