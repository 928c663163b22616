// Paths are joined with std::filesystem; the directory scan for a
// case-insensitive match reads the data root once per call.
#include "executor/database_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "catalog/names.h"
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

}  // namespace

Status validate_database_name(std::string_view name) {
  bool ok = !name.empty() && name != "." && name != "..";
  for (char32_t c : utf8_decode(name)) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);  // C0, DEL and C1
    if (control || c == U'/' || c == U'\\') ok = false;
  }
  if (ok) return {};
  return err("invalid database name '" + std::string(name) + "'");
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
