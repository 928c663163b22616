// The framed JSON client against scripted loopback peers: reply frames of
// every shape, what each request carries, time-outs, the order of
// exchanges, and callers or clients that go away mid-exchange.
#include "app/net/network_layer.h"

#include <gtest/gtest.h>

#include "app/net/reply_memory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/net/completion.h"
#include "tests/app/net/scripted_peer.h"

namespace marlix::app::testing {
namespace {

using namespace std::chrono_literals;
using Answer = ScriptedPeer::Answer;

const QString kHost = QStringLiteral("127.0.0.1");

QString endpoint(quint16 port) { return kHost + QLatin1Char(':') + QString::number(port); }

QByteArray header(quint32 n) {
  QByteArray h(4, '\0');
  h[0] = char(n >> 24), h[1] = char(n >> 16), h[2] = char(n >> 8), h[3] = char(n);
  return h;
}

QJsonObject members(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

// A client of the peer, connected.
std::unique_ptr<NetworkLayer> connectedClient(
    quint16 port, std::optional<QString> password = QStringLiteral("pw"),
    std::optional<QString> adminToken = std::nullopt, WireTimeouts timeouts = {}) {
  auto client =
      std::make_unique<NetworkLayer>(kHost, port, QStringLiteral("alice"), password, adminToken);
  client->setTimeouts(timeouts);
  Completion<void> connected;
  client->connect(connected.context(), connected.callback());
  auto r = connected.wait();
  EXPECT_TRUE(r.ok()) << r.error().text().toStdString();
  return client;
}

Result<WireResponse, NetError> run(NetworkLayer& client, const QString& sql, bool admin = false) {
  Completion<WireResponse> reply;
  if (admin)
    client.executeAdmin(sql, reply.context(), reply.callback());
  else
    client.execute(sql, reply.context(), reply.callback());
  return reply.wait();
}

WireResponse response(QStringList columns, QList<QStringList> rows, qint64 affected,
                      std::optional<QString> error) {
  return WireResponse{std::move(columns), std::move(rows), affected, std::move(error)};
}

struct PeerCase {
  const char* name;
  ScriptedPeer::Responder responder;
  // The expected failure text ("%1" is the peer's endpoint), or else the reply.
  std::optional<QString> failure;
  std::optional<WireResponse> reply;
  // The connection was closed: the next request goes out on a new one.
  bool thenNewConnection = false;
};

TEST(NetworkLayerPeer, ReplyFramesOfEveryShape) {
  const QString malformed = QStringLiteral("Malformed response: expected JSON object");
  const QString invalidFrame = QStringLiteral("Server sent an invalid response frame");
  const QString lost = QStringLiteral(
      "The connection to the server at %1 was lost before its answer came. The request may "
      "have run, so it was not sent again; the next request opens a new connection.");
  const QString silence = QStringLiteral(
      "Timed out waiting for server response from %1: the server took longer than 0.3 s to "
      "answer, so the query was stopped (its connection was closed; the next request opens a "
      "new one)");
  const QByteArray numbers =
      R"({"columns":["a","b","c","d"],"rows":[["x",42,1.5,-9007199254740993]],"rows_affected":2})";
  const PeerCase cases[] = {
      {"header announcing 0 bytes", ScriptedPeer::always(header(0)), invalidFrame, {}},
      {"header announcing 2^28 bytes", ScriptedPeer::always(header(1u << 28)), invalidFrame, {}},
      {"header announcing 2^28-1 bytes, then close",
       ScriptedPeer::always(header((1u << 28) - 1), true),
       lost,
       {},
       true},
      {"close before replying", ScriptedPeer::always({}, true), lost, {}, true},
      {"close inside the header",
       ScriptedPeer::always(QByteArray("\0\0", 2), true),
       lost,
       {},
       true},
      {"body cut short where it reads as JSON",
       ScriptedPeer::always(header(10) + "{}", true),
       lost,
       {},
       true},
      {"array body",
       ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray("[1,2]"))),
       malformed,
       {}},
      {"string body",
       ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray("\"ok\""))),
       malformed,
       {}},
      {"not JSON", ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray("{oops"))), malformed, {}},
      {"only error",
       ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray(R"({"error":"boom"})"))),
       {},
       response({}, {}, 0, QStringLiteral("boom"))},
      {"numbers in a row",
       ScriptedPeer::always(ScriptedPeer::frameOf(numbers)),
       {},
       response({"a", "b", "c", "d"}, {{"x", "42", "1.5", "-9007199254740993"}}, 2, std::nullopt)},
      {"number among the columns",
       ScriptedPeer::always(
           ScriptedPeer::frameOf(QByteArray(R"({"columns":["a",1],"rows":[["x"]]})"))),
       {},
       response({}, {{"x"}}, 0, std::nullopt)},
      {"silence", [](const QByteArray&) { return std::optional<Answer>(); }, silence, {}, true},
      {"silence inside the body", ScriptedPeer::always(header(10) + "{\"a"), silence, {}, true},
  };
  WireTimeouts shortReads;
  shortReads.header = 300ms;
  shortReads.body = 300ms;
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.responder);
    // Short reads only where nothing is to come, so a slow machine cannot
    // turn an answer into a time-out.
    auto client = connectedClient(peer.port(), QStringLiteral("pw"), std::nullopt,
                                  c.failure && c.failure->startsWith(QStringLiteral("Timed out"))
                                      ? shortReads
                                      : WireTimeouts{});
    auto r = run(*client, QStringLiteral("SELECT 1"));
    if (c.failure) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(),
                QString(*c.failure).replace(QStringLiteral("%1"), endpoint(peer.port())));
      EXPECT_EQ(r.error().transportError(), nullptr);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text().toStdString();
      EXPECT_EQ(*r, *c.reply);
    }
    if (c.thenNewConnection) {
      const int connections = peer.connectionCount();
      auto next = run(*client, QStringLiteral("SELECT 2"));
      ASSERT_FALSE(next.ok());
      EXPECT_EQ(next.error().text(), r.error().text());
      EXPECT_EQ(peer.connectionCount(), connections + 1);
      ASSERT_EQ(peer.bodies().size(), 2) << "the next request is sent, on the new connection";
      EXPECT_TRUE(peer.bodies().at(1).contains("SELECT 2"));
    }
  }
}

