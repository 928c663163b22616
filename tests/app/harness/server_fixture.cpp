/*
 * Runs the server program as a child on a free loopback port pair and talks to it in
 * length-prefixed JSON frames. start() picks ports; launch() forks and execs it with a built
 * environment and its output sent to files in a temporary folder. waitReady() then polls for the
 * listening line and a ".health" answer. credentials() derives the auth fields from the same
 * environment options, so request() and query() authenticate the way the server was configured.
 * exited() reaps without blocking and stop() kills and reaps.
 */
#include "tests/app/harness/server_fixture.h"

#include "tests/common/free_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// Declared so launch() can copy this process's environment into the child's.
extern char** environ;

namespace marlix::app::testing {
namespace {

// How many launches start() and restart() each try.
constexpr int kLaunchAttempts = 8;

// A socket closed when it goes out of scope.
class Fd {
 public:
  // Owns one descriptor; a negative one means none, and copying is deleted so it is closed once.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Listening unless `listen` is false: then the port refuses every connect
// and no other socket can bind it.
int bindLoopback(quint16 port, bool listen = true) {
  // Port 0 lets the kernel choose a free port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listen && ::listen(fd, 1) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 0 on failure, which callers treat as no port.
quint16 boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

QString readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL makes a closed peer an error instead
// of SIGPIPE.
bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool receiveAll(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 from recv means the peer closed before `size` bytes came.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One frame out, one frame back, on a new connection to 127.0.0.1:port.
WireReply exchange(quint16 port, const QJsonObject& body, std::chrono::milliseconds timeout) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0)
    return {{}, QStringLiteral("socket: ") + QString::fromLocal8Bit(std::strerror(errno))};
  timeval tv{};
  // The timeout is split into whole seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec
  // 500000. It bounds each send and receive call, not the whole exchange.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return {{}, QStringLiteral("connect: ") + QString::fromLocal8Bit(std::strerror(errno))};

  // A frame is a 4-byte big-endian length, then compact JSON. For example, {"sql":"x"} is 11
  // bytes, sent as 00 00 00 0B and then the text.
  const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
  const quint32 length = htonl(static_cast<quint32>(json.size()));
  if (!sendAll(fd.get(), reinterpret_cast<const char*>(&length), 4) ||
      !sendAll(fd.get(), json.constData(), static_cast<size_t>(json.size())))
    return {{}, QStringLiteral("the request could not be sent")};

  quint32 replyLength = 0;
  if (!receiveAll(fd.get(), reinterpret_cast<char*>(&replyLength), 4))
    return {{}, QStringLiteral("no reply frame")};
  // The reply length arrives big-endian and is turned to host order before the buffer is sized.
  replyLength = ntohl(replyLength);
  QByteArray reply(static_cast<qsizetype>(replyLength), Qt::Uninitialized);
  if (!receiveAll(fd.get(), reply.data(), replyLength))
    return {{}, QStringLiteral("the reply frame was cut short")};
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(reply, &parseError);
  // A reply that parses but is not an object fails here too.
  if (!doc.isObject())
    return {{}, QStringLiteral("the reply is not a JSON object: ") + parseError.errorString()};
  // An empty failure text marks success.
  return {doc.object(), {}};
}

}  // namespace

quint16 freePortPair() { return test_util::free_port_pair(); }

// Tries up to 100 times to hold ports p and p+1, bound but not listening. If the kernel gives
// 40000 and 40001 is taken, the first socket is closed and the next try begins. Port 65535 is
// skipped because p+1 would not fit. If every try fails, port_ keeps its initial value.
ClosedPortPair::ClosedPortPair() {
  for (int attempt = 0; attempt < 100 && port_ == 0; ++attempt) {
    const int first = bindLoopback(0, false);
    if (first < 0) continue;
    const quint16 port = boundPort(first);
    const int second =
        port == 0 || port == 65535 ? -1 : bindLoopback(static_cast<quint16>(port + 1), false);
    if (second < 0) {
      ::close(first);
      continue;
    }
    fds_[0] = first;
    fds_[1] = second;
    port_ = port;
  }
}

ClosedPortPair::~ClosedPortPair() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

ServerFixture::ServerFixture() = default;

ServerFixture::~ServerFixture() { stop(); }

QString ServerFixture::dataRoot() const { return dir_.filePath(QStringLiteral("data")); }

QString ServerFixture::stderrText() const {
  return readFile(dir_.filePath(QStringLiteral("server.err")));
}

QString ServerFixture::stdoutText() const {
  return readFile(dir_.filePath(QStringLiteral("server.out")));
}

// Mirrors the server's environment. A TDS password adds username and password, with
// MARLIXSQL_TDS_USER as the username when it is set (even to empty) and "sa" otherwise. The wire
// and admin tokens add "token" and "admin_token". Only MARLIXSQL_TDS_PASSWORD=p gives
// {"username":"sa","password":"p"}.
QJsonObject ServerFixture::credentials() const {
  QJsonObject c;
  const auto& env = options_.environment;
  auto value = [&](const char* name) -> QString {
    auto it = env.find(QString::fromLatin1(name));
    return it == env.end() ? QString() : it->second;
  };
  const QString password = value("MARLIXSQL_TDS_PASSWORD");
  if (!password.isEmpty()) {
    const bool userGiven = env.count(QStringLiteral("MARLIXSQL_TDS_USER")) > 0;
    c[QStringLiteral("username")] = userGiven ? value("MARLIXSQL_TDS_USER") : QStringLiteral("sa");
    c[QStringLiteral("password")] = password;
  }
  if (!value("MARLIXSQL_WIRE_TOKEN").isEmpty())
    c[QStringLiteral("token")] = value("MARLIXSQL_WIRE_TOKEN");
  if (!value("MARLIXSQL_ADMIN_TOKEN").isEmpty())
    c[QStringLiteral("admin_token")] = value("MARLIXSQL_ADMIN_TOKEN");
  return c;
}

WireReply ServerFixture::request(const QJsonObject& body, std::chrono::milliseconds timeout) const {
  return exchange(wirePort(), body, timeout);
}

// A query is the credentials with "sql" added, so every query authenticates.
WireReply ServerFixture::query(const QString& sql, std::chrono::milliseconds timeout) const {
  QJsonObject body = credentials();
  body[QStringLiteral("sql")] = sql;
  return request(body, timeout);
}

QString ServerFixture::start(const ServerOptions& options) {
  // Stopping first means a second start replaces the running server.
  stop();
  if (!dir_.isValid()) return QStringLiteral("no temporary directory: ") + dir_.errorString();
  options_ = options;
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    // Each attempt takes a fresh pair.
    tdsPort_ = freePortPair();
    // 0 means no pair could be found.
    if (tdsPort_ == 0) return QStringLiteral("no free loopback port pair");
    QString failure = launch();
    if (failure.isEmpty()) failure = waitReady();
    if (failure.isEmpty()) return {};
    // Another process took a port between our check and the server's bind.
    const bool bindRace =
        !running() && stderrText().contains(QStringLiteral("Failed to start server"));
    // Stopping before the decision reaps the failed child either way.
    stop();
    // Only a server that exited with the bind failure text is retried; any other failure returns
    // at once.
    if (!bindRace) return failure;
  }
  return QStringLiteral("the server could not bind a free port pair in %1 attempts")
      .arg(kLaunchAttempts);
}

// Keeps the same port and options. It retries with 200 ms pauses and returns the last failure.
QString ServerFixture::restart() {
  stop();
  // The old listeners' ports may take a moment to be free again.
  QString failure;
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    failure = launch();
    if (failure.isEmpty()) failure = waitReady();
    if (failure.isEmpty()) return {};
    stop();
    QThread::msleep(200);
  }
  return failure;
}

