/*
 * Launches loopback HTTPS servers as child processes for tests and lets each test shape their
 * answers through files. testCertificate() makes one self-signed certificate per process with
 * openssl; both peers load it, and trustingTestCertificate() adds it to the client defaults.
 * HttpsPeer runs an embedded Python script that prints its port, answers from files under root()
 * and appends a JSON line per request, which requests() parses back. NginxPeer writes an htpasswd
 * file and a config into its temporary folder, runs nginx in the foreground and polls until the
 * port accepts connections. start() must succeed before url() has a real port, and each destructor
 * kills the child.
 */
#include "tests/app/services/https_peer.h"

#include "tests/app/harness/server_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

namespace marlix::app::testing {

namespace {

// Run by python3 -c with root, certificate, key and log path as arguments. Binding port 0 lets the
// system pick a free port, which is printed and flushed as the first stdout line that start()
// waits for. Each GET is logged under a lock before any stall, so a request shows in requests()
// even while its answer is still delayed. Content-Length is always sent, with an empty body unless
// the status is 2xx and the file exists, so HTTP/1.1 connections stay usable. Query strings are
// cut before the path is logged or mapped to a file.
constexpr const char* kPeerScript = R"PY(
import base64, http.server, json, os, ssl, sys, threading, time
root, cert, key, log = sys.argv[1:5]
lock = threading.Lock()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        path = self.path.split("?")[0]
        header = self.headers.get("Authorization")
        entry = {"path": path, "has_auth": header is not None, "basic": None}
        if header is not None and header.startswith("Basic "):
            user, sep, password = base64.b64decode(header[6:], validate=True).decode("utf-8").partition(":")
            if sep: entry["basic"] = [user, password]
        with lock:
            with open(log, "a", encoding="utf-8") as f: f.write(json.dumps(entry) + "\n")
        base = os.path.join(root, path.lstrip("/"))
        def setting(ext):
            p = base + ext
            return open(p, encoding="utf-8").read() if os.path.exists(p) else None
        stall = setting(".stall")
        if stall: time.sleep(float(stall))
        status = int(setting(".status") or (200 if os.path.isfile(base) else 404))
        need = setting(".auth")
        if need is not None and entry["basic"] != json.loads(need): status = 401
        body = open(base, "rb").read() if 200 <= status < 300 and os.path.isfile(base) else b""
        self.send_response(status)
        location = setting(".location")
        if location: self.send_header("Location", location)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Kills the child rather than asking it to stop, then waits up to 10 seconds; the state check
// skips a peer whose start() never launched anything.
void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.kill();
  process.waitForFinished(10000);
}

// Polls by connecting, since nginx prints no port of its own.
bool waitForPort(quint16 port) {
  // At most 300 tries of up to 200 ms to connect plus 50 ms of sleep, so about 75 seconds before
  // giving up.
  for (int i = 0; i < 300; ++i) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (socket.waitForConnected(200)) return true;
    QThread::msleep(50);
  }
  return false;
}

}  // namespace

const TestCertificate& testCertificate() {
  // Function-local statics build the certificate once per process, on the first call. dir is
  // declared first, so it exists when the lambda writes into it and is destroyed after
  // certificate, keeping the files for the whole run.
  static QTemporaryDir dir;
  static const TestCertificate certificate = [] {
    TestCertificate c;
    c.certPath = dir.filePath(QStringLiteral("cert.pem"));
    c.keyPath = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   c.keyPath, QStringLiteral("-out"), c.certPath, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // On a timeout or nonzero exit the paths are still set, but error carries openssl's stderr;
    // each start() returns that error before launching anything.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
      c.error =
          QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAllStandardError());
    // nginx's workers may run as another user: they read the certificate folder.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                          QFileDevice::ExeGroup);
    return c;
  }();
  return certificate;
}

// Starts from the process-wide default configuration so the system authorities stay trusted; if
// the certificate file is missing, fromPath yields an empty list and only those remain.
QSslConfiguration trustingTestCertificate() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromPath(testCertificate().certPath));
  return tls;
}

// Only the child is stopped here; dir_ then removes its folder as the members are destroyed.
HttpsPeer::~HttpsPeer() { stop(process_); }