// A request the server refused on arrival because the session's database
// is gone ("nothing_ran") is sent once more on a new connection, whose
// answer stands whatever it is. Any other "database 'x' does not exist" is
// checked with ".health" on the same connection: when that fails alike, the
// request stopped part-way, so the connection is replaced but the request is
// never sent again.
TEST(NetworkLayerPeer, OnlyARequestRefusedBeforeItRanIsSentAgain) {
  const QByteArray refused = ScriptedPeer::frameOf(
      QByteArray(R"({"error":"database 'gone1' does not exist","nothing_ran":true})"));
  const QByteArray partWay =
      ScriptedPeer::frameOf(QByteArray(R"({"error":"database 'gone1' does not exist"})"));
  const QByteArray missing =
      ScriptedPeer::frameOf(QByteArray(R"({"error":"database 'nowhere' does not exist"})"));
  const QByteArray ok = ScriptedPeer::frameOf(QByteArray(R"({"rows":[["42"]]})"));
  const QByteArray healthy = ScriptedPeer::frameOf(QByteArray(R"({"rows":[["ok"]]})"));
  enum class First { refusesAll, failsPartWay, fine };
  struct Case {
    const char* name;
    First first;          // what the first connection does with the request
    bool askedIsMissing;  // the request names a database that is not there
    QStringList sent;     // in order, over all connections
    QString answer;       // the request's error, or its first cell
    bool stopped;         // stoppedByDroppedDatabase
    int connections;      // after one more request
  };
  const Case cases[] = {
      {"refused on arrival", First::refusesAll, false, {"SELECT 42", "SELECT 42"}, "42", false, 2},
      {"refused on arrival, the request's own database missing too",
       First::refusesAll,
       true,
       {"USE [nowhere]", "USE [nowhere]"},
       "database 'nowhere' does not exist",
       false,
       2},
      {"stopped part-way by the drop",
       First::failsPartWay,
       false,
       {"SELECT 42", ".health"},
       "database 'gone1' does not exist",
       true,
       2},
      {"only the request's database missing",
       First::fine,
       true,
       {"USE [nowhere]", ".health"},
       "database 'nowhere' does not exist",
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer* peerOf = nullptr;
    ScriptedPeer peer([&](const QByteArray& body) -> std::optional<Answer> {
      const QString sql = members(body).value("sql").toString();
      if (peerOf->connectionCount() == 1) {
        if (c.first == First::refusesAll) return Answer{refused};
        if (c.first == First::failsPartWay) return Answer{sql == ".health" ? refused : partWay};
      }
      if (sql == ".health") return Answer{healthy};
      return Answer{c.askedIsMissing ? missing : ok};
    });
    peerOf = &peer;
    auto client = connectedClient(peer.port());
    int dropped = 0;
    QObject::connect(client.get(), &NetworkLayer::sessionDatabaseDropped, [&] { ++dropped; });
    auto r = run(*client, c.askedIsMissing ? "USE [nowhere]" : "SELECT 42");
    ASSERT_TRUE(r.ok()) << r.error().text().toStdString();
    EXPECT_EQ(r->error ? *r->error : r->rows.cell(0, 0), c.answer);
    EXPECT_EQ(r->stoppedByDroppedDatabase, c.stopped);
    EXPECT_EQ(dropped, c.first == First::fine ? 0 : 1);
    QStringList sent;
    for (const QByteArray& body : peer.bodies()) sent << members(body).value("sql").toString();
    EXPECT_EQ(sent, c.sent);
    // The next request goes on the connection the session lives on now.
    auto next = run(*client, ".health");
    ASSERT_TRUE(next.ok());
    EXPECT_FALSE(next->error);
    EXPECT_EQ(peer.connectionCount(), c.connections);
  }
}

// A connection the peer closed while idle is replaced before the request
// goes out; one closed after the request went out fails that request as
// lost, without sending it again, and the next request opens a new one.
TEST(NetworkLayerPeer, AClosedConnectionIsRenewedBeforeSendingAndNeverAfter) {
  const QByteArray ok = ScriptedPeer::frameOf(QByteArray(R"({"rows":[["ok"]]})"));
  for (bool closeAfterReply : {true, false}) {
    SCOPED_TRACE(closeAfterReply ? "closed while idle" : "closed instead of replying");
    ScriptedPeer peer([&](const QByteArray& body) -> std::optional<Answer> {
      const QString sql = members(body).value("sql").toString();
      if (sql == "INSERT once") return Answer{closeAfterReply ? ok : QByteArray(), true};
      return Answer{ok};
    });
    auto client = connectedClient(peer.port());
    auto first = run(*client, QStringLiteral("INSERT once"));
    if (closeAfterReply) {
      ASSERT_TRUE(first.ok()) << first.error().text().toStdString();
      runFor(30ms);  // the close reaches the client's side
    } else {
      ASSERT_FALSE(first.ok());
      EXPECT_TRUE(first.error().is(WireError::Kind::connectionLost));
      EXPECT_TRUE(first.error().text().contains(endpoint(peer.port())));
    }
    auto next = run(*client, QStringLiteral("SELECT 1"));
    ASSERT_TRUE(next.ok()) << next.error().text().toStdString();
    QStringList sent;
    for (const QByteArray& body : peer.bodies()) sent << members(body).value("sql").toString();
    EXPECT_EQ(sent, (QStringList{"INSERT once", "SELECT 1"}));
    EXPECT_EQ(peer.connectionCount(), 2);
    EXPECT_FALSE(client->unreachable());
  }
}

// A new connection that cannot be opened fails its request at once with
// the endpoint and the reason, says so in unreachable(), and leaves the
// next request to try again; a reply clears it.
TEST(NetworkLayerPeer, AServerGoneWhileConnectedIsToldUnreachableAtOnce) {
  auto peer = std::make_unique<ScriptedPeer>(
      ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray(R"({"rows":[["ok"]]})"))));
  const quint16 port = peer->port();
  auto client = connectedClient(port);
  ASSERT_TRUE(run(*client, QStringLiteral("SELECT 1")).ok());
  int changes = 0;
  QObject::connect(client.get(), &NetworkLayer::unreachableChanged, [&] { ++changes; });
  peer.reset();
  runFor(30ms);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto r = run(*client, QStringLiteral("SELECT 2"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(WireError::Kind::unreachable)) << r.error().text().toStdString();
    EXPECT_TRUE(r.error().text().startsWith(
        QStringLiteral("The server at %1 cannot be reached (").arg(endpoint(port))))
        << r.error().text().toStdString();
    ASSERT_TRUE(client->unreachable());
    EXPECT_EQ(*client->unreachable(), r.error().text());
  }
  EXPECT_EQ(changes, 1);
  // Back on the same port: the next request answers and clears it.
  ScriptedPeer back(ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray(R"({"rows":[["ok"]]})"))),
                    port);
  auto r = run(*client, QStringLiteral("SELECT 3"));
  ASSERT_TRUE(r.ok()) << r.error().text().toStdString();
  EXPECT_FALSE(client->unreachable());
  EXPECT_EQ(changes, 2);
}

