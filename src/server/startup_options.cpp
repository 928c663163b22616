// Environment values are read at every call; nothing is cached.
#include "server/startup_options.h"

#include <cstdlib>

#include "catalog/unicode_text.h"
#include "common/utf8.h"

namespace marlix::server {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

uint16_t parse_port_argument(const std::string& text) {
  std::string_view digits = text;
  // Only one '+' is dropped: "+80" gives 80, while "++80" and "-1" give 1433; leading zeros are
  // accepted, so "0080" gives 80.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultTdsPort;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultTdsPort;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested after every digit, so the value never nears the uint32_t limit: "99999999999" stops
    // at 99999.
    if (value > 65535) return kDefaultTdsPort;
  }
  return static_cast<uint16_t>(value);
}

StartupArguments parse_startup_arguments(const std::vector<std::string>& args) {
  StartupArguments out;
  if (args.empty()) return out;
  out.database = args[0];
  if (args.size() >= 2) out.tds_port = parse_port_argument(args[1]);
  return out;
}

std::string bind_host_from_env() {
  auto host = env_text("MARLIXSQL_BIND_HOST");
  // The trim is only a test: " ::1 " is returned with its spaces.
  if (!host || catalog::trim_unicode_white_space(*host).empty()) return "127.0.0.1";
  return *host;
}

namespace {

std::optional<std::string> non_empty_env(const char* name) {
  auto v = env_text(name);
  // Tokens and the password treat a set but empty value exactly as unset.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> wire_token_from_env() { return non_empty_env("MARLIXSQL_WIRE_TOKEN"); }

std::optional<std::string> admin_token_from_env() { return non_empty_env("MARLIXSQL_ADMIN_TOKEN"); }

std::optional<TdsCredentials> tds_credentials_from_env() {
  auto password = non_empty_env("MARLIXSQL_TDS_PASSWORD");
  if (!password) return std::nullopt;
  // env_text rather than non_empty_env, so a set but empty MARLIXSQL_TDS_USER stays empty instead
  // of becoming "sa".
  return TdsCredentials{env_text("MARLIXSQL_TDS_USER").value_or("sa"), *password};
}

namespace {

// Milliseconds from a variable of digits only (at most nine); `fallback`
// when unset or anything else.
std::chrono::milliseconds millis_from_env(const char* name, std::chrono::milliseconds fallback) {
  auto text = env_text(name);
  // Nine digits at most keep ms below 1,000,000,000 (about 11.6 days), so int64_t cannot overflow;
  // "0" gives zero, while "30s" or "-5" give the fallback.
  if (!text || text->empty() || text->size() > 9) return fallback;
  int64_t ms = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return fallback;
    ms = ms * 10 + (c - '0');
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::chrono::milliseconds lock_timeout_from_env() {
  return millis_from_env("MARLIXSQL_LOCK_TIMEOUT_MS", std::chrono::milliseconds(30000));
}

std::chrono::milliseconds reopen_interval_from_env() {
  return millis_from_env("MARLIXSQL_REOPEN_INTERVAL_MS", std::chrono::milliseconds(3000));
}

}  // namespace marlix::server
