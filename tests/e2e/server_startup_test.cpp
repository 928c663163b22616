// The server program's start-up values and its two listeners, in process:
// argument and environment parsing, binding, hand-off of connections to the
// session functions, and stopping.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/bounded_fork.h"
#include "common/free_ports.h"
#include "server/server_handle.h"
#include "server/startup_options.h"

namespace marlix::server {
namespace {

namespace fs = std::filesystem;

TEST(StartupOptions, PortArgument) {
  struct Case {
    const char* text;
    uint16_t port;
  };
  const Case cases[] = {
      {"1500", 1500},   {"+1500", 1500},   {"0", 0},
      {"65535", 65535}, {"0001433", 1433}, {"70000", 1433},
      {"65536", 1433},  {"", 1433},        {"+", 1433},
      {"-5", 1433},     {" 1500", 1433},   {"1500 ", 1433},
      {"15a0", 1433},   {"++1", 1433},     {"99999999999999999999", 1433},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_port_argument(c.text), c.port) << "'" << c.text << "'";
}

TEST(StartupOptions, PositionalArguments) {
  auto none = parse_startup_arguments({});
  EXPECT_EQ(none.database, "default");
  EXPECT_EQ(none.tds_port, 1433);

  auto name_only = parse_startup_arguments({" sales "});
  EXPECT_EQ(name_only.database, " sales ");  // used as given
  EXPECT_EQ(name_only.tds_port, 1433);

  auto both = parse_startup_arguments({"sales", "+2000", "ignored"});
  EXPECT_EQ(both.database, "sales");
  EXPECT_EQ(both.tds_port, 2000);

  EXPECT_EQ(parse_startup_arguments({"sales", "abc"}).tds_port, 1433);
}

// Sets (or unsets, for nullptr) environment variables for one test and puts
// the old values back afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(StartupOptions, BindHost) {
  struct Case {
    const char* value;
    const char* host;
  };
  const Case cases[] = {
      {nullptr, "127.0.0.1"},   {"", "127.0.0.1"}, {"   ", "127.0.0.1"},  {"\t\n", "127.0.0.1"},
      {" 0.0.0.0", " 0.0.0.0"}, {"::1", "::1"},    {"\xff", "127.0.0.1"},  // not UTF-8: unset
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("MARLIXSQL_BIND_HOST", c.value);
    EXPECT_EQ(bind_host_from_env(), c.host) << (c.value ? c.value : "(unset)");
  }
}

TEST(StartupOptions, LockTimeout) {
  struct Case {
    const char* value;
    int64_t ms;
  };
  const Case cases[] = {
      {nullptr, 30000}, {"", 30000},   {"250", 250},   {"0", 0},
      {" 250", 30000},  {"-5", 30000}, {"1e3", 30000}, {"99999999999", 30000},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("MARLIXSQL_LOCK_TIMEOUT_MS", c.value);
    EXPECT_EQ(lock_timeout_from_env().count(), c.ms) << (c.value ? c.value : "(unset)");
  }
}

TEST(StartupOptions, TokensAndBootstrapCredentials) {
  {
    ScopedEnv env;
    env.set("MARLIXSQL_WIRE_TOKEN", "");
    env.set("MARLIXSQL_ADMIN_TOKEN", " t ");
    EXPECT_EQ(wire_token_from_env(), std::nullopt);
    EXPECT_EQ(admin_token_from_env(), " t ");  // not trimmed
  }
  struct Case {
    const char* user;
    const char* password;
    std::optional<std::string> expected_user;  // none: no credentials
  };
  const Case cases[] = {
      {"admin", nullptr, std::nullopt},
      {"admin", "", std::nullopt},
      {nullptr, "pw", "sa"},
      {"", "pw", ""},
      {"Admin", "pw", "Admin"},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("MARLIXSQL_TDS_USER", c.user);
    env.set("MARLIXSQL_TDS_PASSWORD", c.password);
    auto creds = tds_credentials_from_env();
    ASSERT_EQ(creds.has_value(), c.expected_user.has_value());
    if (creds) {
      EXPECT_EQ(creds->user, *c.expected_user);
      EXPECT_EQ(creds->password, c.password);
    }
  }
}

// A TDS port whose next port is free as well, both on 127.0.0.1 and outside
// the ephemeral range: the listeners bind them after the check.
uint16_t free_port_pair() {
  if (const uint16_t port = test_util::free_port_pair()) return port;
  throw std::runtime_error("no free pair of loopback ports");
}

UniqueFd connect_to(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
  return fd;
}

// True when the peer closed the connection (read returns 0 or fails) within
// a few seconds.
bool closed_by_peer(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  return ::read(fd, &c, 1) <= 0;
}

class ServerHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/marlix_startup_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    auto engine =
        ServerEngine::open_root(root_, "default", 0, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(engine.ok()) << engine.error();
    engine_ = *engine;
  }
  void TearDown() override {
    engine_.reset();
    fs::remove_all(root_);
  }