// A large request that opens a new connection (the last one was closed) is
// preceded by a small ".health" that signs the connection in; a small one,
// or one on a connection in use, goes alone.
TEST(NetworkLayerPeer, ALargeFirstRequestOnANewConnectionSignsInFirst) {
  const QByteArray ok = ScriptedPeer::frameOf(QByteArray(R"({"rows":[["ok"]]})"));
  const QByteArray refusedLogin =
      ScriptedPeer::frameOf(QByteArray(R"({"error":"invalid MarlixSQL username or password"})"));
  const QString large = QStringLiteral("SELECT '%1'").arg(QString(NetworkLayer::kSignInAbove, 'x'));
  bool refuse = false;
  ScriptedPeer peer([&](const QByteArray& body) -> std::optional<Answer> {
    const QString sql = members(body).value("sql").toString();
    if (sql == "close me") return Answer{ok, true};
    return Answer{refuse ? refusedLogin : ok};
  });
  auto client = std::make_unique<NetworkLayer>(kHost, peer.port(), QStringLiteral("alice"),
                                               QStringLiteral("pw"), std::nullopt);
  Completion<void> connected;
  client->connect(connected.context(), connected.callback());
  ASSERT_TRUE(connected.wait().ok());
  const auto sent = [&] {
    QStringList out;
    for (const QByteArray& body : peer.bodies()) {
      const QString sql = members(body).value("sql").toString();
      out << (sql.size() > 100 ? QStringLiteral("<large>") : sql);
    }
    return out;
  };
  ASSERT_TRUE(run(*client, large).ok());
  EXPECT_EQ(sent(), (QStringList{"<large>"}));
  // Renewed (the peer closed it): signs in first.
  ASSERT_TRUE(run(*client, QStringLiteral("close me")).ok());
  runFor(30ms);
  ASSERT_TRUE(run(*client, large).ok());
  ASSERT_TRUE(run(*client, large).ok());
  EXPECT_EQ(sent().mid(1), (QStringList{"close me", ".health", "<large>", "<large>"}));
  // A small one opening a new connection goes alone.
  ASSERT_TRUE(run(*client, QStringLiteral("close me")).ok());
  runFor(30ms);
  ASSERT_TRUE(run(*client, QStringLiteral("SELECT 1")).ok());
  EXPECT_EQ(sent().mid(5), (QStringList{"close me", "SELECT 1"}));
  // A refused sign-in answers the request, which is not sent.
  ASSERT_TRUE(run(*client, QStringLiteral("close me")).ok());
  runFor(30ms);
  refuse = true;
  auto r = run(*client, large);
  ASSERT_TRUE(r.ok()) << r.error().text().toStdString();
  EXPECT_EQ(r->error, QStringLiteral("invalid MarlixSQL username or password"));
  EXPECT_EQ(sent().mid(7), (QStringList{"close me", ".health"}));
}