QString ServerFixture::launch() {
  QDir().mkpath(dataRoot());
  std::map<QString, QString> env = {
      {QStringLiteral("MARLIXSQL_DATA_ROOT"), dataRoot()},
      {QStringLiteral("MARLIXSQL_LOG_DIR"), dir_.filePath(QStringLiteral("logs"))},
      {QStringLiteral("MARLIXSQL_BIND_HOST"), QStringLiteral("127.0.0.1")},
      {QStringLiteral("MARLIXSQL_TDS_TLS"), QStringLiteral("off")},
  };
  // Options override the defaults by name; the map keeps one value per name.
  for (const auto& [name, value] : options_.environment) env[name] = value;

  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    // Inherited MARLIXSQL_ variables are dropped so only the fixture's reach the server. Other
    // variables pass, including the child guard's mark, which starts differently.
    if (std::strncmp(*e, "MARLIXSQL_", 10) != 0) entries.emplace_back(*e);
  }
  for (const auto& [name, value] : env)
    entries.push_back((name + QLatin1Char('=') + value).toStdString());
  std::vector<char*> envp;
  // envp points into entries, which stay alive in this frame until execve.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = MARLIX_SERVER_PROGRAM;
  std::string database = options_.database.toStdString();
  std::string port = std::to_string(tdsPort_);
  // The server's arguments are the database and then the TDS port.
  char* argv[] = {program.data(), database.data(), port.data(), nullptr};

  // Built before fork, so the child only calls open, dup2, close and execve.
  const std::string out = dir_.filePath(QStringLiteral("server.out")).toStdString();
  const std::string err = dir_.filePath(QStringLiteral("server.err")).toStdString();
  // The server dies with the thread that starts it, also when CTest kills
  // the test on its time-out. Between fork and exec the child makes only
  // async-signal-safe calls; a failed exec ends it with status 127.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    return QStringLiteral("cannot start %1: %2")
        .arg(QString::fromStdString(program), QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come, so the child
    // quits.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Any failure to open or redirect ends with 127, which waitReady reports as an early exit.
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(o, STDOUT_FILENO) < 0 ||
        ::dup2(e, STDERR_FILENO) < 0)
      ::_exit(127);
    for (const int fd : {in, o, e})
      if (fd > STDERR_FILENO) ::close(fd);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  pid_ = pid;
  // A status left from an earlier child would otherwise read as this one's.
  exitStatus_.reset();
  return {};
}

