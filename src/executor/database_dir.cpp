// Paths are joined with std::filesystem; the directory scan for a
// case-insensitive match reads the data root once per call.
#include "executor/database_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "catalog/names.h"
#include "common/file_sync.h"
#include "common/quoted.h"
#include "common/utf8.h"

namespace marlix::executor {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> utf8_env(const char* var) {
  const char* v = std::getenv(var);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The current user's home directory from the password database.
std::optional<std::string> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
  if (!is_valid_utf8(found->pw_dir)) return std::nullopt;
  return std::string(found->pw_dir);
}

// A hidden folder's name starts with a byte that is not UTF-8 (listings
// keep only UTF-8 names) and a control character (refused in every
// database name), so no request can list or address it.
constexpr std::string_view kRetiredPrefix = "\377\001dropped-";  // 0xFF, 0x01, "dropped-"
constexpr std::string_view kMakingPrefix = "\377\001creating-";  // 0xFF, 0x01, "creating-"

std::atomic<DropStepHook> g_drop_hook{nullptr};

void reached(DropStep step) {
  if (DropStepHook h = g_drop_hook.load()) h(step);
}

std::string random_suffix() {
  std::random_device rd;
  const uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// rename(2) that never replaces an existing entry (plain rename would take
// the place of an empty folder of that name). 0 or an errno value.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the name is random, so a check suffices.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Syncs every regular file directly in `dir`, then `dir` itself.
Status sync_files_and_folder(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (fs::is_regular_file(it->symlink_status(st_ec)) && !st_ec) MARLIX_TRY(sync_path(it->path()));
  }
  if (ec) return err(Error::io(ec, "cannot list " + dir.string() + ": "));
  return sync_path(dir);
}

// Gives `from` a new hidden name with `prefix` in `root` (a random suffix,
// tried again on a clash): 0 or an errno value.
int rename_to_hidden(const fs::path& from, const fs::path& root, std::string_view prefix,
                     fs::path& hidden) {
  int rc = EEXIST;
  for (int tries = 0; rc == EEXIST && tries < 8; ++tries) {
    hidden = root / (std::string(prefix) + random_suffix());
    rc = rename_no_replace(from, hidden);
  }
  return rc;
}

}  // namespace

void set_drop_step_hook(DropStepHook hook) { g_drop_hook.store(hook); }

bool is_hidden_name(std::string_view entry) {
  return entry.starts_with(kRetiredPrefix) || entry.starts_with(kMakingPrefix);
}

Status sync_new_database_dir(const fs::path& dir) {
  MARLIX_TRY(sync_files_and_folder(dir));
  return sync_path(dir.parent_path());
}

Result<fs::path> make_hidden_database_dir(const fs::path& root) {
  int rc = EEXIST;
  fs::path made;
  for (int tries = 0; rc == EEXIST && tries < 8; ++tries) {
    made = root / (std::string(kMakingPrefix) + random_suffix());
    rc = ::mkdir(made.c_str(), 0700) == 0 ? 0 : errno;
  }
  if (rc != 0) return err(Error::io(rc, std::string("cannot make a folder: ") + std::strerror(rc)));
  return made;
}

Status publish_database_dir(const fs::path& made, const fs::path& dir, std::ostream& notices) {
  MARLIX_TRY(sync_files_and_folder(made));
  if (int rc = rename_no_replace(made, dir))
    return err(
        Error::io(rc, "cannot put it in place as " + dir.string() + ": " + std::strerror(rc)));
  Status synced = sync_path(dir.parent_path());
  if (synced.ok()) return {};
  // In place but not for good: a power cut could keep the rename, so the
  // folder leaves the namespace again, durably, before the error is given.
  if (int rc = rename_no_replace(dir, made)) {
    notices << "warning: database folder " << dir.string()
            << " stays although its creation failed (" << synced.error()
            << "): it could not be renamed back: " << std::strerror(rc) << std::endl;
  } else if (Status again = sync_path(dir.parent_path()); !again.ok()) {
    notices << "warning: database folder " << dir.string()
            << " may come back after a power cut although its creation failed (" << synced.error()
            << "): taking it back could not be synced: " << again.error() << std::endl;
  }
  return synced;
}