TEST(NetworkLayerPeer, RequestsCarryTheLoginAndTheAdminTokenOnlyForAdminCommands) {
  const QByteArray ok =
      ScriptedPeer::frameOf(QByteArray(R"({"columns":[],"rows":[],"rows_affected":0})"));
  struct Case {
    const char* name;
    std::optional<QString> password;
    std::optional<QString> adminToken;
    bool admin;
    QJsonObject expected;  // empty: nothing may be sent
    QString failure;
  };
  const Case cases[] = {
      {"password",
       QStringLiteral("pw"),
       QStringLiteral("tok"),
       false,
       {{"sql", ".health"}, {"username", "alice"}, {"password", "pw"}},
       {}},
      {"no password",
       std::nullopt,
       std::nullopt,
       false,
       {{"sql", ".health"}, {"username", "alice"}},
       {}},
      {"admin",
       QStringLiteral("pw"),
       QStringLiteral("tok"),
       true,
       {{"sql", ".health"}, {"username", "alice"}, {"password", "pw"}, {"admin_token", "tok"}},
       {}},
      {"admin with an empty token",
       std::nullopt,
       QString(),
       true,
       {{"sql", ".health"}, {"username", "alice"}, {"admin_token", ""}},
       {}},
      {"admin without a token",
       QStringLiteral("pw"),
       std::nullopt,
       true,
       {},
       QStringLiteral("No admin token configured")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(ScriptedPeer::always(ok));
    auto client = connectedClient(peer.port(), c.password, c.adminToken);
    auto r = run(*client, QStringLiteral(".health"), c.admin);
    if (!c.failure.isEmpty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().is(WireError::Kind::serverError));
      EXPECT_EQ(r.error().text(), c.failure);
      runFor(50ms);
      EXPECT_TRUE(peer.bodies().isEmpty());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text().toStdString();
    ASSERT_EQ(peer.bodies().size(), 1);
    EXPECT_EQ(members(peer.bodies()[0]), c.expected);
    EXPECT_FALSE(members(peer.bodies()[0]).contains(QStringLiteral("token")));
    // Compact: no white space between the tokens.
    EXPECT_FALSE(peer.bodies()[0].contains(' ') || peer.bodies()[0].contains('\n'));
  }
}

TEST(NetworkLayerPeer, RequestTextsArriveExactlyAsWritten) {
  ScriptedPeer peer(ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray(R"({"rows":[]})"))));
  const QString texts[] = {
      QStringLiteral("SELECT 'a \"quoted\" \\ path'\n\tFROM t\r\n"),
      QString::fromUtf8("SELECT N'Gr\u00fc\u00dfe \u65e5\u672c \U0001F600'"),
      QStringLiteral("control ") + QChar(0x01) + QChar(0x1f) + QChar(0x7f) + QStringLiteral(" end"),
      QString(),
  };
  auto client = std::make_unique<NetworkLayer>(kHost, peer.port(), QStringLiteral("b\"ob"),
                                               QStringLiteral("p\\w"), std::nullopt);
  Completion<void> connected;
  client->connect(connected.context(), connected.callback());
  ASSERT_TRUE(connected.wait().ok());
  for (const QString& sql : texts) ASSERT_TRUE(run(*client, sql).ok());
  ASSERT_EQ(peer.bodies().size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    QJsonParseError error{};
    const QJsonObject body = QJsonDocument::fromJson(peer.bodies()[int(i)], &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << peer.bodies()[int(i)].toStdString();
    EXPECT_EQ(body.value("sql").toString(), texts[i]);
    EXPECT_EQ(body.value("username").toString(), QStringLiteral("b\"ob"));
    EXPECT_EQ(body.value("password").toString(), QStringLiteral("p\\w"));
  }
}

