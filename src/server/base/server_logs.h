// The server's two logs: standard output (kept by the service manager as
// the server log) and standard error. A line said on both is one that an
// operator must see wherever they look.
#pragma once

#include <string>

namespace marlix::server {

// Writes `line` and a newline to standard output and standard error,
// flushing each.
void tell_both_logs(const std::string& line);

}  // namespace marlix::server
