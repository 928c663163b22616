// The desktop application's main window against large answers from a fake
// server on loopback: how long until the answer is shown, the longest time
// the main thread went without turning its event loop (a 1 ms heartbeat
// timer's longest gap), and the peak memory the case added. Prints one
// table; not a test, nothing is asserted. Runs headless (offscreen), in a
// temporary HOME.
//
// The fake server runs on a thread of its own with every reply encoded
// beforehand, so none of its work lands on the measured thread.
//
// Cases (the size may be scaled with the one argument, a factor, default 1):
//   databases     connect to a server listing 10,000 databases, the sidebar
//                 showing a row for each
//   profiles      a connections.json of 20,000 profiles, the sidebar showing
//                 a row for each
//   rows          SELECT of 2,000,000 one-cell rows (a 14 MB reply) into the
//                 workspace's grid
//   cell          one cell of 64 MB
//   error         an error text of 5 MB in the messages pane
//   too large     44 million one-value rows (a 268 MB reply, under the frame
//                 limit): shown, or refused with a message
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/platform/build_info.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/platform/url_opener.h"
#include "app/ui/sidebar/connection_row.h"
#include "app/ui/sidebar/database_row.h"
#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"

using namespace marlix::app;

namespace {

class NoUrls final : public UrlOpener {
 public:
  bool openUrl(const QUrl&) override { return true; }
  bool revealFile(const QString&) override { return true; }
};

// A blocking server on 127.0.0.1: one thread per connection, each request
// frame answered with the body `reply` gives for its SQL text.
class ThreadPeer {
 public:
  using Reply = std::function<QByteArray(const QString& sql)>;

  explicit ThreadPeer(Reply reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    accepter_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back(c);
        workers_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~ThreadPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepter_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    for (std::thread& w : workers_) w.join();
    for (int c : clients_) ::close(c);
  }
  quint16 port() const { return port_; }

 private:
  static bool readAll(int c, char* p, size_t n) {
    while (n > 0) {
      const ssize_t got = ::read(c, p, n);
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
    }
    return true;
  }
  static bool writeAll(int c, const char* p, size_t n) {
    while (n > 0) {
      const ssize_t put = ::send(c, p, n, MSG_NOSIGNAL);
      if (put <= 0) return false;
      p += put;
      n -= size_t(put);
    }
    return true;
  }
  void serve(int c) {
    for (;;) {
      unsigned char h[4];
      if (!readAll(c, reinterpret_cast<char*>(h), 4)) return;
      const quint32 n = (quint32(h[0]) << 24) | (quint32(h[1]) << 16) | (quint32(h[2]) << 8) | h[3];
      QByteArray body(qsizetype(n), '\0');
      if (!readAll(c, body.data(), n)) return;
      const QByteArray out = reply_(QJsonDocument::fromJson(body).object().value("sql").toString());
      // One write of header and body, as the server does: two small ones
      // would meet Nagle's delay on every exchange.
      const quint32 m = quint32(out.size());
      QByteArray frame;
      frame.reserve(out.size() + 4);
      frame.append(char(m >> 24)).append(char(m >> 16)).append(char(m >> 8)).append(char(m));
      frame.append(out);
      if (!writeAll(c, frame.constData(), size_t(frame.size()))) return;
    }
  }

  Reply reply_;
  int fd_ = -1;
  quint16 port_ = 0;
  std::thread accepter_;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
};

qint64 procStatusKb(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qsizetype(strlen(key))).trimmed().split(' ')[0].toLongLong();
  return 0;
}

void resetPeak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// Runs the event loop until `done`, with a 1 ms heartbeat whose longest gap
// is the longest stall. Returns false after `bound` ms.
struct Measure {
  double seconds = 0;
  double longestStallMs = 0;
  double peakAddedMb = 0;
  bool finished = false;
};

