// The catalog file protocol. A save writes the whole document to the
// temporary file and syncs it, copies the old main file to the backup and
// syncs that, renames the temporary file over the main file, syncs the main
// file and its directory. A crash at any point leaves either a complete
// temporary file or an intact main file (and a backup from the last save),
// and loading tries temporary, main, backup in that order, finishing an
// interrupted save when the temporary file parses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalog/catalog.h"
#include "catalog/catalog_file_hook.h"
#include "catalog/schema_json.h"
#include "common/file_read.h"
#include "common/private_files.h"
#include "common/utf8.h"

namespace marlix::catalog {

namespace fs = std::filesystem;

namespace {

std::atomic<SaveStepHook> g_hook{nullptr};

void reached(SaveStep step) {
  if (SaveStepHook h = g_hook.load()) h(step);
}

// The call that just failed, its errno's text after `prefix`.
Error os_error(const std::string& prefix = {}) { return Error::io_errno(prefix); }

std::string with_extension(const std::string& path, const char* ext) {
  return fs::path(path).replace_extension(ext).string();
}

// Full sync of an open descriptor (fsync flushes data and metadata on Linux).
bool full_sync(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

Status write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error());
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Opens `path` read-only and syncs it; a file that cannot be opened is
// skipped without failing.
Status sync_existing(const std::string& path, const char* prefix) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  bool ok = full_sync(fd);
  Error e = ok ? Error() : os_error(prefix);
  ::close(fd);
  if (!ok) return err(std::move(e));
  return {};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_file(const std::string& path) {
  MARLIX_ASSIGN_OR_RETURN(out, read_whole_file(path));
  if (!is_valid_utf8(out)) return err("stream did not contain valid UTF-8");
  return out;
}

}  // namespace

void set_save_step_hook(SaveStepHook hook) { g_hook.store(hook); }

Status sync_parent_dir(const std::string& path) {
  fs::path p(path);
  if (!p.has_parent_path() && !p.has_filename()) return {};
  if (p == p.root_path()) return {};  // the root has no parent
  // A bare file name lives in the current directory.
  std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(os_error("catalog dir open: "));
  bool ok = full_sync(fd);
  Error e = ok ? Error() : os_error("catalog dir sync: ");
  ::close(fd);
  if (!ok) return err(std::move(e));
  return {};
}

Status Catalog::save_to_file(const std::string& path) const {
  std::lock_guard save_lock(save_mu_);
  return save_locked(path);
}

Status Catalog::save_to_file_if_changed(const std::string& path) const {
  std::lock_guard save_lock(save_mu_);
  if (saved_ && saved_->first == path && saved_->second == version()) return {};
  return save_locked(path);
}

Status Catalog::save_locked(const std::string& path) const {
  saved_.reset();  // a failed save leaves the file in doubt
  auto [tables, shown_version] = versioned_snapshot();
  for (const auto& t : tables) {
    Status s = check_storable_defaults(t);
    if (!s.ok()) return err("catalog serialize: " + s.error());
  }
  const std::string doc = serialize_schemas_pretty(tables);
  reached(SaveStep::kSerialized);

  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    const std::error_code ec = create_private_directories(parent);
    if (ec) return err(Error::io(ec, "catalog mkdir: "));
  }
  reached(SaveStep::kDirectoryReady);

  const std::string tmp = with_extension(path, ".json.tmp");
  const std::string bak = with_extension(path, ".json.bak");

  int fd = open_private(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return err(os_error("catalog temp open: "));
  reached(SaveStep::kTempOpened);
  // A temporary file cut short goes: loading takes it first, and a partial
  // one beside no main file would fail every later load.
  Status w = write_all(fd, doc);
  if (!w.ok()) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(w.error().with_prefix("catalog temp write: "));
  }
  reached(SaveStep::kTempWritten);
  if (!full_sync(fd)) {
    Error e = os_error("catalog temp sync: ");
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(std::move(e));
  }
  ::close(fd);
  reached(SaveStep::kTempSynced);

  if (exists(path)) {
    std::error_code ec;
    fs::copy_file(path, bak, fs::copy_options::overwrite_existing, ec);
    // The copy takes the main file's mode; it is set here as well, so the
    // backup is private even where the main file was not.
    if (!ec) fs::permissions(bak, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) return err(Error::io(ec, "catalog backup copy: "));
    reached(SaveStep::kBackupCopied);
    MARLIX_TRY(sync_existing(bak, "catalog backup sync: "));
    reached(SaveStep::kBackupSynced);
  }

  if (::rename(tmp.c_str(), path.c_str()) != 0) return err(os_error("catalog rename: "));
  reached(SaveStep::kRenamed);

  MARLIX_TRY(sync_existing(path, "catalog file sync: "));
  reached(SaveStep::kMainSynced);

  Status dir = sync_parent_dir(path);
  reached(SaveStep::kDirSynced);
  if (dir.ok()) saved_.emplace(path, shown_version);
  return dir;
}

Status Catalog::load_from_file(const std::string& path) {
  // Loading may finish an interrupted save by renaming; keep saves out.
  std::lock_guard save_lock(save_mu_);

  const std::string tmp = with_extension(path, ".json.tmp");
  const std::string bak = with_extension(path, ".json.bak");
  std::optional<std::string> last_error;

  for (const std::string& candidate : {tmp, path, bak}) {
    if (!exists(candidate)) continue;
    auto text = read_file(candidate);
    if (!text.ok()) {
      last_error = "catalog read: " + text.error();
      continue;
    }
    auto tables = deserialize_schemas(*text);
    if (!tables.ok()) {
      last_error = "catalog deserialize: " + tables.error();
      continue;
    }
    restore(std::move(tables).value());
    if (candidate == tmp) {
      // Finish the save the temporary file belongs to; failures here leave
      // a state the next load handles the same way.
      if (::rename(tmp.c_str(), path.c_str()) == 0) (void)sync_parent_dir(path);
    }
    return {};
  }
  if (last_error) return err(*last_error);
  return err("catalog read: " + path);
}

}  // namespace marlix::catalog
