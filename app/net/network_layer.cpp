#include "app/net/network_layer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <new>

#include "app/net/continuation_gate.h"
#include "app/net/wire_channel.h"
#include "app/net/wire_frame.h"

namespace marlix::app {
namespace {

// The caller's side of one operation: completes once, later, from the event
// loop, and only while `context` lives.
template <class T>
std::shared_ptr<ContinuationGate<Result<T, NetError>>> replyGate(QObject* context,
                                                                 NetworkLayer::Callback<T> done) {
  Q_ASSERT(context);
  QPointer<QObject> guard(context);
  return std::make_shared<ContinuationGate<Result<T, NetError>>>([guard, done = std::move(done)](
                                                                     Result<T, NetError> result) {
    if (!guard) return;
    QMetaObject::invokeMethod(
        guard.data(), [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
  });
}

// `"name":"value"` in compact JSON, escaped as RFC 8259 asks. Written by
// hand: a bulk load is megabytes of SQL, which QJsonDocument encodes slowly.
void appendMember(QByteArray& out, const char* name, const QString& value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append('"').append(name).append("\":\"");
  const QByteArray utf8 = value.toUtf8();
  const char* run = utf8.constData();  // start of the bytes not yet copied
  const char* const end = run + utf8.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p - run);
    run = p + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00").append(kHex[c >> 4]).append(kHex[c & 0xf]);
    }
  }
  out.append(run, end - run);
  out.append('"');
}

}  // namespace

NetworkLayer::NetworkLayer(QString host, quint16 port, QString username,
                           std::optional<QString> password, std::optional<QString> adminToken,
                           QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      port_(port),
      username_(std::move(username)),
      password_(std::move(password)),
      adminToken_(std::move(adminToken)) {}

NetworkLayer::~NetworkLayer() {
  // Connections first: their pending waits are dropped without a call, so
  // nothing below runs twice. Then every operation not yet completed.
  for (WireChannel* channel : findChildren<WireChannel*>(Qt::FindDirectChildrenOnly))
    delete channel;
  channel_ = nullptr;
  const NetError cancelled(WireError::connectionCancelled());
  if (running_) running_->abandon(cancelled);
  for (Operation& op : queue_) op.abandon(cancelled);
}

void NetworkLayer::connect(QObject* context, Callback<void> done) {
  auto reply = replyGate<void>(context, std::move(done));
  enqueue({[this, reply] {
             runConnect([this, reply](Result<void, NetError> result) {
               reply->resume(std::move(result));
               operationDone();
             });
           },
           [reply](const NetError& e) { reply->resume(err(e)); }});
}

NetworkLayer::Ticket NetworkLayer::execute(const QString& sql, QObject* context,
                                           Callback<WireResponse> done) {
  return enqueueExchange(sql, false, context, std::move(done));
}

NetworkLayer::Ticket NetworkLayer::executeAdmin(const QString& sql, QObject* context,
                                                Callback<WireResponse> done) {
  return enqueueExchange(sql, true, context, std::move(done));
}

NetworkLayer::Ticket NetworkLayer::enqueueExchange(const QString& sql, bool admin, QObject* context,
                                                   Callback<WireResponse> done) {
  auto reply = replyGate<WireResponse>(context, std::move(done));
  const Ticket ticket = ++lastTicket_;
  enqueue({[this, sql, admin, reply] {
             runExchange(sql, admin, [this, reply](Result<WireResponse, NetError> result) {
               reply->resume(std::move(result));
               operationDone();
             });
           },
           [reply](const NetError& e) { reply->resume(err(e)); }, ticket});
  return ticket;
}

void NetworkLayer::cancelRequest(Ticket ticket) {
  const NetError cancelled(WireError::connectionCancelled());
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->ticket != ticket) continue;
    Operation op = std::move(*it);
    queue_.erase(it);
    op.abandon(cancelled);
    return;
  }
  // Running: its wait fails at once, which completes it and starts the next.
  if (running_ && running_->ticket == ticket && channel_) dropChannel(true);
}