QString HttpsPeer::start() {
  // testCertificate() never retries, so a failed certificate gives the same error on every call.
  if (!testCertificate().error.isEmpty()) return testCertificate().error;
  QDir().mkpath(root());
  // The interpreter is looked up on PATH; if none is found the program name is empty and
  // waitForStarted fails with QProcess's own error text. The log file sits in dir_, outside
  // root().
  process_.start(
      QStandardPaths::findExecutable(QStringLiteral("python3")),
      {QStringLiteral("-c"), QString::fromUtf8(kPeerScript), root(), testCertificate().certPath,
       testCertificate().keyPath, dir_.filePath(QStringLiteral("requests.log"))});
  if (!process_.waitForStarted(30000)) return process_.errorString();
  // Waits for a whole line, since the port may arrive over more than one read; each wait allows 30
  // seconds, and a timeout returns the script's stderr.
  while (!process_.canReadLine()) {
    if (!process_.waitForReadyRead(30000))
      return QStringLiteral("the peer did not start: ") +
             QString::fromUtf8(process_.readAllStandardError());
  }
  // toUInt yields 0 for text that is not a number, which the next line reports as a failure.
  port_ = static_cast<quint16>(process_.readLine().trimmed().toUInt());
  return port_ ? QString() : QStringLiteral("the peer gave no port");
}

QUrl HttpsPeer::url(const QString& path) const {
  return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path));
}

// relative is joined to root() without a separator, so it begins with a slash like the request
// path. Parent folders are made first; a file that cannot be opened is skipped without notice.
void HttpsPeer::write(const QString& relative, const QByteArray& data) {
  const QString path = root() + relative;
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(data);
}

// The body file is what the script sends for a 2xx answer; when no .status file is set, its
// presence also decides 200 versus 404.
void HttpsPeer::serve(const QString& path, const QByteArray& body) { write(path, body); }
// Written as decimal text, which the script reads with int(); it overrides the 200 or 404 the body
// file alone would give.
void HttpsPeer::setStatus(const QString& path, int status) {
  write(path + ".status", QByteArray::number(status));
}
void HttpsPeer::setLocation(const QString& path, const QString& location) {
  write(path + ".location", location.toUtf8());
}
// QByteArray::number gives text such as 1.5 that Python's float() reads; the script sleeps only
// when the file is non-empty.
void HttpsPeer::setStall(const QString& path, double seconds) {
  write(path + ".stall", QByteArray::number(seconds));
}
// Compact JSON such as ["u","p"] loads in Python as a list equal to the logged [user, password],
// so only that exact pair avoids the 401; a request without Basic credentials logs None and is
// refused.
void HttpsPeer::requireAuth(const QString& path, const QString& user, const QString& password) {
  write(path + ".auth", QJsonDocument(QJsonArray{user, password}).toJson(QJsonDocument::Compact));
}
// Removing a file that does not exist is harmless, so this works whichever settings the path has.
void HttpsPeer::clear(const QString& path) {
  for (const char* ext : {"", ".status", ".location", ".stall", ".auth"})
    QFile::remove(root() + path + ext);
}

// Reads the whole log again on each call, so the result holds every request since start(). Before
// the first request there is no file, and the list is empty.
QList<PeerRequest> HttpsPeer::requests() const {
  QList<PeerRequest> list;
  QFile file(dir_.filePath(QStringLiteral("requests.log")));
  if (!file.open(QIODevice::ReadOnly)) return list;
  for (const QByteArray& line : file.readAll().split('\n')) {
    // Each logged line ends with a newline, so the split leaves an empty last piece.
    if (line.isEmpty()) continue;
    const QJsonObject entry = QJsonDocument::fromJson(line).object();
    PeerRequest r;
    r.path = entry.value(QStringLiteral("path")).toString();
    r.hasAuthorization = entry.value(QStringLiteral("has_auth")).toBool();
    const QJsonArray basic = entry.value(QStringLiteral("basic")).toArray();
    // basic is JSON null when no Basic pair was decoded; toArray() then gives an empty array and
    // the optional stays empty.
    if (basic.size() == 2) r.basic = std::make_pair(basic[0].toString(), basic[1].toString());
    list.append(r);
  }
  return list;
}

// Compares against the logged path, from which the script has cut any query, so requestsFor("/a")
// also matches a request for /a?x=1.
QList<PeerRequest> HttpsPeer::requestsFor(const QString& path) const {
  QList<PeerRequest> list;
  for (const PeerRequest& r : requests())
    if (r.path == path) list.append(r);
  return list;
}

// As for HttpsPeer, the child is killed before dir_ removes the folder.
NginxPeer::~NginxPeer() { stop(process_); }

