// NetworkLayer: the desktop application's client of the server's framed JSON
// protocol. One client holds at most one connection to one server's wire
// port; each request sends one frame and reads back exactly one reply frame.
// It never uses TLS and never sends the shared wire token: a request carries
// the login name, the password when there is one, and, for administrative
// commands only, the administrative token.
//
// The asynchronous style of the whole application, fixed here:
// - One main-thread event loop; nothing waits by blocking it.
// - An asynchronous operation takes a context object and a callback that gets
//   a Result. The callback runs later from the event loop, never inside the
//   call that started it, and only while the context object lives: a caller
//   that is gone when the reply lands is simply not called.
// - Every wait ends exactly once, by its transport outcome, its own timer or
//   a cancellation (ContinuationGate); every timer is injectable.
// - Operations on one client run one at a time and whole (a connect; a send
//   with the reply's header and body), in the order they were started. One
//   queued behind a failed exchange meets the cancelled connection.
// - Destroying the client closes its connection; operations still pending
//   then complete with "Connection was cancelled".
// - Frames carry no request id, so a reply belongs to a request only by
//   order. The client therefore never lets a late or extra frame reach a
//   later request: a cancelled exchange (cancelRequest) closes its
//   connection, so its late reply can arrive on no other; and bytes waiting
//   before a request is sent mean the stream is broken: that request fails
//   with strayBytes and its connection is closed; so is a connection whose
//   send or read timed out (which also makes the server stop the
//   statement) or failed otherwise. In all these cases the next request
//   opens a new connection to the same endpoint first.
// - A request is sent again only when nothing of it can have run. A
//   connection the server closed while it was idle is replaced before the
//   request goes out. One lost after the request went out fails it with
//   connectionLost (it may have run); the next request opens a new one.
// - A connection whose session's current database was dropped by another
//   session is refused every request by the server, and its reply says
//   that nothing ran ("nothing_ran"): the connection is replaced and the
//   request sent once more on the new one (which starts in the server's
//   default database). A request that failed part-way on a database that
//   does not exist is checked with ".health" on the same connection; when
//   that fails alike, the connection is replaced but the request is not
//   sent again (stoppedByDroppedDatabase). Either way
//   sessionDatabaseDropped() is emitted.
// - A new connection opened for a large request first signs in with
//   ".health": the server reads only small requests before a connection
//   has authenticated. (One opened by connect() is its caller's to sign
//   in: the connection object asks ".health" first.)
// - A new connection that cannot be opened fails its request with
//   unreachable at once (no retry) and sets unreachable(); a reply clears it.
// - A reply the memory cannot hold, whether while its bytes arrive or while
//   they are read into rows, fails that request with tooLargeForMemory; the
//   application goes on, and a reply given up half read closes its
//   connection as above.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/result.h"
#include "app/net/net_error.h"
#include "app/net/wire_response.h"
#include "app/net/wire_timeouts.h"

namespace marlix::app {

class WireChannel;

class NetworkLayer : public QObject {
  Q_OBJECT

 public:
  template <class T>
  using Callback = std::function<void(Result<T, NetError>)>;
  // Names one exchange for cancelRequest; never 0.
  using Ticket = quint64;

  // Stores the values; no input or output. `port` is the server's wire port
  // (its TDS port plus one).
  NetworkLayer(QString host, quint16 port, QString username, std::optional<QString> password,
               std::optional<QString> adminToken, QObject* parent = nullptr);
  ~NetworkLayer() override;

  const QString& host() const { return host_; }
  quint16 port() const { return port_; }
  const QString& username() const { return username_; }
  const std::optional<QString>& password() const { return password_; }
  const std::optional<QString>& adminToken() const { return adminToken_; }

  // The connect and send timers take effect from the next connect, the read
  // timers from the next read.
  void setTimeouts(const WireTimeouts& timeouts) { timeouts_ = timeouts; }
  const WireTimeouts& timeouts() const { return timeouts_; }

  // True from a connect's start until disconnect(), also when that connect
  // failed or a time-out cancelled the connection.
  bool hasConnection() const { return channel_ != nullptr || reopen_; }

  // Opens a new connection, closing any earlier one. Completes when it is
  // ready; fails with a transport error, "Connection was cancelled" or
  // "Timed out connecting to <host>:<port>". A failed connect stays in place:
  // later requests fail with a transport error until the next connect.
  void connect(QObject* context, Callback<void> done);

  // Closes and forgets the connection at once: a connect or exchange running
  // on it fails with "Connection was cancelled", later requests with "Not
  // connected to server". Harmless when repeated.
  void disconnect();
  // Disconnects `client` and frees it in a later step, so a callback still
  // running on it returns first. Nothing for null.
  static void discardLater(NetworkLayer* client);