void NetworkLayer::disconnect() { dropChannel(false); }

void NetworkLayer::discardLater(NetworkLayer* client) {
  if (!client) return;
  QMetaObject::invokeMethod(
      client,
      [client] {
        client->disconnect();
        client->deleteLater();
      },
      Qt::QueuedConnection);
}

void NetworkLayer::dropChannel(bool reopen) {
  reopen_ = reopen;
  WireChannel* old = std::exchange(channel_, nullptr);
  if (!old) return;
  old->cancel();  // may complete the running operation and start the next
  old->deleteLater();
}

void NetworkLayer::enqueue(Operation op) {
  queue_.push_back(std::move(op));
  runQueue();
}

void NetworkLayer::runQueue() {
  if (draining_) return;  // the loop below picks the next one up
  draining_ = true;
  while (!running_ && !queue_.empty()) {
    running_ = std::move(queue_.front());
    queue_.pop_front();
    // Taken out first: an operation that completes at once resets running_.
    std::function<void()> start = std::exchange(running_->start, nullptr);
    start();
  }
  draining_ = false;
}

void NetworkLayer::operationDone() {
  running_.reset();
  runQueue();
}

void NetworkLayer::runConnect(Callback<void> finish) {
  dropChannel(false);
  channel_ = new WireChannel(host_, port_, timeouts_, this);
  channel_->open(std::move(finish));
}

void NetworkLayer::runExchange(const QString& sql, bool admin, Callback<WireResponse> finish) {
  if (!channel_ && !reopen_) return finish(err(WireError::notConnected()));
  if (admin && !adminToken_)
    return finish(err(WireError::serverError(QStringLiteral("No admin token configured"))));
  const QByteArray body = requestBody(sql, admin);
  if (body.size() > wire_frame::kMaxRequestBody)
    return finish(err(WireError::serverError(
        QStringLiteral("Request of %1 bytes is larger than the server accepts "
                       "(%2 bytes)")
            .arg(body.size())
            .arg(wire_frame::kMaxRequestBody))));

  if (channel_ && channel_->hasUnreadBytes()) {
    // Whatever those bytes are, the next frame would be taken as this
    // request's reply.
    dropChannel(true);
    return finish(err(WireError::strayBytes()));
  }
  // Closed by the server while idle (a restart, a refusal that ended the
  // session): nothing was sent on it, so the request goes on a new one.
  if (channel_ && channel_->closedByPeer()) dropChannel(true);
  if (!channel_) return openAndSend(wire_frame::frame(body), std::move(finish), true);
  sendAndReceive(channel_, wire_frame::frame(body), std::move(finish), true);
}

void NetworkLayer::openAndSend(QByteArray frame, Callback<WireResponse> finish, bool mayReopen) {
  // The last connection was closed on purpose: this request opens the next.
  reopen_ = false;
  channel_ = new WireChannel(host_, port_, timeouts_, this);
  QPointer<WireChannel> channel = channel_;
  channel->open(
      [this, channel, frame = std::move(frame), finish, mayReopen](Result<void, NetError> opened) {
        if (!opened) {
          if (opened.error().is(WireError::Kind::connectionCancelled))
            return finish(err(opened.error()));
          // A server that was there and is gone: said at once, and the next
          // request tries a new connection again.
          if (channel && channel == channel_) dropChannel(true);
          const WireError unreachable = WireError::unreachable(endpoint(), opened.error().text());
          setUnreachable(unreachable.text());
          return finish(err(unreachable));
        }
        signInAndSend(channel, frame, finish, mayReopen);
      },
      false);
}

