// Loopback ports for tests that let a port go and bind it again: a server
// a test starts on a port it picked, or stops and starts on the same port.
// They come from below the kernel's ephemeral range
// (/proc/sys/net/ipv4/ip_local_port_range), or above it when too little
// lies below, so that no outgoing connection of any program on the machine
// can take one between the check and the bind; each is checked free by
// binding it on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace marlix::test_util {

// The ports the kernel hands out for outgoing connections and for binds
// to port 0, both ends included.
struct PortRange {
  uint32_t first = 32768;
  uint32_t last = 60999;
};

inline PortRange ephemeral_port_range() {
  PortRange range;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  uint32_t first = 0;
  uint32_t last = 0;
  if (in >> first >> last && first <= last && last <= 65535) range = PortRange{first, last};
  return range;
}

// Whether `port` can be bound on 127.0.0.1 now (without SO_REUSEADDR, so a
// port still held by a closing connection counts as taken).
inline bool loopback_port_free(uint32_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// A port outside the ephemeral range whose next port is outside it too,
// both free on 127.0.0.1 (the server's TDS and JSON ports); 0 when none
// was found. Picked at random, so that tests running at once seldom pick
// the same pair.
inline uint16_t free_port_pair() {
  constexpr uint32_t kLowest = 10000;  // above most fixed services' ports
  constexpr uint32_t kEnough = 1000;
  const PortRange ephemeral = ephemeral_port_range();
  uint32_t first = kLowest;
  uint32_t last = ephemeral.first >= 2 ? ephemeral.first - 2 : 0;
  if (last < first + kEnough) {
    // Too little below: above the range, or from the first unprivileged port.
    if (ephemeral.last + 1 + kEnough <= 65534) {
      first = ephemeral.last + 1;
      last = 65533;
    } else {
      first = 1024;
    }
  }
  if (last < first) return 0;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<uint32_t> pick(first, last);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint32_t port = pick(rng);
    if (loopback_port_free(port) && loopback_port_free(port + 1))
      return static_cast<uint16_t>(port);
  }
  return 0;
}

}  // namespace marlix::test_util
