// Modes are set with fchmod/fchmodat after creation, since the umask can only
// be trusted to take bits away. The folder is tightened before its files, so
// that from then on nobody else can swap an entry between its check and its
// chmod.
#include "common/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace marlix {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Closes a descriptor or directory stream on every path out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) ::closedir(dir);
  }
};

// Tightens one entry already known to be open to others. `chmod` performs the
// change and returns 0 or an errno value.
template <typename Chmod>
Status tighten(const std::string& path, const struct stat& st, mode_t target, std::ostream& notices,
               Chmod chmod) {
  const std::string wrong =
      path + " can be read or written by other users (mode " + mode_text(st.st_mode) + ")";
  if (st.st_uid != ::geteuid())
    return err(wrong + " and belongs to another user (uid " + std::to_string(st.st_uid) +
               "), so the server cannot keep it private; refusing to open it");
  const int e = chmod();
  // Removed or renamed after the stat (another process's temporary file or
  // lock): nothing is left there to keep private.
  if (e == ENOENT) return {};
  if (e != 0)
    return err(wrong + " and cannot be made " + mode_text(target) + ": " + std::strerror(e) +
               "; refusing to open it");
  notices << "warning: " << path << " could be read or written by other users (mode "
          << mode_text(st.st_mode) << "); its mode is now " << mode_text(target) << std::endl;
  return {};
}

}  // namespace

int open_private(const char* path, int flags) {
  if (!(flags & O_CREAT)) return ::open(path, flags);
  for (;;) {
    if (!(flags & O_EXCL)) {
      const int fd = ::open(path, flags & ~O_CREAT);
      if (fd >= 0 || errno != ENOENT) return fd;
    }
    const int fd = ::open(path, flags | O_EXCL, kPrivateFileMode);
    if (fd >= 0) {
      if (::fchmod(fd, kPrivateFileMode) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
      }
      return fd;
    }
    // Created by someone else between the two opens: open that one.
    if (errno != EEXIST || (flags & O_EXCL)) return -1;
  }
}

std::error_code create_private_directories(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  const fs::path dir = path.has_filename() ? path : path.parent_path();  // "a/b/" names a/b
  // Missing parents as mkdir -p makes them, except that even under umask 000
  // none is writable by others (who could otherwise move the data away), and
  // the umask cannot leave the owner unable to create the next level.
  fs::path prefix;
  for (const fs::path& part : dir.parent_path()) {
    prefix /= part;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) continue;
    if (::mkdir(prefix.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;
      return {errno, std::generic_category()};
    }
    if (::stat(prefix.c_str(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
      ::chmod(prefix.c_str(), (st.st_mode & 07777) | S_IRWXU);
  }
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0) {
    const int e = errno;
    if (e == EEXIST && fs::is_directory(dir, ec)) return {};
    return {e, std::generic_category()};
  }
  if (::chmod(dir.c_str(), kPrivateDirMode) != 0) return {errno, std::generic_category()};
  return {};
}

Status secure_private_folder(const fs::path& dir, std::ostream& notices) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err("cannot open " + dir.string() + ": " + std::strerror(errno));
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return err("cannot read the mode of " + dir.string() + ": " + std::strerror(errno));
  if (st.st_mode & kOthersBits) {
    MARLIX_TRY(tighten(dir.string(), st, kPrivateDirMode, notices,
                       [&] { return ::fchmod(fd, kPrivateDirMode) == 0 ? 0 : errno; }));
  }

  const int list_fd = ::dup(fd);
  if (list_fd < 0) return err("cannot list " + dir.string() + ": " + std::strerror(errno));
  DIR* listing = ::fdopendir(list_fd);
  if (!listing) {
    const int e = errno;
    ::close(list_fd);
    return err("cannot list " + dir.string() + ": " + std::strerror(e));
  }
  DirCloser dir_closer{listing};
  while (const struct dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat file {};
    if (::fstatat(fd, name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (!S_ISREG(file.st_mode) || !(file.st_mode & kOthersBits)) continue;
    MARLIX_TRY(tighten((dir / name).string(), file, kPrivateFileMode, notices,
                       [&] { return ::fchmodat(fd, name, kPrivateFileMode, 0) == 0 ? 0 : errno; }));
  }
  return {};
}

}  // namespace marlix