void NetworkLayer::signInAndSend(QPointer<WireChannel> channel, QByteArray frame,
                                 Callback<WireResponse> finish, bool mayReopen) {
  if (!channel) return finish(err(WireError::connectionCancelled()));
  if (frame.size() <= kSignInAbove + 4)
    return sendAndReceive(channel, std::move(frame), std::move(finish), mayReopen);
  const QByteArray signIn = wire_frame::frame(requestBody(QStringLiteral(".health"), false));
  sendAndReceive(
      channel, signIn,
      [this, channel, frame = std::move(frame), finish,
       mayReopen](Result<WireResponse, NetError> answer) {
        if (!answer || answer->error) return finish(std::move(answer));
        if (!channel || channel != channel_) return finish(err(WireError::connectionCancelled()));
        sendAndReceive(channel, frame, finish, mayReopen);
      },
      false);
}

void NetworkLayer::sendAndReceive(QPointer<WireChannel> channel, QByteArray frame,
                                  Callback<WireResponse> finish, bool mayReopen) {
  if (!channel) return finish(err(WireError::connectionCancelled()));
  channel->send(frame, [this, channel, frame, finish, mayReopen](Result<void, NetError> sent) {
    if (!sent) {
      const NetError error = exchangeError(channel, sent.error());
      dropIfBroken(channel, error);
      return finish(err(error));
    }
    receiveFrame(
        channel, [this, channel, frame, finish, mayReopen](Result<QByteArray, NetError> reply) {
          if (!reply) {
            const NetError error = exchangeError(channel, reply.error());
            dropIfBroken(channel, error);
            return finish(err(error));
          }
          setUnreachable(std::nullopt);
          decode(std::move(reply).value(), [this, channel, frame, finish,
                                            mayReopen](Result<WireResponse, NetError> decoded) {
            const bool missing = decoded && decoded->error && isMissingDatabase(*decoded->error);
            if (!mayReopen || !missing || !channel || channel != channel_)
              return finish(std::move(decoded));
            if (decoded->nothingRan) {
              // Refused on arrival: the session's database is gone and
              // nothing of the request ran. A new connection starts in the
              // server's default database; the request runs there once,
              // and its own answer stands.
              dropChannel(true);
              emit sessionDatabaseDropped();
              return openAndSend(frame, finish, false);
            }
            checkSessionDatabase(channel, std::move(decoded).value(), finish);
          });
        });
  });
}

bool NetworkLayer::isMissingDatabase(const QString& error) {
  return error.startsWith(QLatin1String("database '")) &&
         error.endsWith(QLatin1String("' does not exist"));
}

void NetworkLayer::checkSessionDatabase(QPointer<WireChannel> channel, WireResponse answer,
                                        Callback<WireResponse> finish) {
  // ".health" needs no database: it fails the same way only when the
  // session's own current database is gone (dropped by another session),
  // and then the server refuses every request of this connection. The
  // request failed part-way, so it is not sent again: what ran before the
  // failure would run twice.
  const QByteArray probe = wire_frame::frame(requestBody(QStringLiteral(".health"), false));
  sendAndReceive(
      channel, probe,
      [this, channel, answer, finish](Result<WireResponse, NetError> health) mutable {
        // A cancelled exchange ends as cancelled; a probe that failed otherwise
        // leaves the request's own reply.
if (!health) {
          if (health.error().is(WireError::Kind::connectionCancelled))
            return finish(err(health.error()));
          return finish(answer);
        }
        if (health->error != answer.error || !channel || channel != channel_) return finish(answer);
        dropChannel(true);
        answer.stoppedByDroppedDatabase = true;
        emit sessionDatabaseDropped();
        finish(answer);
      },
      false);
}

void NetworkLayer::dropIfBroken(const QPointer<WireChannel>& channel, const NetError& error) {
  if (!channel || channel != channel_) return;
  // A time-out left the reply unread on the stream, and a reply given up
  // half read its rest: either would be taken as the next request's reply.
  // Closing the connection also makes the server stop the statement. A
  // connection that failed otherwise is of no further use.
  if (!error.is(WireError::Kind::connectionCancelled) &&
      !error.is(WireError::Kind::malformedResponse))
    dropChannel(true);
}

