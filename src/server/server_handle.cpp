// Two accept threads share one stop; connection threads are detached and
// never waited for.
#include "server/server_handle.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <system_error>

namespace marlix::server {

namespace {

// Connection threads that cannot be created cost that one connection; the
// pause lets running sessions end before the next one is accepted.
constexpr auto kSpawnFailurePause = std::chrono::milliseconds(100);

// std::thread reports a failed start by throwing std::system_error, which becomes an error result;
// the new thread sets its own name before running the body.
Result<std::thread> start_accept_thread(const std::string& name, std::function<void()> body) {
  try {
    return std::thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), thread_name_for(name).c_str());
      body();
    });
  } catch (const std::system_error& e) {
    return err(std::string(e.what()));
  }
}

// Hands every connection to `session` on a detached thread named by
// `thread_prefix` and the peer (unnamed when the prefix is empty). With a
// `gate`, a connection that finds no place in it is closed at once.
ConnectionHandler spawn_sessions(const std::string& what, const std::string& thread_prefix,
                                 SessionFunction session, std::shared_ptr<ServerEngine> engine,
                                 std::shared_ptr<SignInGate> gate) {
  return [what, thread_prefix, session = std::move(session), engine, gate](
             UniqueFd conn, const std::string& peer) {
    // Shared so the thread body and the failure path below can both reach it; without a gate it
    // stays as constructed.
    auto place = std::make_shared<SignInPlace>();
    if (gate) {
      *place = gate->try_enter(conn.get());
      if (!*place) return;  // too many signing in: closed unserved
    }
    const std::string name = thread_prefix.empty() ? std::string() : thread_prefix + peer;
    // UniqueFd is move-only while a body held in std::function must be copyable; the shared_ptr
    // lets the body move the socket out only once it runs.
    auto shared_conn = std::make_shared<UniqueFd>(std::move(conn));
    Status st = start_detached_thread(name, [session, engine, shared_conn, place] {
      session(std::move(*shared_conn), std::move(*place), engine);
    });
    if (!st.ok()) {
      // The place is left before the connection closes with `shared_conn`;
      // the listener goes on.
      place->leave();
      std::cerr << what << ": cannot start a thread for " << peer << ": " << st.error()
                << std::endl;
      // The sleep runs on the accept thread, so this listener accepts nothing during it.
      std::this_thread::sleep_for(kSpawnFailurePause);
    }
  };
}

}  // namespace

Result<ReservedPorts> ServerHandle::reserve(const std::string& bind_host, uint16_t tds_port) {
  ReservedPorts ports;
  ports.bind_host = bind_host;
  ports.tds_port = tds_port;
  // The TDS port is bound first; with tds_port 1433 the wire socket then takes 1434.
  MARLIX_ASSIGN_OR_RETURN(tds, bind_socket(bind_host, tds_port));
  MARLIX_ASSIGN_OR_RETURN(wire, bind_socket(bind_host, wire_port_for(tds_port)));
  ports.tds = std::move(tds);
  ports.wire = std::move(wire);
  return ports;
}

Result<std::unique_ptr<ServerHandle>> ServerHandle::start(const std::string& bind_host,
                                                          uint16_t tds_port,
                                                          std::shared_ptr<ServerEngine> engine,
                                                          SessionFunctions sessions) {
  MARLIX_ASSIGN_OR_RETURN(ports, reserve(bind_host, tds_port));
  return start(std::move(ports), std::move(engine), std::move(sessions));
}

Result<std::unique_ptr<ServerHandle>> ServerHandle::start(ReservedPorts ports,
                                                          std::shared_ptr<ServerEngine> engine,
                                                          SessionFunctions sessions) {
  signal(SIGPIPE, SIG_IGN);
  const std::string& bind_host = ports.bind_host;
  const uint16_t tds_port = ports.tds_port;
  const uint16_t wire_port = wire_port_for(tds_port);
  MARLIX_TRY(listen_on(ports.tds, bind_host, tds_port));
  MARLIX_TRY(listen_on(ports.wire, bind_host, wire_port));
  UniqueFd tds_listener = std::move(ports.tds);
  UniqueFd wire_listener = std::move(ports.wire);

  // The handle is made before any accept thread so both can share its stop_; the bound ports are
  // read back from the sockets and differ from tds_port when 0 was asked for.
  std::unique_ptr<ServerHandle> handle(
      new ServerHandle(bind_host, tds_port, bound_port(tds_listener.get()),
                       bound_port(wire_listener.get()), is_loopback_listener(wire_listener.get())));
  const std::shared_ptr<ListenerStop> stop = handle->stop_;

  // Messages name the bound port, thread names the requested one: asked for 0 and bound to 50123,
  // the thread is marlixsql-tds:0 and messages say port 50123.
  const std::string tds_what = "TDS listener on port " + std::to_string(handle->bound_tds_port);
  auto tds_thread = start_accept_thread(
      "marlixsql-tds:" + std::to_string(tds_port),
      [listener = std::make_shared<UniqueFd>(std::move(tds_listener)), stop, tds_what,
       handler = spawn_sessions(tds_what, "marlixsql-client:", std::move(sessions.tds), engine,
                                std::move(sessions.tds_sign_in))] {
        run_accept_loop(std::move(*listener), *stop, tds_what, handler);
      });
  // Returning here destroys the handle, whose stop finds no thread yet to join.
  if (!tds_thread.ok()) return err(tds_thread.error());
  handle->tds_thread_ = std::move(*tds_thread);

  const std::string wire_what = "wire listener on port " + std::to_string(handle->bound_wire_port);
  auto wire_thread = start_accept_thread(
      "marlixsql-wire:" + std::to_string(wire_port),
      [listener = std::make_shared<UniqueFd>(std::move(wire_listener)), stop, wire_what,
       handler = spawn_sessions(wire_what, "", std::move(sessions.wire), engine,
                                std::move(sessions.wire_sign_in))] {
        run_accept_loop(std::move(*listener), *stop, wire_what, handler);
      });
  // Returning here destroys the handle; its destructor sets the stop and joins the TDS accept
  // thread already running.
  if (!wire_thread.ok()) return err(wire_thread.error());
  handle->wire_thread_ = std::move(*wire_thread);
  return handle;
}

ServerHandle::ServerHandle(std::string bind_host, uint16_t tds_port, uint16_t bound_tds_port,
                           uint16_t bound_wire_port, bool wire_is_loopback)
    : bind_host(std::move(bind_host)),
      tds_port(tds_port),
      bound_tds_port(bound_tds_port),
      bound_wire_port(bound_wire_port),
      wire_is_loopback(wire_is_loopback) {}

void ServerHandle::stop() {
  stop_->set();
  // Setting the stop before either join wakes both loops; reset marks each thread taken, so a
  // later call, such as the destructor's after an explicit stop, joins nothing.
  for (std::optional<std::thread>* t : {&tds_thread_, &wire_thread_}) {
    if (!*t) continue;
    (*t)->join();
    t->reset();
  }
}

ServerHandle::~ServerHandle() { stop(); }

}  // namespace marlix::server