// Polls every 20 ms up to readyTimeout. An early exit ends the wait with the server's stderr. No
// connection is tried until server.out shows the listening line. Then each ".health" query gets 10
// s socket timeouts, and the last failure goes into the message.
QString ServerFixture::waitReady() {
  QElapsedTimer timer;
  timer.start();
  QString lastFailure;
  while (timer.elapsed() < options_.readyTimeout.count()) {
    int status = 0;
    if (exited(&status)) {
      return QStringLiteral("the server exited (status %1) before answering:\n%2")
          .arg(QString::number(status), stderrText());
    }
    // Until our server says it holds both ports, an answer on them may come
    // from another test's server that raced us to the same free pair.
    if (!stdoutText().contains(QStringLiteral("MarlixSQL wire server listening on"))) {
      lastFailure = QStringLiteral("not listening yet");
      QThread::msleep(20);
      continue;
    }
    QJsonObject health = credentials();
    health[QStringLiteral("sql")] = QStringLiteral(".health");
    WireReply reply = exchange(wirePort(), health, std::chrono::seconds(10));
    if (reply.ok()) return {};
    lastFailure = reply.failure;
    QThread::msleep(20);
  }
  return QStringLiteral("\".health\" did not answer within %1 ms (%2):\n%3")
      .arg(QString::number(options_.readyTimeout.count()), lastFailure, stderrText());
}

bool ServerFixture::exited(int* status) {
  // No child counts as exited, and *status is left untouched.
  if (pid_ < 0) return true;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  // 0 from WNOHANG means still running; any other result, an error included, is taken as exited.
  if (r == 0) return false;
  pid_ = -1;
  // A signal maps to 128 plus its number, so SIGKILL gives 137.
  exitStatus_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (status) *status = *exitStatus_;
  return true;
}

bool ServerFixture::running() { return !exited(nullptr); }

void ServerFixture::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int raw = 0;
  // Blocking reap, retried on EINTR, so no zombie is left; exitStatus_ is not updated here.
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ServerTest::SetUp() {
  const QString failure = server_.start(serverOptions());
  // Failing in SetUp stops the test before its body and prints the fixture's failure text.
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
}

void ServerTest::TearDown() { server_.stop(); }

}  // namespace marlix::app::testing