NetError NetworkLayer::exchangeError(const QPointer<WireChannel>& channel,
                                     const NetError& error) const {
  if (error.transportError() && channel && channel->wasOpened())
    return WireError::connectionLost(endpoint());
  return error;
}

void NetworkLayer::setUnreachable(std::optional<QString> why) {
  if (unreachable_ == why) return;
  unreachable_ = std::move(why);
  emit unreachableChanged();
}

QString NetworkLayer::endpoint() const { return host_ + QLatin1Char(':') + QString::number(port_); }

void NetworkLayer::decode(QByteArray body, Callback<WireResponse> finish) {
  if (body.size() < kDecodeInPlace) return finish(decodeReply(body));
  // Off the main thread, so the window keeps answering; the exchange stays
  // the running one until the result is back. Only the main thread touches
  // the guard and the callback: both travel through the worker untouched.
  auto guard = std::make_shared<QPointer<NetworkLayer>>(this);
  auto done = std::make_shared<Callback<WireResponse>>(std::move(finish));
  QThreadPool::globalInstance()->start([body = std::move(body), guard, done]() mutable {
    auto result = std::make_shared<Result<WireResponse, NetError>>(decodeReply(body));
    body = QByteArray();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard = std::move(guard), done = std::move(done), result] {
          if (*guard) (*done)(std::move(*result));
        },
        Qt::QueuedConnection);
  });
}

Result<WireResponse, NetError> NetworkLayer::decodeReply(const QByteArray& body) {
  try {
    Result<WireResponse, WireError> parsed = WireResponse::parse(body);
    if (!parsed) return err(NetError(parsed.error()));
    return std::move(parsed).value();
  } catch (const std::bad_alloc&) {
    return err(NetError(WireError::tooLargeForMemory(body.size())));
  }
}

void NetworkLayer::receiveFrame(QPointer<WireChannel> channel, Callback<QByteArray> done) {
  if (!channel) return done(err(WireError::connectionCancelled()));
  const auto bodyTimeout = timeouts_.body;
  const QString endpoint = this->endpoint();
  channel->receive(
      4, timeouts_.header,
      [channel, bodyTimeout, endpoint, headerTimeout = timeouts_.header,
       done](Result<QByteArray, NetError> header) {
        if (!header) {
          if (header.error().is(WireError::Kind::timedOut))
            return done(err(WireError::replyTimedOut(endpoint, headerTimeout)));
          return done(err(header.error()));
        }
        // Fewer bytes than asked: the peer closed the connection.
        if (header->size() < 4) return done(err(WireError::connectionLost(endpoint)));
        const std::optional<quint32> length = wire_frame::replyLength(*header);
        if (!length) return done(err(WireError::invalidFrame()));
        if (!channel) return done(err(WireError::connectionCancelled()));
        const qint64 expected = *length;
        channel->receive(
            expected, bodyTimeout,
            [expected, endpoint, bodyTimeout, done](Result<QByteArray, NetError> body) {
              if (!body && body.error().is(WireError::Kind::timedOut))
                return done(err(WireError::replyTimedOut(endpoint, bodyTimeout)));
              // A body cut short by the peer closing is no reply, even when its
              // first bytes happen to be JSON.
              if (body && body->size() < expected)
                return done(err(WireError::connectionLost(endpoint)));
              done(std::move(body));
            });
      });
}

QByteArray NetworkLayer::requestBody(const QString& sql, bool admin) const {
  QByteArray body;
  body.reserve(sql.size() + 64);
  body.append('{');
  appendMember(body, "sql", sql);
  body.append(',');
  appendMember(body, "username", username_);
  if (password_) {
    body.append(',');
    appendMember(body, "password", *password_);
  }
  if (admin) {
    body.append(',');
    appendMember(body, "admin_token", *adminToken_);
  }
  body.append('}');
  return body;
}

}  // namespace marlix::app