  // Session functions that echo one byte back and record what they saw.
  SessionFunctions echo_sessions() {
    auto echo = [this](char tag) {
      return [this, tag](UniqueFd conn, SignInPlace, std::shared_ptr<ServerEngine> engine) {
        pthread_attr_t attr;
        size_t stack = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &stack);
          pthread_attr_destroy(&attr);
        }
        {
          std::lock_guard<std::mutex> lock(mu_);
          ++served_;
          smallest_stack_ = std::min(smallest_stack_, stack);
          same_engine_ = same_engine_ && engine == engine_;
        }
        char c;
        if (::read(conn.get(), &c, 1) == 1) {
          char reply[2] = {tag, c};
          (void)::write(conn.get(), reply, 2);
        }
      };
    };
    return SessionFunctions{echo('T'), echo('W'), nullptr, nullptr};
  }

  // Sends one byte and returns the two-byte reply ("" when none).
  static std::string exchange(uint16_t port, char c) {
    UniqueFd fd = connect_to(port);
    if (fd.get() < 0) return "";
    timeval tv{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::write(fd.get(), &c, 1) != 1) return "";
    char buf[2];
    size_t got = 0;
    while (got < 2) {
      ssize_t n = ::read(fd.get(), buf + got, 2 - got);
      if (n <= 0) return "";
      got += static_cast<size_t>(n);
    }
    return std::string(buf, 2);
  }

  fs::path root_;
  std::shared_ptr<ServerEngine> engine_;
  std::mutex mu_;
  int served_ = 0;
  size_t smallest_stack_ = SIZE_MAX;
  bool same_engine_ = true;
};

TEST_F(ServerHandleTest, ServesBothProtocolsOnAdjacentPorts) {
  const uint16_t port = free_port_pair();
  auto handle = ServerHandle::start("127.0.0.1", port, engine_, echo_sessions());
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_EQ((*handle)->bound_tds_port, port);
  EXPECT_EQ((*handle)->bound_wire_port, port + 1);
  EXPECT_TRUE((*handle)->wire_is_loopback);

  EXPECT_EQ(exchange(port, 'a'), "Ta");
  EXPECT_EQ(exchange(port + 1, 'b'), "Wb");

  // Several clients at once, each on its own session thread.
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      const uint16_t p = i % 2 ? port : port + 1;
      if (exchange(p, static_cast<char>('0' + i)).size() == 2) ++answered;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 8);

  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(served_, 10);
  EXPECT_TRUE(same_engine_);
  EXPECT_GE(smallest_stack_, size_t{8} << 20);  // the SQL parser recurses
}

