#include "server/security/security_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "server/base/server_logs.h"
#include "server/security/security_change.h"
#include "server/security/security_file_steps.h"

namespace marlix::server {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Whether `name` ends in ".<digits>" and gives what comes before it.
bool strip_number(std::string_view& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  for (char c : name.substr(dot + 1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  name = name.substr(0, dot);
  return true;
}

// A name that only replace_security_file and keep_security_file give:
// "<something>.json.tmp.<pid>.<n>" or "<something>.json.old.<pid>.<n>".
bool is_leftover_name(std::string_view name) {
  if (!strip_number(name) || !strip_number(name)) return false;
  return name.ends_with(".json.tmp") || name.ends_with(".json.old");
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

}  // namespace

std::string unique_suffix() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

int sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

int write_temp(const std::string& tmp, std::string_view bytes) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int rc = write_all(fd, bytes);
  if (rc == 0 && ::fchmod(fd, 0600) != 0) rc = errno;  // in case the umask left less
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  return rc;
}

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

KeptSecurityFile keep_security_file(const std::filesystem::path& path) {
  KeptSecurityFile kept{path, {}, false};
  const std::string name = path.string() + ".old." + unique_suffix();
  if (::link(path.c_str(), name.c_str()) == 0)
    kept.kept = name;
  else
    kept.was_absent = errno == ENOENT;
  return kept;
}

void forget_kept_security_file(const KeptSecurityFile& kept) {
  if (!kept.kept.empty()) ::unlink(kept.kept.c_str());
}

Status put_back_security_file(const KeptSecurityFile& kept, std::string_view what) {
  const std::string file = std::string(what) + " (" + kept.path.string() + ")";
  int moved = ENOTSUP;  // no second name: nothing to put back
  if (!kept.kept.empty()) {
    moved = ::rename(kept.kept.c_str(), kept.path.c_str()) == 0 ? 0 : errno;
    // A rename between two names of one file leaves both (the change wrote
    // the same bytes, so the file is that content still).
    if (!moved) ::unlink(kept.kept.c_str());
  } else if (kept.was_absent)
    moved = ::unlink(kept.path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  if (moved) {
    tell_both_logs("error: " + file +
                   " holds a change that was refused: its previous content could not be put "
                   "back: " +
                   errno_text(moved));
    return err(std::string(what) + " put back: " + errno_text(moved));
  }
  // Until this sync, a power cut may keep the refused change and lose the
  // put-back.
  if (int e = sync_dir(kept.path.parent_path())) {
    tell_both_logs("warning: " + file +
                   " may hold a refused change after a power cut: its previous content was put "
                   "back, but the folder could not be synced: " +
                   errno_text(e));
    return err(std::string(what) + " put back: " + errno_text(e));
  }
  return {};
}

void remove_security_file_leftovers(const std::filesystem::path& dir, std::ostream& notices) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (!is_leftover_name(it->path().filename().string()) ||
        !std::filesystem::is_regular_file(it->symlink_status(st_ec)) || st_ec)
      continue;
    if (::unlink(it->path().c_str()) != 0)
      notices << "warning: cannot remove " << it->path().string() << ": " << errno_text(errno)
              << std::endl;
  }
}

Status replace_security_file(const std::filesystem::path& path, std::string_view bytes,
                             std::string_view what) {
  const std::string tmp = path.string() + ".tmp." + unique_suffix();
  const std::string prefix(what);
  std::filesystem::path dir = path.parent_path();
  // Not over a change of several files that is not yet whole on disk.
  MARLIX_TRY(settle_security_change(dir));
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
  // answers an error leaves the file as it was, after a power cut as well.
  const KeptSecurityFile kept = keep_security_file(path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    forget_kept_security_file(kept);
    return err(prefix + " rename: " + errno_text(e));
  }
  if (int e = sync_dir(dir)) {
    (void)put_back_security_file(kept, what);
    return err(prefix + " rename: " + errno_text(e));
  }
  forget_kept_security_file(kept);
  return {};
}

}  // namespace marlix::server