TEST(NetworkLayerPeer, WithoutAConnectionRequestsFailWithNotConnected) {
  ScriptedPeer peer(ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray(R"({"rows":[]})"))));
  NetworkLayer client(kHost, peer.port(), QStringLiteral("alice"), QStringLiteral("pw"),
                      QStringLiteral("tok"));
  for (bool admin : {false, true}) {
    auto r = run(client, QStringLiteral(".health"), admin);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), QStringLiteral("Not connected to server"));
  }
  // After a disconnect the client is as new, and a later connect starts afresh.
  Completion<void> connected;
  client.connect(connected.context(), connected.callback());
  ASSERT_TRUE(connected.wait().ok());
  client.disconnect();
  client.disconnect();
  EXPECT_EQ(run(client, QStringLiteral(".health")).error().text(),
            QStringLiteral("Not connected to server"));
  Completion<void> again;
  client.connect(again.context(), again.callback());
  ASSERT_TRUE(again.wait().ok());
  EXPECT_TRUE(run(client, QStringLiteral(".health")).ok());
  EXPECT_EQ(peer.connectionCount(), 2);
}

TEST(NetworkLayerPeer, BackToBackRequestsGetTheirOwnRepliesOneAtATime) {
  // A slow peer that echoes each request's text: were the second request
  // sent before the first reply, the peer would see them overlap.
  ScriptedPeer peer([](const QByteArray& body) {
    QJsonObject reply{{"columns", QJsonArray{"sql"}},
                      {"rows", QJsonArray{QJsonArray{members(body).value("sql")}}},
                      {"rows_affected", 0}};
    return std::optional<Answer>(Answer{ScriptedPeer::frameOf(reply), false, 40ms});
  });
  auto client = connectedClient(peer.port());
  Completion<WireResponse> first, second, third;
  client->execute(QStringLiteral("SELECT 'first'"), first.context(), first.callback());
  client->executeAdmin(QStringLiteral("SELECT 'refused'"), second.context(), second.callback());
  client->execute(QStringLiteral("SELECT 'third'"), third.context(), third.callback());
  EXPECT_FALSE(first.done()) << "a callback never runs inside the call that started it";
  auto a = first.wait(), b = second.wait(), c = third.wait();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(a->rows, QList<QStringList>{{"SELECT 'first'"}});
  EXPECT_EQ(b.error().text(), QStringLiteral("No admin token configured"));
  EXPECT_EQ(c->rows, QList<QStringList>{{"SELECT 'third'"}});
  EXPECT_FALSE(peer.overlapped());
  EXPECT_EQ(peer.bodies().size(), 2);
  runFor(50ms);
  EXPECT_EQ(first.calls() + second.calls() + third.calls(), 3);
}

TEST(NetworkLayerPeer, AGoneCallerIsNotCalledAndTheClientGoesOn) {
  ScriptedPeer peer([](const QByteArray& body) {
    QJsonObject reply{{"rows", QJsonArray{QJsonArray{members(body).value("sql")}}}};
    return std::optional<Answer>(Answer{ScriptedPeer::frameOf(reply), false, 40ms});
  });
  auto client = connectedClient(peer.port());
  int calls = 0;
  {
    auto caller = std::make_unique<QObject>();
    client->execute(QStringLiteral("gone"), caller.get(), [&calls](auto) { ++calls; });
  }
  Completion<WireResponse> next;
  client->execute(QStringLiteral("next"), next.context(), next.callback());
  auto r = next.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->rows, QList<QStringList>{{"next"}});
  EXPECT_EQ(calls, 0);
}

TEST(NetworkLayerPeer, DestroyingTheClientMidExchangeCancelsWhatIsPending) {
  ScriptedPeer peer([](const QByteArray&) {
    return std::optional<Answer>(
        Answer{ScriptedPeer::frameOf(QByteArray(R"({"rows":[]})")), false, 100ms});
  });
  auto client = connectedClient(peer.port());
  Completion<WireResponse> running, queued;
  Completion<void> reconnect;
  client->execute(QStringLiteral("SELECT 1"), running.context(), running.callback());
  client->execute(QStringLiteral("SELECT 2"), queued.context(), queued.callback());
  client->connect(reconnect.context(), reconnect.callback());
  ASSERT_TRUE(runUntil([&] { return peer.bodies().size() == 1; }));
  client.reset();
  for (auto r : {running.wait(), queued.wait()}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), QStringLiteral("Connection was cancelled"));
  }
  EXPECT_EQ(reconnect.wait().error().text(), QStringLiteral("Connection was cancelled"));
  // The late reply meets a closed connection and nothing else happens.
  runFor(200ms);
  EXPECT_EQ(running.calls() + queued.calls() + reconnect.calls(), 3);
}

