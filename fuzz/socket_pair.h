// A connected pair of local stream sockets for fuzz targets whose reader
// takes a socket, and a send that writes a whole buffer into one end.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"

namespace marlix::fuzz {

// Both ends are closed with the pair.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) == 0, "socketpair"); }
  ~SocketPair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
};

// The caller keeps `size` within the socket buffer, so one thread can write
// it all before anything reads.
inline void send_all(int fd, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    FUZZ_CHECK(n > 0, "send");
    sent += static_cast<size_t>(n);
  }
}

}  // namespace marlix::fuzz