Result<fs::path> retire_database_dir(const fs::path& dir, std::ostream& notices) {
  const fs::path root = dir.parent_path();
  fs::path retired;
  const int rc = rename_to_hidden(dir, root, kRetiredPrefix, retired);
  if (rc != 0) return err(Error::io(rc, std::string("cannot rename: ") + std::strerror(rc)));
  reached(DropStep::kRetired);
  if (Status synced = sync_path(root); !synced.ok()) {
    // Not durable: the files must not go while a power cut could still
    // bring the folder back under its name. Nor may a power cut keep the
    // retirement of a database whose drop answered an error, which the next
    // start would finish: the folder comes back under its name, durably.
    if (int back = rename_no_replace(retired, dir)) {
      notices << "warning: database folder " << dir.string()
              << " is gone now although its drop failed (" << synced.error()
              << "): it could not be renamed back: " << std::strerror(back) << std::endl;
    } else if (Status again = sync_path(root); !again.ok()) {
      notices << "warning: database folder " << dir.string()
              << " may be gone after a power cut although its drop failed (" << synced.error()
              << "): putting it back could not be synced: " << again.error() << std::endl;
    }
    return err(synced.error());
  }
  reached(DropStep::kRetireSynced);
  return retired;
}

Status remove_retired_dir(const fs::path& retired) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(retired, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return err(Error::io(ec, "cannot list " + retired.string() + ": "));
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, ec);
    if (ec) return err(Error::io(ec, "cannot remove " + entry.string() + ": "));
    reached(DropStep::kEntryRemoved);
  }
  fs::remove(retired, ec);
  if (ec) return err(Error::io(ec, "cannot remove " + retired.string() + ": "));
  reached(DropStep::kRemoved);
  return {};
}

void finish_interrupted_work(const fs::path& root, std::ostream& notices) {
  std::vector<fs::path> retired;
  std::vector<fs::path> unfinished;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    const std::string name = it->path().filename().string();
    if (!is_hidden_name(name) || !fs::is_directory(it->symlink_status(st_ec)) || st_ec) continue;
    (name.starts_with(kRetiredPrefix) ? retired : unfinished).push_back(it->path());
  }
  // Never in the namespace: nothing to make durable first.
  for (const fs::path& dir : unfinished) {
    std::error_code rm_ec;
    fs::remove_all(dir, rm_ec);
    if (rm_ec)
      notices << "warning: the files of a database whose creation was interrupted are kept until "
                 "the next start: cannot remove "
              << dir.string() << ": " << rm_ec.message() << std::endl;
  }
  if (retired.empty()) return;
  if (Status synced = sync_path(root); !synced.ok()) {
    notices << "warning: dropped databases' files are kept until the next start: " << synced.error()
            << std::endl;
    return;
  }
  for (const fs::path& dir : retired) {
    Status removed = remove_retired_dir(dir);
    if (!removed.ok())
      notices << "warning: a dropped database's files are kept until the next start: "
              << removed.error() << std::endl;
  }
}

Status validate_database_name(std::string_view name) {
  bool ok = !name.empty() && name != "." && name != "..";
  for (char32_t c : utf8_decode(name)) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);  // C0, DEL and C1
    if (control || c == U'/' || c == U'\\') ok = false;
  }
  if (ok) return {};
  return err("invalid database name " + single_quoted(name));
}

Result<std::string> data_root() {
  if (auto root = utf8_env("MARLIXSQL_DATA_ROOT")) return *root;
  std::optional<std::string> home = utf8_env("HOME");
  if (!home) home = passwd_home();
  if (!home) return err("cannot determine the home directory for the data root");
  return (fs::path(*home) / "Library" / "Application Support" / "MarlixSQL").string();
}

Result<std::string> database_data_dir(std::string_view name) {
  MARLIX_ASSIGN_OR_RETURN(root, data_root());
  return database_dir_in(root, name);
}

std::string database_dir_in(const std::string& root, std::string_view name) {
  const fs::path base(root);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(base / std::string(name), ec))) {
    return (base / std::string(name)).string();
  }
  std::vector<std::string> matches;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (catalog::ascii_iequals(entry, name)) matches.push_back(entry);
  }
  if (!matches.empty()) {
    std::sort(matches.begin(), matches.end());  // same answer on every call
    return (base / matches.front()).string();
  }
  return (base / std::string(name)).string();
}

}  // namespace marlix::executor