QString NginxPeer::start(const QString& user, const QString& password) {
  if (!testCertificate().error.isEmpty()) return testCertificate().error;
  // Prefers the fixed system path, which may not be on a normal user's PATH, then searches PATH.
  const QString nginx = QFileInfo::exists(QStringLiteral("/usr/sbin/nginx"))
                            ? QStringLiteral("/usr/sbin/nginx")
                            : QStandardPaths::findExecutable(QStringLiteral("nginx"));
  if (nginx.isEmpty())
    return QStringLiteral("nginx is not installed (scripts/setup installs nginx-light)");
  QDir().mkpath(root());
  // temp holds the nginx scratch folders named in the config below, so nginx never needs the
  // default system locations.
  QDir().mkpath(dir_.filePath(QStringLiteral("temp")));
  // Run as root, nginx's workers are another user: they must read the folder.
  const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                        QFileDevice::ExeOther;
  QFile::setPermissions(dir_.path(), readable);
  QFile::setPermissions(root(), readable);

  // openssl reads the password from stdin and prints an apr1 hash, a format nginx's
  // auth_basic_user_file accepts, so the password never appears on a command line.
  QProcess hash;
  hash.start(QStringLiteral("openssl"),
             {QStringLiteral("passwd"), QStringLiteral("-apr1"), QStringLiteral("-stdin")});
  hash.write(password.toUtf8() + '\n');
  hash.closeWriteChannel();
  if (!hash.waitForFinished(30000) || hash.exitCode() != 0)
    return QStringLiteral("openssl passwd failed");
  QFile users(dir_.filePath(QStringLiteral("htpasswd")));
  if (!users.open(QIODevice::WriteOnly)) return users.errorString();
  // One user:hash line; trimmed() drops openssl's own newline before this one is added.
  users.write(user.toUtf8() + ':' + hash.readAllStandardOutput().trimmed() + '\n');
  users.close();
  // Group and others get read access so workers running as another user can check passwords.
  users.setPermissions(users.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);

  port_ = freePortPair();
  const QString temp = dir_.filePath(QStringLiteral("temp"));
  // The first arg() call fills %1 and %2 with the folder and temp path, the next fills %3, the
  // lowest marker left, with the port, and the last fills %4 to %6 with certificate, key and root.
  // daemon off keeps nginx in the foreground, so QProcess owns it and stop() ends it.
  const QString config =
      QStringLiteral(
          "daemon off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
          "events { worker_connections 64; }\n"
          "http {\n  access_log off;\n  client_body_temp_path %2/body;\n  proxy_temp_path "
          "%2/proxy;\n"
          "  fastcgi_temp_path %2/fastcgi;\n  uwsgi_temp_path %2/uwsgi;\n  scgi_temp_path "
          "%2/scgi;\n"
          "  server {\n    listen 127.0.0.1:%3 ssl;\n    ssl_certificate %4;\n    "
          "ssl_certificate_key %5;\n"
          "    root %6;\n    location / {\n      auth_basic \"MarlixSQL updates\";\n"
          "      auth_basic_user_file %1/htpasswd;\n    }\n  }\n}\n")
          .arg(dir_.path(), temp)
          .arg(port_)
          .arg(testCertificate().certPath, testCertificate().keyPath, root());
  QFile file(dir_.filePath(QStringLiteral("nginx.conf")));
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  file.write(config.toUtf8());
  file.close();
  // Merged so that readAll() below also returns stderr.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // -p sets the prefix to dir_, -e sends early errors to the same error.log the config names, and
  // -c points at the config.
  process_.start(
      nginx, {QStringLiteral("-p"), dir_.path(), QStringLiteral("-e"),
              dir_.filePath(QStringLiteral("error.log")), QStringLiteral("-c"), file.fileName()});
  if (!process_.waitForStarted(30000)) return process_.errorString();
  // On failure the message joins nginx's console output with its error.log.
  if (!waitForPort(port_)) {
    QFile log(dir_.filePath(QStringLiteral("error.log")));
    log.open(QIODevice::ReadOnly);
    return QStringLiteral("nginx did not listen: ") +
           QString::fromUtf8(process_.readAll() + log.readAll());
  }
  return QString();
}

QUrl NginxPeer::url(const QString& path) const {
  return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path));
}

// Unlike HttpsPeer::serve, this also gives group and others read access to the file, since nginx
// workers may run as another user.
void NginxPeer::serve(const QString& path, const QByteArray& body) {
  const QString target = root() + path;
  QDir().mkpath(QFileInfo(target).path());
  QFile file(target);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(body);
  file.setPermissions(file.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
  // Gives the file's own folder root()'s permissions so the workers can list a newly made
  // subfolder; only that one folder is changed.
  QFile::setPermissions(QFileInfo(target).path(), QFileInfo(root()).permissions());
}

}  // namespace marlix::app::testing