TEST(NetworkLayerPeer, DestroyingTheClientFromItsOwnCallbackIsClean) {
  ScriptedPeer peer(ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray(R"({"rows":[]})"))));
  auto client = connectedClient(peer.port());
  Completion<WireResponse> queued;
  bool firstDone = false;
  QObject context;
  client->execute(QStringLiteral("SELECT 1"), &context, [&](auto) {
    client.reset();
    firstDone = true;
  });
  client->execute(QStringLiteral("SELECT 2"), queued.context(), queued.callback());
  ASSERT_TRUE(runUntil([&] { return firstDone; }));
  // The second exchange may have finished before the first callback ran;
  // either way it completes exactly once.
  (void)queued.wait();
  runFor(50ms);
  EXPECT_EQ(queued.calls(), 1);
}

TEST(NetworkLayerPeer, APeerThatStopsReadingFailsTheSendAndTheNextRequestGoesOutAnew) {
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  WireTimeouts timeouts;
  timeouts.send = 300ms;
  timeouts.header = 300ms;
  auto client = connectedClient(listener.port(), QStringLiteral("pw"), std::nullopt, timeouts);
  // Far more than the loopback socket buffers hold.
  const QString sql =
      QStringLiteral("SELECT '") + QString(16 << 20, QLatin1Char('x')) + QStringLiteral("'");
  Completion<WireResponse> big, queued;
  client->execute(sql, big.context(), big.callback());
  client->execute(QStringLiteral("SELECT 1"), queued.context(), queued.callback());
  auto r = big.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            QStringLiteral("Timed out sending request to ") + endpoint(listener.port()));
  // Not the closed connection's "Operation canceled": a new connection,
  // which this listener never answers either.
  auto q = queued.wait();
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().text(), WireError::replyTimedOut(endpoint(listener.port()), 300ms).text());
}

TEST(NetworkLayerPeer, ARefusedPortIsRetriedUntilTheConnectTimerNamesTheWirePort) {
  const ClosedPortPair closed;  // nothing listens there
  const quint16 port = closed.port();
  ASSERT_NE(port, 0);
  NetworkLayer client(kHost, port, QStringLiteral("alice"), QStringLiteral("pw"), std::nullopt);
  WireTimeouts timeouts;
  timeouts.connect = 300ms;
  timeouts.connectRetry = 20ms;
  client.setTimeouts(timeouts);
  Completion<void> connected;
  client.connect(connected.context(), connected.callback());
  auto r = connected.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(WireError::Kind::timedOut));
  EXPECT_EQ(r.error().text(), QStringLiteral("Timed out connecting to ") + endpoint(port));
  // The cancelled connection stays: a request meets it.
  auto next = run(client, QStringLiteral(".health"));
  ASSERT_FALSE(next.ok());
  EXPECT_NE(next.error().transportError(), nullptr);
}

TEST(NetworkLayerPeer, DisconnectDuringConnectCancelsIt) {
  const ClosedPortPair closed;
  const quint16 port = closed.port();
  ASSERT_NE(port, 0);
  NetworkLayer client(kHost, port, QStringLiteral("alice"), QStringLiteral("pw"), std::nullopt);
  WireTimeouts timeouts;
  timeouts.connectRetry =
      20ms;  // the connect timer stays at 8 s: only disconnect() can end it soon
  client.setTimeouts(timeouts);
  Completion<void> connected;
  client.connect(connected.context(), connected.callback());
  runFor(60ms);  // a few refused attempts
  EXPECT_FALSE(connected.done());
  client.disconnect();
  auto r = connected.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), QStringLiteral("Connection was cancelled"));
  EXPECT_EQ(run(client, QStringLiteral(".health")).error().text(),
            QStringLiteral("Not connected to server"));
}

TEST(NetworkLayerPeer, AReplacedConnectionIsClosed) {
  ScriptedPeer peer(ScriptedPeer::always(ScriptedPeer::frameOf(QByteArray(R"({"rows":[]})"))));
  auto client = connectedClient(peer.port());
  Completion<void> again;
  client->connect(again.context(), again.callback());
  ASSERT_TRUE(again.wait().ok());
  EXPECT_EQ(peer.connectionCount(), 2);
  // The peer forgets a connection when it closes; only the new one is left.
  EXPECT_TRUE(runUntil([&] { return peer.findChildren<QTcpSocket*>().size() == 1; }));
  EXPECT_TRUE(run(*client, QStringLiteral("SELECT 1")).ok());
}

