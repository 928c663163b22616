// ServerHandle: the server's two running listeners, TDS on the TDS port and
// the framed JSON protocol on the next port (kept in 16 bits).
//
// Guarantees:
// - start binds both listeners before any thread runs; a failure closes
//   what was opened and returns "cannot bind {host}:{port}: {system text}".
//   reserve does the binding alone, so that a start can learn that a port
//   is taken before it makes anything, and takes no connection until the
//   reserved ports are started.
// - Each connection runs the protocol's session function on a thread of its
//   own ("marlixsql-client:{peer}" for TDS, unnamed for JSON); an error in one
//   session never reaches another session or a listener.
// - With a sign-in gate for a protocol, a connection that finds no place in
//   it is closed on the accept thread, without a thread of its own.
// - The accept threads sleep until a connection arrives or the server
//   stops; stop (also run by the destructor) wakes both, and waits for them.
// - A write to a peer that went away fails for that session only: start
//   ignores the broken-pipe signal for the whole process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"
#include "server/base/sign_in_gate.h"
#include "server/engine/server_engine.h"
#include "server/listener.h"

namespace marlix::server {

// The session of one accepted connection: owns the connected socket (closes
// it when done) and holds one reference to the engine while it runs.
// `place` is its place in the protocol's sign-in gate (none without a gate);
// the session must leave it before the socket is closed.
using SessionFunction =
    std::function<void(UniqueFd conn, SignInPlace place, std::shared_ptr<ServerEngine> engine)>;

struct SessionFunctions {
  SessionFunction tds;
  SessionFunction wire;
  // The TDS connections still signing in; none: no bound.
  std::shared_ptr<SignInGate> tds_sign_in;
  // The JSON connections whose requests have not authenticated yet; none:
  // no bound.
  std::shared_ptr<SignInGate> wire_sign_in;
};

// Both ports of a server bound, not yet listening: a port that another
// program listens on has been found taken, and a connection is refused until
// the ports are started.
struct ReservedPorts {
  std::string bind_host;
  uint16_t tds_port = 0;
  UniqueFd tds;
  UniqueFd wire;
};

class ServerHandle {
 public:
  // Binds bind_host:tds_port and bind_host:(tds_port + 1) without listening.
  static Result<ReservedPorts> reserve(const std::string& bind_host, uint16_t tds_port);

  // Listens on the reserved ports and starts the accept threads
  // "marlixsql-tds:{port}" and "marlixsql-wire:{port}".
  static Result<std::unique_ptr<ServerHandle>> start(ReservedPorts ports,
                                                     std::shared_ptr<ServerEngine> engine,
                                                     SessionFunctions sessions);

  // reserve, then start.
  static Result<std::unique_ptr<ServerHandle>> start(const std::string& bind_host,
                                                     uint16_t tds_port,
                                                     std::shared_ptr<ServerEngine> engine,
                                                     SessionFunctions sessions);

  // Stops both accept loops and waits for their threads. Idempotent.
  void stop();
  ~ServerHandle();
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;

  const std::string bind_host;
  const uint16_t tds_port;
  // The ports as bound (a requested port 0 is chosen by the system).
  const uint16_t bound_tds_port;
  const uint16_t bound_wire_port;
  // True when the JSON listener's address is a loopback address; the JSON
  // protocol has no TLS, so anything else exposes it in clear text.
  const bool wire_is_loopback;

 private:
  ServerHandle(std::string bind_host, uint16_t tds_port, uint16_t bound_tds_port,
               uint16_t bound_wire_port, bool wire_is_loopback);

  // Shared with the accept threads.
  const std::shared_ptr<ListenerStop> stop_ = std::make_shared<ListenerStop>();
  std::optional<std::thread> tds_thread_;   // taken by stop
  std::optional<std::thread> wire_thread_;  // taken by stop
};

// The JSON wire port for a TDS port: the next port, kept in 16 bits.
inline uint16_t wire_port_for(uint16_t tds_port) { return static_cast<uint16_t>(tds_port + 1); }

}  // namespace marlix::server