TEST_F(ServerHandleTest, BindFailuresNameTheTakenPort) {
  const uint16_t port = free_port_pair();
  for (uint16_t taken : {port, static_cast<uint16_t>(port + 1)}) {
    auto blocker = bind_listener("127.0.0.1", taken);
    ASSERT_TRUE(blocker.ok()) << blocker.error();
    auto handle = ServerHandle::start("127.0.0.1", port, engine_, echo_sessions());
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error(),
              "cannot bind 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
    // Nothing stays bound: the other port can be bound again.
    const uint16_t other = taken == port ? port + 1 : port;
    EXPECT_TRUE(bind_listener("127.0.0.1", other).ok()) << other;
  }
}

// Reserved ports are bound, so a plain bind of them fails, but take no
// connection until they are started.
TEST_F(ServerHandleTest, ReservedPortsAreHeldButServeOnlyOnceStarted) {
  const uint16_t port = free_port_pair();
  auto ports = ServerHandle::reserve("127.0.0.1", port);
  ASSERT_TRUE(ports.ok()) << ports.error();
  for (uint16_t p : {port, static_cast<uint16_t>(port + 1)}) {
    EXPECT_LT(connect_to(p).get(), 0) << p;
    UniqueFd other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(p);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(other.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
    EXPECT_EQ(errno, EADDRINUSE) << p;
  }
  auto handle = ServerHandle::start(std::move(*ports), engine_, echo_sessions());
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_EQ(exchange(port, 'a'), "Ta");
  EXPECT_EQ(exchange(port + 1, 'b'), "Wb");
}

TEST_F(ServerHandleTest, StopEndsTheTdsLoopAndLaterConnectionsAreNotServed) {
  for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
    const uint16_t port = free_port_pair();
    auto handle = ServerHandle::start(host, port, engine_, echo_sessions());
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ((*handle)->wire_is_loopback, std::string(host) == "127.0.0.1");
    EXPECT_EQ(exchange(port, 'x'), "Tx");
    (*handle)->stop();
    const int served_before = served_;
    // The TDS listener is closed: a new connection is refused or closed unserved.
    UniqueFd late = connect_to(port);
    if (late.get() >= 0) {
      char c = 'y';
      (void)::write(late.get(), &c, 1);
      EXPECT_TRUE(closed_by_peer(late.get()));
    }
    (*handle)->stop();  // a second stop does nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_EQ(served_, served_before) << host;
  }
}

