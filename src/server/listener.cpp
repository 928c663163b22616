// Sockets through the POSIX calls directly; threads through pthreads, since
// std::thread cannot choose its stack size.
#include "server/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

namespace marlix::server {

namespace {

// 8u << 20 is 8,388,608 bytes, the stack size of every connection thread.
constexpr size_t kConnectionStackBytes = 8u << 20;
// Without an eventfd for the stop, how often a waiting loop looks at it.
constexpr int kStopPollMs = 100;
// How long the accept loop sleeps after an accept fails for want of descriptors or memory before
// it tries again.
constexpr int kExhaustedPauseMs = 100;
// Accept failures for want of descriptors or memory this close together are
// one run, said once.
constexpr auto kExhaustedQuiet = std::chrono::seconds(5);
// Thread names are cut to this many bytes to fit the system's 16-byte limit, terminator included.
constexpr size_t kThreadNameMax = 15;

// Errors of accept(2) that concern one pending connection or the moment, not
// the listener: the next accept may well succeed.
bool retry_at_once(int e) {
  // These errors are retried at once, with no pause and no message.
  switch (e) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// Errors that clear up once other connections end.
bool retry_after_pause(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

// buf is sized for the longest IPv6 text. IPv4 gives "a.b.c.d:port", IPv6 gives "[addr]:port", and
// any other family gives "unknown".
std::string address_text(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    std::string text(1, '[');  // appended: see common/quoted.h
    text += buf;
    text += "]:";
    text += std::to_string(ntohs(a.sin6_port));
    return text;
  }
  return "unknown";
}

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  // Ownership of the record passes to this thread, and the unique_ptr frees it on every path out
  // of the function.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  if (!start->name.empty())
    pthread_setname_np(pthread_self(), thread_name_for(start->name).c_str());
  // An exception leaving a pthread start function would end the whole process, so every kind is
  // caught here and only the session ends.
  try {
    start->body();
  } catch (const std::exception& e) {
    std::cerr << "session ended by an unexpected error: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "session ended by an unexpected error" << std::endl;
  }
  return nullptr;
}

}  // namespace

// The self-assignment check keeps the descriptor from closing itself; otherwise the old descriptor
// is closed before the other's is taken.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string bind_error(const std::string& host, uint16_t port, const std::string& why) {
  return "cannot bind " + host + ":" + std::to_string(port) + ": " + why;
}

}  // namespace

