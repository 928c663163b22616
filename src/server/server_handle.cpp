// Two accept threads share one stop flag; connection threads are detached
// and never waited for.
#include "server/server_handle.h"

#include <netdb.h>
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
    auto place = std::make_shared<SignInPlace>();
    if (gate) {
      *place = gate->try_enter(conn.get());
      if (!*place) return;  // too many signing in: closed unserved
    }
    const std::string name = thread_prefix.empty() ? std::string() : thread_prefix + peer;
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
      std::this_thread::sleep_for(kSpawnFailurePause);
    }
  };
}

// A short connection that wakes an accept loop waiting for one.
void connect_once(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (fd.get() >= 0 && ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) break;
  }
  freeaddrinfo(found);
}

}  // namespace

Result<std::unique_ptr<ServerHandle>> ServerHandle::start(const std::string& bind_host,
                                                          uint16_t tds_port,
                                                          std::shared_ptr<ServerEngine> engine,
                                                          SessionFunctions sessions) {
  signal(SIGPIPE, SIG_IGN);
  const uint16_t wire_port = wire_port_for(tds_port);
  MARLIX_ASSIGN_OR_RETURN(tds_listener, bind_listener(bind_host, tds_port));
  MARLIX_ASSIGN_OR_RETURN(wire_listener, bind_listener(bind_host, wire_port));

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<ServerHandle> handle(
      new ServerHandle(bind_host, stop_flag, tds_port, bound_port(tds_listener.get()),
                       bound_port(wire_listener.get()), is_loopback_listener(wire_listener.get())));

  const std::string tds_what = "TDS listener on port " + std::to_string(handle->bound_tds_port);
  auto tds_thread = start_accept_thread(
      "marlixsql-tds:" + std::to_string(tds_port),
      [listener = std::make_shared<UniqueFd>(std::move(tds_listener)), stop_flag, tds_what,
       handler = spawn_sessions(tds_what, "marlixsql-client:", std::move(sessions.tds), engine,
                                std::move(sessions.tds_sign_in))] {
        run_accept_loop(std::move(*listener), *stop_flag, tds_what, handler);
      });
  if (!tds_thread.ok()) return err(tds_thread.error());
  handle->tds_thread_ = std::move(*tds_thread);

  const std::string wire_what = "wire listener on port " + std::to_string(handle->bound_wire_port);
  auto wire_thread = start_accept_thread(
      "marlixsql-wire:" + std::to_string(wire_port),
      [listener = std::make_shared<UniqueFd>(std::move(wire_listener)), stop_flag, wire_what,
       handler = spawn_sessions(wire_what, "", std::move(sessions.wire), engine, nullptr)] {
        run_accept_loop(std::move(*listener), *stop_flag, wire_what, handler);
      });
  if (!wire_thread.ok()) return err(wire_thread.error());
  wire_thread->detach();
  return handle;
}

ServerHandle::ServerHandle(std::string bind_host, std::shared_ptr<std::atomic<bool>> stop_flag,
                           uint16_t tds_port, uint16_t bound_tds_port, uint16_t bound_wire_port,
                           bool wire_is_loopback)
    : bind_host(std::move(bind_host)),
      stop_flag(std::move(stop_flag)),
      tds_port(tds_port),
      bound_tds_port(bound_tds_port),
      bound_wire_port(bound_wire_port),
      wire_is_loopback(wire_is_loopback) {}

void ServerHandle::stop() {
  stop_flag->store(true);
  if (!tds_thread_) return;
  const bool wildcard = bind_host == "0.0.0.0" || bind_host == "::";
  connect_once(wildcard ? "127.0.0.1" : bind_host, bound_tds_port);
  tds_thread_->join();
  tds_thread_.reset();
}

ServerHandle::~ServerHandle() { stop(); }

}  // namespace marlix::server
