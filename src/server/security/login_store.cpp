#include "server/security/login_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "common/file_read.h"
#include "common/private_files.h"
#include "server/base/rfc3339.h"
#include "server/security/password.h"
#include "server/security/security_file.h"
#include "server/security/users_json.h"

namespace marlix::server {
namespace {

constexpr const char* kUsersFile = "users.json";
constexpr const char* kUsersWhat = "login catalog";

}  // namespace

std::filesystem::path logins_file_path(const std::filesystem::path& data_root) {
  return data_root / kUsersFile;
}

Status load_logins_file(const std::filesystem::path& data_root, LoginRegistry& logins) {
  std::filesystem::path path = logins_file_path(data_root);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  auto text = read_whole_file(path);
  if (!text.ok()) return err("login catalog read: " + text.error());
  auto records = decode_users_json(*text);
  if (!records.ok()) return err("login catalog deserialize: " + records.error());
  MARLIX_ASSIGN_OR_RETURN(map, logins.write());
  map->clear();
  for (auto& r : *records) (*map)[login_key(r.username)] = std::move(r);
  return {};
}

std::string stored_login_name(const LoginRegistry& logins, std::string_view name) {
  auto map = logins.read();
  if (!map.ok()) return std::string(name);
  auto it = (*map)->find(login_key(name));
  return it == (*map)->end() ? std::string(name) : it->second.username;
}

Status add_bootstrap_login(LoginRegistry& logins, const TdsCredentials& credentials) {
  std::string key = login_key(credentials.user);
  std::string now = now_rfc3339();
  MARLIX_ASSIGN_OR_RETURN(map, logins.write());
  if (map->count(key)) return {};
  LoginRecord r;
  r.username = credentials.user;
  r.password_hash = new_password_hash(credentials.password);
  r.role = "security_admin";
  r.created_at = r.updated_at = r.password_changed_at = now;
  map->emplace(std::move(key), std::move(r));
  return {};
}

namespace {

Status make_data_root(const std::filesystem::path& path) {
  std::error_code ec;
  if (!path.parent_path().empty()) ec = create_private_directories(path.parent_path());
  if (ec) return err("login catalog mkdir: " + ec.message());
  return {};
}

// users.json's new bytes from `records`, or none when the file already
// holds them: nothing changed, and a start-up on a full disk must not fail
// on a write it does not need.
std::optional<std::string> users_file_bytes(const std::filesystem::path& path,
                                            std::vector<LoginRecord> records) {
  std::string bytes = encode_users_json(std::move(records));
  if (auto stored = read_whole_file(path.string()); stored.ok() && *stored == bytes)
    return std::nullopt;
  return bytes;
}

// Writes users.json from `records`, unless the file already holds those
// bytes. The caller holds the file's lock.
Status write_users_file(const std::filesystem::path& path, std::vector<LoginRecord> records) {
  std::optional<std::string> bytes = users_file_bytes(path, std::move(records));
  if (!bytes) return {};
  return replace_security_file(path, *bytes, kUsersWhat);
}

std::vector<LoginRecord> records_of(const LoginMap& map) {
  std::vector<LoginRecord> copy;
  copy.reserve(map.size());
  for (const auto& [key, r] : map) copy.push_back(r);
  return copy;
}

}  // namespace

Status save_logins_file(const std::filesystem::path& data_root, const LoginRegistry& logins) {
  std::filesystem::path path = logins_file_path(data_root);
  MARLIX_TRY(make_data_root(path));
  // The file lock spans copy and write, so saves land in the order of their copies.
  auto file_lock = lock_security_file(path);
  std::vector<LoginRecord> copy;
  {
    MARLIX_ASSIGN_OR_RETURN(map, logins.read());
    copy = records_of(*map);
  }
  return write_users_file(path, std::move(copy));
}

Result<bool> commit_login_change(const std::filesystem::path& data_root, LoginRegistry& logins,
                                 const LoginChange& change, std::vector<SecurityFileChange> with) {
  std::filesystem::path path = logins_file_path(data_root);
  // Held until the registry has the change: every other save waits, so none
  // writes the file from a registry that lacks a change already written.
  auto file_lock = lock_security_file(path);
  LoginMap next;
  {
    MARLIX_ASSIGN_OR_RETURN(map, logins.read());
    next = *map;
  }
  MARLIX_ASSIGN_OR_RETURN(changed, change(next));
  if (!changed) return false;
  MARLIX_TRY(make_data_root(path));
  if (std::optional<std::string> bytes = users_file_bytes(path, records_of(next)))
    with.push_back({kUsersFile, std::move(*bytes), kUsersWhat});
  SecurityCommit committed = commit_security_files(data_root, with);
  if (!committed.stands) return err(committed.status.error());
  // Applied again rather than copied over: a sign-in may have counted a
  // failure since the copy was taken. Should it ever decide otherwise than
  // on the copy, the registry takes what the file now holds.
  {
    MARLIX_ASSIGN_OR_RETURN(map, logins.write());
    if (auto applied = change(*map); !applied.ok()) *map = std::move(next);
  }
  if (!committed.status.ok()) return err(committed.status.error());
  return true;
}

}  // namespace marlix::server