// A peer that answers each request with its own text as the one cell, and
// what `extra` gives after that reply (bytes no request asked for).
ScriptedPeer::Responder echoWith(std::function<QByteArray(const QString& sql)> extra,
                                 std::chrono::milliseconds delay = 0ms) {
  return [extra, delay](const QByteArray& body) {
    const QString sql = members(body).value("sql").toString();
    QJsonObject reply{{"rows", QJsonArray{QJsonArray{sql}}}};
    return std::optional<Answer>(Answer{ScriptedPeer::frameOf(reply) + extra(sql), false, delay});
  };
}

TEST(NetworkLayerPeer, BytesNoRequestAskedForBreakTheStreamAndNeverBecomeAReply) {
  const QString stray = WireError::strayBytes().text();
  struct Case {
    const char* name;
    std::function<QByteArray(const QString& sql)> extra;  // after the first reply only
  };
  const Case cases[] = {
      {"one whole frame more than asked",
       [](const QString&) { return ScriptedPeer::frameOf(QByteArray(R"({"rows":[["stray"]]})")); }},
      {"one lone byte", [](const QString&) { return QByteArray("x"); }},
      {"a header and no body", [](const QString&) { return header(40); }},
      {"a reply that repeats the request's",
       [](const QString& sql) {
         return ScriptedPeer::frameOf(QJsonObject{{"rows", QJsonArray{QJsonArray{sql}}}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int replies = 0;
    ScriptedPeer peer(
        echoWith([&](const QString& sql) { return ++replies == 1 ? c.extra(sql) : QByteArray(); }));
    auto client = connectedClient(peer.port());
    auto first = run(*client, QStringLiteral("SELECT 1"));
    ASSERT_TRUE(first.ok()) << first.error().text().toStdString();
    EXPECT_EQ(first->rows, QList<QStringList>{{"SELECT 1"}});
    ASSERT_TRUE(runUntil([&] { return replies == 1; }));
    runFor(30ms);  // the extra bytes reach the client's side

    auto second = run(*client, QStringLiteral("SELECT 2"));
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().is(WireError::Kind::strayBytes));
    EXPECT_EQ(second.error().text(), stray);
    EXPECT_EQ(peer.bodies().size(), 1) << "nothing is sent on a broken stream";

    // The next request opens a new connection and gets its own reply.
    auto third = run(*client, QStringLiteral("SELECT 3"));
    ASSERT_TRUE(third.ok()) << third.error().text().toStdString();
    EXPECT_EQ(third->rows, QList<QStringList>{{"SELECT 3"}});
    EXPECT_EQ(peer.connectionCount(), 2);
    EXPECT_TRUE(client->hasConnection());
  }
}

TEST(NetworkLayerPeer, ACancelledExchangeNeverHandsItsReplyToALaterOne) {
  // Slow enough that the cancel lands while the first request waits.
  ScriptedPeer peer(echoWith([](const QString&) { return QByteArray(); }, 150ms));
  auto client = connectedClient(peer.port());
  Completion<WireResponse> running, queuedCancelled, next;
  const auto first =
      client->execute(QStringLiteral("SELECT 'long'"), running.context(), running.callback());
  const auto second = client->execute(QStringLiteral("SELECT 'never sent'"),
                                      queuedCancelled.context(), queuedCancelled.callback());
  client->execute(QStringLiteral("SELECT 'next'"), next.context(), next.callback());
  ASSERT_TRUE(runUntil([&] { return peer.bodies().size() == 1; }));
  client->cancelRequest(second);
  client->cancelRequest(first);
  client->cancelRequest(first);  // harmless when repeated
  for (auto r : {running.wait(), queuedCancelled.wait()}) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(WireError::Kind::connectionCancelled));
  }
  auto r = next.wait();
  ASSERT_TRUE(r.ok()) << r.error().text().toStdString();
  EXPECT_EQ(r->rows, QList<QStringList>{{"SELECT 'next'"}});
  EXPECT_EQ(peer.connectionCount(), 2);
  runFor(200ms);  // the first request's late reply goes to the closed connection
  EXPECT_EQ(running.calls() + queuedCancelled.calls() + next.calls(), 3);
  ASSERT_EQ(peer.bodies().size(), 2);
  EXPECT_EQ(members(peer.bodies()[1]).value("sql").toString(), QStringLiteral("SELECT 'next'"));
  // Cancelling what has completed changes nothing.
  client->cancelRequest(first);
  auto after = run(*client, QStringLiteral("SELECT 'after'"));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->rows, QList<QStringList>{{"SELECT 'after'"}});
  EXPECT_EQ(peer.connectionCount(), 2);
}

