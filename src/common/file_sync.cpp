/*
 * Syncs one path through a read-only descriptor that is closed on every exit.
 */
#include "common/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace marlix {

Status sync_path(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(Error::io_errno("cannot open " + path.string() + " to sync it: "));
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // The error is built before close so that errno still holds the failure of fsync.
  const Error failed = rc != 0 ? Error::io_errno("cannot sync " + path.string() + ": ") : Error();
  ::close(fd);
  if (rc != 0) return err(failed);
  return {};
}

}  // namespace marlix
