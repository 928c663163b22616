// LoginRecord: what the server stores about one login, field for field the
// objects of users.json (same order as the file's keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marlix::server {

// The role of a login created without one, and of a stored record without it.
inline std::string default_login_role() { return "developer"; }

struct LoginRecord {
  std::string username;       // as created: case and surrounding spaces kept
  std::string password_hash;  // v2 hash text (or an older v1 / plain text)
  std::string role = default_login_role();
  std::vector<std::string> password_history;  // earlier hashes, newest first, at most five
  std::string created_at;                     // RFC 3339 texts; empty when unknown
  std::string updated_at;
  std::string password_changed_at;
  std::string password_expires_at;  // empty: never expires
  bool disabled = false;
  uint32_t failed_login_count = 0;  // saturates at UINT32_MAX
  std::optional<uint64_t> locked_until_epoch;

  bool operator==(const LoginRecord&) const = default;
};

// Login registry: records keyed by login_key(username).
using LoginMap = std::unordered_map<std::string, LoginRecord>;

// Full Unicode lower-case form of a login name, the registry's key.
std::string login_key(std::string_view username);

// True when both names find the same login: their keys are equal. The name
// in a role or permission record is compared with a login's name this way.
bool same_login(std::string_view a, std::string_view b);

}  // namespace marlix::server
