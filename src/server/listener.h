// TCP listeners of the server and the loop that accepts their connections.
//
// Guarantees:
// - A listener binds the first resolved address of its host that accepts the
//   bind, with SO_REUSEADDR so that a restarted server binds at once, and is
//   non-blocking. The accept loop sleeps until a connection arrives or its
//   stop is set (no periodic wake-up), and ends at once on the stop.
// - The accept loop survives transient errors: aborted connections, signals
//   and protocol errors are retried at once, exhausted descriptors or memory
//   after a short pause (no busy loop), while the sessions already running
//   go on. Such a run of failures is said once on standard error, not once
//   per failure. Only an error that says the listener itself is broken ends
//   the loop (with one line on standard error).
// - Every accepted connection runs on its own detached thread with an 8 MiB
//   stack (the SQL parser recurses); an exception that escapes a session ends
//   that session only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "server/listener_stop.h"

namespace marlix::server {

// Closes a file descriptor when it goes out of scope. Owns the descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Binds and listens on `host`:`port` (a host name is resolved; brackets around
// an IPv6 literal are allowed); each resolved address is tried in turn. The
// listener is non-blocking. Error: "cannot bind {host}:{port}: {system text}".
Result<UniqueFd> bind_listener(const std::string& host, uint16_t port);

// bind_listener in two steps: bind_socket holds the address (a port that is
// taken fails here) without taking connections; listen_on starts taking
// them, with the same error text for `host`:`port` when it cannot.
Result<UniqueFd> bind_socket(const std::string& host, uint16_t port);
Status listen_on(const UniqueFd& socket, const std::string& host, uint16_t port);

// The port a listener is bound to.
uint16_t bound_port(int listener_fd);

// True when the listener's own address is a loopback address (127.0.0.0/8,
// ::1, or an IPv4-mapped loopback address).
bool is_loopback_listener(int listener_fd);

// The peer of a connected socket: "a.b.c.d:port" or "[v6]:port".
std::string peer_address_text(int fd);

// Runs `body` on a new detached thread with an 8 MiB stack, named `name` cut
// to the system's 15-byte limit (no name when empty). An exception escaping
// `body` is reported on standard error and ends only that thread.
Status start_detached_thread(const std::string& name, std::function<void()> body);

// The name a thread gets for `name`: at most 15 bytes.
std::string thread_name_for(const std::string& name);

// Raises the process's soft limit of open files to its hard limit, since
// every connection holds a descriptor. Returns the soft limit in force
// afterwards; when the raise fails, `error` (if given) gets the reason.
uint64_t raise_open_file_limit(std::string* error = nullptr);

// What the accept loop does with one connection: takes ownership of the
// connected socket; `peer` is its peer address text.
using ConnectionHandler = std::function<void(UniqueFd conn, const std::string& peer)>;

// Accepts on `listener` until `stop` is set or the listener breaks, handing
// every connection to `handle`; a connection accepted after the stop is set
// is closed unserved. `what` names the listener in diagnostics. Closes the
// listener when it returns.
void run_accept_loop(UniqueFd listener, const ListenerStop& stop, const std::string& what,
                     const ConnectionHandler& handle);

}  // namespace marlix::server