Result<UniqueFd> bind_socket(const std::string& host, uint16_t port) {
  // "[::1]" is resolved as "::1"; error texts still use `host` as given, brackets included.
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);

  addrinfo hints{};
  // AF_UNSPEC asks for both IPv4 and IPv6 results, which are tried in the order the resolver
  // returns them.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // EAI_SYSTEM means the reason is in errno rather than in the resolver's own code.
  if (int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return err(bind_error(host, port, rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
  }
  // The address list is freed on every return, including the successful return from inside the
  // loop.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);

  // Each failure overwrites this, so the error reports the last address tried, or this text when
  // the resolver gives no address at all.
  std::string last_error = "no address to bind";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    UniqueFd fd(
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (fd.get() < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    // A failure to set SO_REUSEADDR is ignored; bind is still tried.
    int one = 1;
    (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // On a failed bind, `continue` destroys fd, which closes the socket before the next address is
    // tried.
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      last_error = std::strerror(errno);
      continue;
    }
    return fd;
  }
  return err(bind_error(host, port, last_error));
}

Status listen_on(const UniqueFd& socket, const std::string& host, uint16_t port) {
  // A backlog of 128 pending connections.
  if (::listen(socket.get(), 128) != 0) return err(bind_error(host, port, std::strerror(errno)));
  return {};
}

Result<UniqueFd> bind_listener(const std::string& host, uint16_t port) {
  MARLIX_ASSIGN_OR_RETURN(fd, bind_socket(host, port));
  MARLIX_TRY(listen_on(fd, host, port));
  return fd;
}

uint16_t bound_port(int listener_fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // 0 is returned when getsockname fails or the family is neither IPv4 nor IPv6.
  if (getsockname(listener_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return 0;
}

bool is_loopback_listener(int listener_fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(listener_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  if (ss.ss_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in&>(ss).sin_addr.s_addr);
    return (a >> 24) == 127;
  }
  if (ss.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

std::string peer_address_text(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "unknown";
  return address_text(ss);
}

// Cut by bytes: "connection-1234567" becomes "connection-1234".
std::string thread_name_for(const std::string& name) { return name.substr(0, kThreadNameMax); }

Status start_detached_thread(const std::string& name, std::function<void()> body) {
  pthread_attr_t attr;
  // The pthread functions return the error number itself instead of setting errno, so rc is what
  // goes to strerror.
  if (int rc = pthread_attr_init(&attr); rc != 0) return err(std::strerror(rc));
  (void)pthread_attr_setstacksize(&attr, kConnectionStackBytes);
  (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The record is heap-allocated to cross pthread_create's void* argument. On success thread_main
  // owns it; on failure it is deleted here.
  auto* start = new ThreadStart{name, std::move(body)};
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, &thread_main, start);
  // Attributes may be destroyed once the thread is created; the new thread is not affected.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return err(std::strerror(rc));
  }
  return {};
}

uint64_t raise_open_file_limit(std::string* error) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    if (error) *error = std::strerror(errno);
    return 0;
  }
  // The limit is raised only when the soft limit is below the hard one. If setrlimit fails, the
  // old soft limit stays and is returned.
  if (lim.rlim_cur != lim.rlim_max) {
    rlimit raised{lim.rlim_max, lim.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      lim = raised;
    } else if (error) {
      *error = std::strerror(errno);
    }
  }
  // An unlimited soft limit is reported as UINT64_MAX.
  return lim.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(lim.rlim_cur);
}

namespace {

// Waits until `listener` has a connection or `stop` is set; an interrupted
// wait simply returns.
void wait_for_connection_or_stop(int listener, const ListenerStop& stop) {
  // p[1] is only polled when the stop has an eventfd.
  pollfd p[2] = {{listener, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
  // With an eventfd the wait has no time-out; without one only the listener is polled, for 100 ms,
  // so the caller checks is_set at least that often.
  if (stop.fd() >= 0)
    (void)::poll(p, 2, -1);
  else
    (void)::poll(p, 1, kStopPollMs);
}

}  // namespace

void run_accept_loop(UniqueFd listener, const ListenerStop& stop, const std::string& what,
                     const ConnectionHandler& handle) {
  // The last accept that failed for want of descriptors or memory; none yet.
  std::optional<std::chrono::steady_clock::time_point> last_exhausted;
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // SOCK_CLOEXEC is set on the accepted socket as it is created.
    int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // errno is saved before the calls below can overwrite it.
      const int e = errno;
      // The stop is checked only once the queue is empty; a pending connection is first accepted
      // and then closed by the check after the accept.
      if (e == EAGAIN || e == EWOULDBLOCK) {
        if (stop.is_set()) break;
        wait_for_connection_or_stop(listener.get(), stop);
        continue;
      }
      if (retry_at_once(e)) continue;
      if (retry_after_pause(e)) {
        const auto now = std::chrono::steady_clock::now();
        // The message is written on the first failure, or when 5 s have passed since the previous
        // failure.
        if (!last_exhausted || now - *last_exhausted >= kExhaustedQuiet) {
          // One write of the whole line: the other listener may say the
          // same at once, and with no descriptor left the stream library
          // (and a sanitizer's checks of it) cannot be counted on.
          const std::string line = what +
                                   " cannot accept connections for now: " + std::strerror(e) +
                                   "; the open ones are served, new ones wait until some end\n";
          (void)!::write(STDERR_FILENO, line.data(), line.size());
        }
        // Every failure updates the time, so failures that keep coming less than 5 s apart are
        // reported only once.
        last_exhausted = now;
        if (stop.is_set()) break;
        // The pending connection keeps the listener readable: only the
        // stop may cut the pause short.
        pollfd p{stop.fd(), POLLIN, 0};
        (void)::poll(&p, stop.fd() >= 0 ? 1 : 0, kExhaustedPauseMs);
        continue;
      }
      // Any other error ends the loop; the listener closes when `listener` is destroyed on return.
      std::cerr << what << " stopped accepting connections: " << std::strerror(e) << std::endl;
      break;
    }
    UniqueFd conn(fd);
    // A connection accepted after the stop is closed by conn's destructor when the loop breaks.
    if (stop.is_set()) break;
    // The handler takes ownership of the socket; the loop goes straight back to accepting.
    handle(std::move(conn), address_text(peer));
  }
}

}  // namespace marlix::server
