// What the server program takes from its arguments and environment: the
// default database, the TDS port, the bind host, the tokens and the bootstrap
// login. A variable whose value is not valid UTF-8 counts as unset.
// Nothing here fails: an unusable value falls back to its default.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/security/login_store.h"

namespace marlix::server {

inline constexpr uint16_t kDefaultTdsPort = 1433;

// The value of an environment variable, none when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// A decimal port from 0 to 65535 with an optional leading "+"; anything else
// (empty, other signs, spaces, other characters, too large) gives 1433.
uint16_t parse_port_argument(const std::string& text);

struct StartupArguments {
  std::string database = "default";
  uint16_t tds_port = kDefaultTdsPort;
};

// `args` excludes the program name. The port is read only when a database
// name is given; arguments after the second are ignored.
StartupArguments parse_startup_arguments(const std::vector<std::string>& args);

// MARLIXSQL_BIND_HOST untrimmed, unless unset or only white space:
// "127.0.0.1".
std::string bind_host_from_env();

// MARLIXSQL_WIRE_TOKEN / MARLIXSQL_ADMIN_TOKEN; an empty value is none.
std::optional<std::string> wire_token_from_env();
std::optional<std::string> admin_token_from_env();

// Present only with a non-empty MARLIXSQL_TDS_PASSWORD; the user is
// MARLIXSQL_TDS_USER as set (even empty), else "sa".
std::optional<TdsCredentials> tds_credentials_from_env();

// MARLIXSQL_LOCK_TIMEOUT_MS: how long a statement waits for a database's
// write lock, in milliseconds (digits only); 30 seconds when unset or unusable.
std::chrono::milliseconds lock_timeout_from_env();

// MARLIXSQL_REOPEN_INTERVAL_MS: the least time between two tries to open
// again a database whose log failed or whose opening failed, in milliseconds
// (digits only); 3 seconds when unset or unusable.
std::chrono::milliseconds reopen_interval_from_env();

}  // namespace marlix::server
