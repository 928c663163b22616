// The hosts at both ends of a connected socket, as text without the port:
// what failures are counted by, and what an open server checks. Stateless.
#pragma once

#include <string>

namespace marlix::server {

// "a.b.c.d" (an IPv4-mapped IPv6 address as IPv4), an IPv6 address without
// brackets, "local" for a local socket, "unknown" when the system cannot say.
std::string peer_host(int fd);

// The address the connection reached, in the same forms; "localhost" for a
// local socket, empty when the system cannot say.
std::string local_host(int fd);

}  // namespace marlix::server