  // One exchange with the members sql, username and (when present) password.
  // The parsed reply is returned also when it carries `error`.
  Ticket execute(const QString& sql, QObject* context, Callback<WireResponse> done);

  // The same exchange with admin_token added; without a token it fails with
  // serverError "No admin token configured" and sends nothing.
  Ticket executeAdmin(const QString& sql, QObject* context, Callback<WireResponse> done);

  // Ends the exchange `ticket` with "Connection was cancelled": a queued one
  // is never sent; a running one has its connection closed (the server may
  // still run the request), and the next request opens a new connection.
  // Nothing for an exchange that has completed.
  void cancelRequest(Ticket ticket);

  // Why the server could not be reached when a new connection was last
  // opened for a request; none once a reply has come since.
  const std::optional<QString>& unreachable() const { return unreachable_; }

  // A request larger than this that opens a new connection signs in first
  // (the server reads at most 1 MiB before authentication).
  static constexpr qsizetype kSignInAbove = 64 << 10;

 signals:
  void unreachableChanged();
  // A request found its session's database dropped by another session; the
  // connection was replaced.
  void sessionDatabaseDropped();

 private:
  // One queued operation: `start` runs it and ends with operationDone();
  // `abandon` completes it with an error instead, when it has not completed.
  struct Operation {
    std::function<void()> start;
    std::function<void(const NetError&)> abandon;
    Ticket ticket = 0;  // 0 for a connect
  };

  Ticket enqueueExchange(const QString& sql, bool admin, QObject* context,
                         Callback<WireResponse> done);
  void enqueue(Operation op);
  void runQueue();
  void operationDone();

  void runConnect(Callback<void> finish);
  void runExchange(const QString& sql, bool admin, Callback<WireResponse> finish);
  // Opens a new connection and sends `frame` on it (signing in first when
  // the frame is large).
  void openAndSend(QByteArray frame, Callback<WireResponse> finish, bool mayReopen);
  // Sends `frame` on the new connection `channel`, preceded by ".health"
  // when the frame is larger than kSignInAbove. A refused sign-in answers
  // the request; the request itself is then not sent.
  void signInAndSend(QPointer<WireChannel> channel, QByteArray frame, Callback<WireResponse> finish,
                     bool mayReopen);
  // One frame out, one reply back. With `mayReopen`, a reply saying a
  // database does not exist is resent when nothing of it ran, and checked
  // against the session's own database otherwise (checkSessionDatabase).
  void sendAndReceive(QPointer<WireChannel> channel, QByteArray frame,
                      Callback<WireResponse> finish, bool mayReopen);
  static bool isMissingDatabase(const QString& error);
  // Asks ".health" on the same connection; when it fails with the same
  // error, the session's current database was dropped under it: the
  // connection is replaced, and `answer` is marked stoppedByDroppedDatabase.
  // `answer` is the request's reply either way.
  void checkSessionDatabase(QPointer<WireChannel> channel, WireResponse answer,
                            Callback<WireResponse> finish);
  // Closes `channel` for a new one when `error` left its stream unusable
  // (a time-out, a reply given up half read, a lost connection).
  void dropIfBroken(const QPointer<WireChannel>& channel, const NetError& error);
  // A failure of sending on or reading from `channel`, as the caller is told:
  // a transport failure on an open connection is a lost connection.
  NetError exchangeError(const QPointer<WireChannel>& channel, const NetError& error) const;
  void setUnreachable(std::optional<QString> why);
  QString endpoint() const;
  void receiveFrame(QPointer<WireChannel> channel, Callback<QByteArray> done);
  // The reply read from `body`: a small one at once, a larger one on a
  // worker thread, back on this object's thread while it lives. A result
  // that cannot be held in memory fails with a message saying so.
  void decode(QByteArray body, Callback<WireResponse> finish);
  static Result<WireResponse, NetError> decodeReply(const QByteArray& body);
  // Bodies below this are read on the calling thread.
  static constexpr qsizetype kDecodeInPlace = 256 << 10;
  QByteArray requestBody(const QString& sql, bool admin) const;
  // Detaches the current connection and closes it; its pending wait fails.
  // With `reopen` the next exchange opens a new connection first.
  void dropChannel(bool reopen);

  const QString host_;
  const quint16 port_;
  const QString username_;
  const std::optional<QString> password_;
  const std::optional<QString> adminToken_;
  WireTimeouts timeouts_;

  WireChannel* channel_ = nullptr;  // owned (child); none before connect and after disconnect
  std::deque<Operation> queue_;     // operations not started yet, in arrival order
  std::optional<Operation> running_;
  bool draining_ = false;  // runQueue() is on the stack
  // The connection was closed on purpose (a cancelled exchange, a broken
  // stream) and the next exchange opens a new one.
  bool reopen_ = false;
  Ticket lastTicket_ = 0;
  std::optional<QString> unreachable_;
};

}  // namespace marlix::app