// TDS connections that hold every place of the sign-in gate do not keep a
// newcomer out: the one that has waited longest is closed to make room, the
// others keep waiting. The JSON port, given no gate here, is not held up.
TEST_F(ServerHandleTest, ANewcomerToAFullSignInGateClosesTheLongestWaiting) {
  const uint16_t port = free_port_pair();
  SessionFunctions sessions = echo_sessions();
  auto gate = std::make_shared<SignInGate>(2, std::chrono::hours(1));
  sessions.tds_sign_in = gate;
  auto handle = ServerHandle::start("127.0.0.1", port, engine_, sessions);
  ASSERT_TRUE(handle.ok()) << handle.error();
  auto wait_for_held = [&](size_t n) {
    for (int i = 0; i < 500 && gate->held() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gate->held();
  };

  UniqueFd first = connect_to(port);
  ASSERT_EQ(wait_for_held(1), 1u);  // the order of arrival decides who gives way
  UniqueFd second = connect_to(port);
  ASSERT_EQ(wait_for_held(2), 2u);
  EXPECT_EQ(exchange(port, 'n'), "Tn");
  EXPECT_TRUE(closed_by_peer(first.get()));
  EXPECT_EQ(exchange(port + 1, 'j'), "Wj");

  char c = 'a';
  ASSERT_EQ(::write(second.get(), &c, 1), 1);
  char reply[2];
  ASSERT_EQ(::read(second.get(), reply, 2), 2);
  EXPECT_EQ(std::string(reply, 2), "Ta");
  EXPECT_EQ(wait_for_held(0), 0u);
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(served_, 4);
}

TEST_F(ServerHandleTest, AnExceptionEndsOnlyItsSession) {
  const uint16_t port = free_port_pair();
  std::atomic<int> calls{0};
  SessionFunctions sessions = echo_sessions();
  SessionFunction echo = sessions.wire;
  sessions.wire = [&calls, echo](UniqueFd conn, SignInPlace place,
                                 std::shared_ptr<ServerEngine> engine) {
    if (calls++ == 0) throw std::runtime_error("session fault");
    echo(std::move(conn), std::move(place), std::move(engine));
  };
  auto handle = ServerHandle::start("127.0.0.1", port, engine_, sessions);
  ASSERT_TRUE(handle.ok()) << handle.error();

  UniqueFd first = connect_to(port + 1);
  ASSERT_GE(first.get(), 0);
  EXPECT_TRUE(closed_by_peer(first.get()));  // its socket is closed by the unwinding
  EXPECT_EQ(exchange(port + 1, 'z'), "Wz");
  EXPECT_EQ(exchange(port, 'q'), "Tq");
}

TEST_F(ServerHandleTest, HighestPortAndIpv6Hosts) {
  // TDS on 65535 puts the JSON listener on port 0: a port the system picks.
  if (bind_listener("127.0.0.1", 65535).ok()) {
    auto handle = ServerHandle::start("127.0.0.1", 65535, engine_, echo_sessions());
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ((*handle)->bound_tds_port, 65535);
    EXPECT_NE((*handle)->bound_wire_port, 0);
    EXPECT_EQ(wire_port_for(65535), 0);
    EXPECT_EQ(exchange((*handle)->bound_wire_port, 'w'), "Ww");
  }
  if (!bind_listener("::1", 0).ok()) GTEST_SKIP() << "no IPv6 loopback here";
  for (const char* host : {"::1", "[::1]"}) {
    const uint16_t port = free_port_pair();
    auto handle = ServerHandle::start(host, port, engine_, echo_sessions());
    if (!handle.ok()) continue;  // the IPv6 pair may be taken even when the IPv4 one is free
    EXPECT_TRUE((*handle)->wire_is_loopback) << host;
    (*handle)->stop();
  }
}

// With every file descriptor in use the listener cannot accept; it waits and
// goes on once sessions end, instead of closing for good. The server runs in
// a child process whose descriptor limit is lowered; the clients live in
// this process, so only the server runs out.
TEST_F(ServerHandleTest, ListenerOutlivesDescriptorExhaustion) {
  const uint16_t port = free_port_pair();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = test_util::fork_bounded_child();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Sessions that touch nothing but their socket: with no descriptor left,
    // the sanitizers' own checks of memory (which need a pipe) cannot run.
    SessionFunction echo = [](UniqueFd conn, SignInPlace, std::shared_ptr<ServerEngine>) {
      char in;
      if (::read(conn.get(), &in, 1) == 1) {
        char reply[2] = {'T', in};
        (void)!::write(conn.get(), reply, 2);
      }
    };
    auto handle = ServerHandle::start("127.0.0.1", port, engine_,
                                      SessionFunctions{echo, echo, nullptr, nullptr});
    if (!handle.ok()) _exit(2);
    // Fill every free descriptor number below the highest open one, then
    // leave room for a handful more.
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    for (int fd = dup(ready[1]); fd >= 0 && fd < highest; fd = dup(ready[1])) {
    }
    rlimit lim{static_cast<rlim_t>(highest + 6), static_cast<rlim_t>(highest + 6)};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(3);
    char c = 'r';
    (void)!::write(ready[1], &c, 1);
    for (;;) pause();
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  // Far more connections than the server has descriptors; sessions hold
  // theirs until the client closes.
  std::vector<UniqueFd> held;
  for (int i = 0; i < 32; ++i) held.push_back(connect_to(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  held.clear();

  std::string reply;
  for (int attempt = 0; attempt < 50 && reply.empty(); ++attempt) {
    reply = exchange(port, 'e');
    if (reply.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(reply, "Te");
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace
}  // namespace marlix::server
