// The host a connected socket's peer connects from, as text without the
// port: what failures are counted by. Stateless.
#pragma once

#include <string>

namespace marlix::server {

// "a.b.c.d" (an IPv4-mapped IPv6 address as IPv4), an IPv6 address without
// brackets, "local" for a local socket, "unknown" when the system cannot say.
std::string peer_host(int fd);

}  // namespace marlix::server