Measure measure(const std::function<void()>& start, const std::function<bool()>& done,
                int boundMs = 180000) {
  QApplication::processEvents();
  const qint64 rssBefore = procStatusKb("VmRSS:");
  resetPeak();
  QElapsedTimer clock;
  QElapsedTimer beat;
  double longest = 0;
  QTimer heart;
  heart.setInterval(1);
  QObject::connect(&heart, &QTimer::timeout, [&] {
    longest = std::max(longest, double(beat.nsecsElapsed()) / 1e6);
    beat.restart();
  });
  clock.start();
  beat.start();
  heart.start();
  start();
  Measure m;
  // The check of `done` walks widget trees: at most every 50 ms, and its own
  // time is no stall of the application.
  QElapsedTimer sinceCheck;
  sinceCheck.start();
  for (;;) {
    if (sinceCheck.elapsed() >= 50) {
      const qint64 before = beat.nsecsElapsed();
      m.finished = done();
      longest = std::max(longest, double(before) / 1e6);
      beat.restart();
      sinceCheck.restart();
      if (m.finished || clock.elapsed() >= boundMs) break;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // The paint that follows.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  longest = std::max(longest, double(beat.nsecsElapsed()) / 1e6);
  m.seconds = double(clock.nsecsElapsed()) / 1e9;
  m.longestStallMs = longest;
  m.peakAddedMb = double(procStatusKb("VmHWM:") - rssBefore) / 1024.0;
  return m;
}

void row(const char* what, const Measure& m, const QString& note) {
  std::printf("| %-44s | %8.2f s | %9.0f ms | %8.0f MB | %s\n", what, m.seconds, m.longestStallMs,
              m.peakAddedMb, m.finished ? qPrintable(note) : "not shown within the bound");
  std::fflush(stdout);
}

QByteArray frameBody(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// `count` rows of one cell "1": {"columns":["n"],"rows":[["1"],["1"],...]}.
QByteArray tinyRows(qint64 count) {
  QByteArray out = R"({"columns":["n"],"rows_affected":0,"rows":[)";
  out.reserve(out.size() + count * 6 + 8);
  for (qint64 i = 0; i < count; ++i) out.append(i ? R"(,["1"])" : R"(["1"])");
  out.append("]}");
  return out;
}

QByteArray oneValueRows(qint64 count) {
  QByteArray out = R"({"columns":["n"],"rows_affected":0,"rows":[)";
  out.reserve(out.size() + count * 6 + 8);
  for (qint64 i = 0; i < count; ++i) out.append(i ? ",[1]" : "[1]");
  out.append("]}");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
  qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral(".state"))));
  QApplication app(argc, argv);
  configureApplication(app);
  const double scale = argc > 1 ? std::max(0.001, std::atof(argv[1])) : 1.0;
  const int databases = int(10000 * scale);
  const int profiles = int(20000 * scale);
  const qint64 rows = qint64(2000000 * scale);
  const qint64 cellBytes = qint64(64 << 20) * scale;
  const qint64 errorBytes = qint64(5 << 20) * scale;
  const qint64 hugeRows = qint64(44000000 * std::min(scale, 1.0));
  Paths::setHome(home.path());
  Paths::setSystemPrefix(home.filePath(QStringLiteral("system")));
  Paths::setCacheFolder(home.filePath(QStringLiteral("cache")));
  Paths::setSecretsFolder(home.filePath(QStringLiteral("secrets")));

  // Replies, encoded before the clock runs.
  QJsonArray names;
  for (int i = 0; i < databases; ++i) names.append(QJsonArray{QStringLiteral("db_%1").arg(i)});
  const QByteArray databaseList = frameBody(QJsonObject{{"rows", names}});
  const QByteArray empty = R"({"rows":[]})";
  const QByteArray bigRows = tinyRows(rows);
  QByteArray bigCell = R"({"columns":["c"],"rows":[[")";
  bigCell.append(QByteArray(cellBytes, 'x')).append(R"("]]})");
  QByteArray bigError = R"({"error":")";
  bigError.append(QByteArray(errorBytes, 'e')).append(R"("})");
  const QByteArray hugeReply = oneValueRows(hugeRows);

  ThreadPeer peer([&](const QString& sql) -> QByteArray {
    if (sql == ".health") return R"({"rows":[["ok"]]})";
    if (sql == ".status" || sql == ".admin.status")
      return R"({"columns":["name","value"],"rows":[["database","default"]]})";
    if (sql == ".databases") return databaseList;
    if (sql.endsWith("SELECT rows")) return bigRows;
    if (sql.endsWith("SELECT cell")) return bigCell;
    if (sql.endsWith("SELECT error")) return bigError;
    if (sql.endsWith("SELECT huge")) return hugeReply;
    if (sql.endsWith("SELECT 1")) return R"({"columns":["n"],"rows":[["1"]]})";
    return empty;
  });

  // The profiles, saved where the state reads them.
  {
    QJsonArray list;
    for (int i = 0; i < profiles; ++i)
      list.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                              {"name", QStringLiteral("profile %1").arg(i)},
                              {"host", "127.0.0.1"},
                              {"port", 1},
                              {"username", "sa"},
                              {"defaultDatabase", ""}});
    QDir().mkpath(Paths::appFolder());
    QFile file(Paths::appFolder() + QStringLiteral("/connections.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
  }

  static FixedBuildInfo buildInfo;
  static NoUrls opener;
  auto setup = [] {
    MainWindow::Setup setup;
    setup.state.secretStore = std::make_shared<MemorySecretStore>();
    setup.state.buildInfo = &buildInfo;
    setup.state.updateEnvironment.urlOpener = &opener;
    setup.state.updateFeedURL = QUrl(QStringLiteral("https://127.0.0.1:9/updates/latest.json"));
    return setup;
  };

  std::printf("| %-44s | %10s | %12s | %11s | %s\n", "case", "shown", "longest stall",
              "peak added", "note");
  std::printf("|%s|%s|%s|%s|%s\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
              std::string(14, '-').c_str(), std::string(13, '-').c_str(), "------");

  // BENCH_APP_ONLY=<case> runs only that one (for a profiler).
  const QString only = qEnvironmentVariable("BENCH_APP_ONLY");
  auto wanted = [&](const char* name) { return only.isEmpty() || only == QLatin1String(name); };

  std::unique_ptr<MainWindow> window;
  if (wanted("profiles")) {
  const Measure opened = measure(
      [&] {
        window = std::make_unique<MainWindow>(setup());
        window->show();
      },
      [&] {
        return window && window->findChildren<ConnectionRow*>().size() >= profiles;
      });
  row(qPrintable(QStringLiteral("profiles: %1 in connections.json").arg(profiles)), opened,
      QStringLiteral("%1 rows").arg(window->findChildren<ConnectionRow*>().size()));
  }

  // A window of its own for the other cases, without the profiles.
  window.reset();
  QFile::remove(Paths::appFolder() + QStringLiteral("/connections.json"));
  window = std::make_unique<MainWindow>(setup());
  window->show();
  QApplication::processEvents();
  AppState& state = window->state();
  auto connection = ConnectionPtr::create(QUuid::createUuid(), QStringLiteral("bench"),
                                          QStringLiteral("127.0.0.1"), int(peer.port()) - 1,
                                          QStringLiteral("sa"), QStringLiteral("pw"), QString(),
                                          QString());
  state.addConnection(connection);
  ConnectionRow* connectionRow = nullptr;
  if (!only.isEmpty() && only != QLatin1String("databases")) {
    // Connected without the sidebar: the cases below only need a client.
    bool done = false;
    connection->connect([&] { done = true; });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
  } else {
  const Measure listed = measure(
      [&] {
        QApplication::processEvents();
        for (ConnectionRow* r : window->findChildren<ConnectionRow*>())
          if (r->connection() == connection) connectionRow = r;
        connectionRow->setExpanded(true);
      },
      [&] {
        return connection->isConnected() &&
               connectionRow->findChildren<DatabaseRow*>().size() >= databases;
      });
  row(qPrintable(QStringLiteral("databases: %1 listed, expanded").arg(databases)), listed,
      QStringLiteral("%1 rows").arg(connectionRow->findChildren<DatabaseRow*>().size()));
  }

  auto run = [&](const char* what, const QString& sql) {
    if (!wanted(qPrintable(sql.mid(7)))) return;
    QueryTabPtr tab = state.activeTab();
    tab->setSql(sql);
    const Measure m = measure([&] { state.executeQuery(tab); },
                              [&] { return !tab->isExecuting(); });
    QString note;
    if (tab->error())
      note = QStringLiteral("error of %1 characters: %2")
                 .arg(tab->error()->size())
                 .arg(tab->error()->left(80));
    else if (!tab->results().isEmpty())
      note = QStringLiteral("%1 rows").arg(tab->results()[0].rows.size());
    row(what, m, note);
    // Back to a small result before the next case.
    tab->setSql(QStringLiteral("SELECT 1"));
    state.executeQuery(tab);
    while (tab->isExecuting()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
  };
  run(qPrintable(QStringLiteral("rows: %1 one-cell rows (%2 MB reply)")
                     .arg(rows)
                     .arg(double(bigRows.size()) / 1e6, 0, 'f', 0)),
      QStringLiteral("SELECT rows"));
  run(qPrintable(QStringLiteral("cell: one cell of %1 MB").arg(cellBytes >> 20)),
      QStringLiteral("SELECT cell"));
  run(qPrintable(QStringLiteral("error: an error text of %1 MB").arg(errorBytes >> 20)),
      QStringLiteral("SELECT error"));
  if (!qEnvironmentVariableIsSet("BENCH_APP_SKIP_HUGE") || only == QLatin1String("huge"))
    run(qPrintable(QStringLiteral("too large: %1 one-value rows (%2 MB reply)")
                       .arg(hugeRows)
                       .arg(double(hugeReply.size()) / 1e6, 0, 'f', 0)),
        QStringLiteral("SELECT huge"));
  window.reset();
  return 0;
}