TEST(NetworkLayerPeer, ALargeReplyIsReadWholeAndAClientGoneMeanwhileGetsNothing) {
  // Far above what is read on the calling thread.
  QByteArray big = R"({"columns":["n"],"rows":[)";
  for (int i = 0; i < 300000; ++i) big += (i ? ",[\"" : "[\"") + QByteArray::number(i) + "\"]";
  big += "]}";
  QByteArray cutShort = big;
  cutShort.chop(2);
  ScriptedPeer peer([&](const QByteArray& body) {
    const QString sql = members(body).value("sql").toString();
    return std::optional<Answer>(
        Answer{ScriptedPeer::frameOf(sql == "bad" ? cutShort : big), false, {}});
  });
  auto client = connectedClient(peer.port());
  auto r = run(*client, QStringLiteral("big"));
  ASSERT_TRUE(r.ok()) << r.error().text().toStdString();
  EXPECT_EQ(r->columns, QStringList{"n"});
  ASSERT_EQ(r->rows.size(), 300000);
  EXPECT_EQ(r->rows.cell(299999, 0), QStringLiteral("299999"));
  auto bad = run(*client, QStringLiteral("bad"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), QStringLiteral("Malformed response: expected JSON object"));
  // The connection goes on after both.
  EXPECT_EQ(run(*client, QStringLiteral("big"))->rows.size(), 300000);

  // The client goes at moments before, during and after the reading of the
  // reply: whichever it meets, the caller is called once and nothing else
  // happens (the sanitizer run sees any touch of the gone client).
  for (const auto delay : {0ms, 5ms, 10ms, 20ms, 40ms, 80ms}) {
    SCOPED_TRACE(delay.count());
    auto goner = connectedClient(peer.port());
    const auto sent = peer.bodies().size();
    Completion<WireResponse> pending;
    goner->execute(QStringLiteral("big"), pending.context(), pending.callback());
    ASSERT_TRUE(runUntil([&] { return peer.bodies().size() == sent + 1; }));
    runFor(delay);
    goner.reset();
    auto outcome = pending.wait();
    if (!outcome.ok())
      EXPECT_EQ(outcome.error().text(), QStringLiteral("Connection was cancelled"));
    else
      EXPECT_EQ(outcome->rows.size(), 300000);
    runFor(100ms);
    EXPECT_EQ(pending.calls(), 1);
  }
}

// A reply whose bytes the memory cannot hold fails that request with the
// message saying so, whatever its size; the client goes on: the rest of the
// half-read reply never reaches a later request, which opens a new
// connection and gets its own reply whole.
TEST(NetworkLayerPeer, AReplyTheMemoryCannotHoldFailsOnlyThatRequest) {
  QByteArray big = R"({"columns":["n"],"rows":[)";
  for (int i = 0; i < 200000; ++i) big += (i ? ",[\"" : "[\"") + QByteArray::number(i) + "\"]";
  big += "]}";
  const QByteArray small = R"({"columns":["one"],"rows":[["1"]]})";
  ScriptedPeer peer([&](const QByteArray& body) {
    const QString sql = members(body).value("sql").toString();
    return std::optional<Answer>(
        Answer{ScriptedPeer::frameOf(sql == "big" ? big : small), false, {}});
  });
  struct Case {
    const char* name;
    qint64 limit;  // what a reply may take before memory runs out
  };
  struct LiftLimit {
    ~LiftLimit() { ReplyMemory::setLimitForTesting(std::nullopt); }
  } lift;
  for (const Case& k : {Case{"below the first bytes", 16}, Case{"part way", 1 << 20},
                        Case{"one byte short", big.size() - 1}}) {
    SCOPED_TRACE(k.name);
    const int before = peer.connectionCount();
    auto client = connectedClient(peer.port());
    ASSERT_TRUE(runUntil([&] { return peer.connectionCount() == before + 1; }));
    ReplyMemory::setLimitForTesting(std::max<qint64>(k.limit, small.size()));
    auto failed = run(*client, QStringLiteral("big"));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is(WireError::Kind::tooLargeForMemory));
    EXPECT_EQ(failed.error().text(),
              QStringLiteral("The result is too large to hold in memory (a reply of %1 MB); it "
                             "was dropped. Ask for fewer rows, for example with TOP.")
                  .arg(big.size() >> 20));
    // Under the same limit a small reply is read, on a new connection.
    auto next = run(*client, QStringLiteral("small"));
    ASSERT_TRUE(next.ok()) << next.error().text().toStdString();
    EXPECT_EQ(next->columns, QStringList{"one"});
    EXPECT_EQ(peer.connectionCount(), before + 2);
    // The limit lifted, the large one is read whole.
    ReplyMemory::setLimitForTesting(std::nullopt);
    auto whole = run(*client, QStringLiteral("big"));
    ASSERT_TRUE(whole.ok()) << whole.error().text().toStdString();
    EXPECT_EQ(whole->rows.size(), 200000);
  }
}

}  // namespace
}  // namespace marlix::app::testing
