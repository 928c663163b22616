/*
 * Turns the addresses at a socket's two ends into host text. Both public functions fetch a
 * sockaddr_storage and share address_text; they differ only in what they return for a local socket
 * and on failure.
 */
#include "server/base/peer_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace marlix::server {
namespace {

// An IP address as text ("" when not one).
std::string address_text(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    // A null result from inet_ntop becomes the empty text.
    return ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) ? text : "";
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    // A mapped address keeps its IPv4 part in the last four bytes, 12 to 15.
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr))
      return ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text) ? text : "";
    return ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text) ? text : "";
  }
  return "";
}

}  // namespace

std::string peer_host(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "unknown";
  if (ss.ss_family == AF_UNIX) return "local";
  std::string text = address_text(ss);
  return text.empty() ? "unknown" : text;
}

std::string local_host(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  if (ss.ss_family == AF_UNIX) return "localhost";
  return address_text(ss);
}

}  // namespace marlix::server
