/*
 * Takes one server profile from its stored values to live state. connect() picks a path by
 * password and host; connectToWireServer then runs the handshake (client connect, health, engine
 * status) and writes fields only once it holds, reading the schema tree through SchemaLoader and
 * the three listings through loadListings. Each asynchronous step carries the generation taken
 * when it started and drops its result once connect() or disconnect() has bumped generation_. A
 * failed listing is shown in connectionError through reportListingError and withdrawn by
 * clearListingError, either after a later successful walk or from the client's unreachableChanged
 * handler.
 */
#include "app/net/connection.h"

#include "app/core/white_space.h"
#include "app/net/loopback_probe.h"

#include <QMetaObject>

#include <memory>

namespace marlix::app {

using namespace wire_listing;

namespace {

// Port 0 is refused, and so is 65535, because the JSON client connects on port+1, which must still
// fit in a quint16: 65534 gives JSON port 65535.
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65534;  // the JSON port, one more, must exist too

// Serves as the list setters' whole equality test; two non-empty lists are never compared element
// by element, so they always count as a change.
template <class T>
bool emptyToEmpty(const QList<T>& a, const QList<T>& b) {
  return a.isEmpty() && b.isEmpty();
}

}  // namespace

// Reads the schema tree strictly one request after another: the databases,
// then per database its tables, then per table its columns. Lives as long as
// a continuation holds it.
class Connection::SchemaLoader : public std::enable_shared_from_this<SchemaLoader> {
 public:
  // Owner and client are held through QPointer, so if either is deleted during the walk, live()
  // turns false and no pointer dangles.
  SchemaLoader(Connection* owner, NetworkLayer* client, quint64 attempt, SchemaDone done)
      : owner_(owner), client_(client), attempt_(attempt), done_(std::move(done)) {}

  // The loader must already be owned by a shared_ptr, because shared_from_this is called here;
  // each callback captures `self`, which keeps the loader alive between requests.
  void start() {
    if (!live()) return finish(std::nullopt);
    auto self = shared_from_this();
    listDatabases(*client_, owner_, [self](Result<QStringList, NetError> names) {
      if (!self->live()) return self->finish(std::nullopt);
      if (!names) return self->fail(names.error());
      self->names_ = *names;
      self->nextDatabase();
    });
  }

 private:
  // A reply is acted on only while the connection and its client still exist and no newer connect
  // or disconnect has bumped the generation.
  bool live() const { return owner_ && client_ && owner_->isCurrent(attempt_); }
  static bool unreached(const NetError& error) { return error.is(WireError::Kind::unreachable); }

  void finish(std::optional<QList<DatabaseObject>> result) { done_(std::move(result)); }

  // Databases or tables could not be listed: the error is told, and the
  // tree keeps what it had (a failed listing is no database).
  void fail(const NetError& error) {
    owner_->reportListingError(error.text(), unreached(error));
    finish(std::nullopt);
  }

  // Walks names_ by databaseIndex_. Each database is appended to result_ before its tables are
  // listed, so the callbacks and nextTable work on result_.last(). At the end, a walk in which
  // every column listing succeeded withdraws an earlier listing error. A server that lists no
  // databases gets the fallback tree.
  void nextDatabase() {
    if (databaseIndex_ == names_.size()) {
      if (!failedColumns_) owner_->clearListingError();
      if (result_.isEmpty()) return finish(owner_->fallbackSchema());
      return finish(std::move(result_));
    }
    DatabaseObject database;
    database.name = names_.at(databaseIndex_);
    result_.append(database);
    auto self = shared_from_this();
    listTables(*client_, database.name, owner_, [self](Result<QStringList, NetError> tables) {
      if (!self->live()) return self->finish(std::nullopt);
      // A failed table listing ends the whole walk, while a failed column listing only marks its
      // own table.
      if (!tables) return self->fail(tables.error());
      for (const QString& name : *tables) {
        TableObject table;
        table.name = name;
        self->result_.last().tables.append(table);
      }
      // Reset for each database, because tableIndex_ indexes the tables of result_.last().
      self->tableIndex_ = 0;
      self->nextTable();
    });
  }

  // When the current database's tables are used up, the walk hands back to nextDatabase, so a
  // database with zero tables moves straight on. Otherwise it advances one table per column reply.
  void nextTable() {
    DatabaseObject& database = result_.last();
    if (tableIndex_ == database.tables.size()) {
      ++databaseIndex_;
      return nextDatabase();
    }
    auto self = shared_from_this();
    listColumns(
        *client_, database.name, database.tables.at(tableIndex_).name, owner_,
        [self](Result<QList<ColumnObject>, NetError> columns) {
          if (!self->live()) return self->finish(std::nullopt);
          DatabaseObject& database = self->result_.last();
          // Fetched again by index rather than captured; result_.last() stays the same database
          // for its whole table walk.
          TableObject& table = database.tables[self->tableIndex_];
          if (columns) {
            table.columns = *columns;
          } else {
            // Never a table that merely looks empty: the table keeps
            // the reason and the profile names it.
            table.columnsError = columns.error().text();
            // Stops the end of the walk from clearing the error reported just below.
            self->failedColumns_ = true;
            self->owner_->reportListingError(
                QStringLiteral("Could not list the columns of table '%1' in database '%2': %3")
                    .arg(table.name, database.name, *table.columnsError),
                unreached(columns.error()));
          }
          ++self->tableIndex_;
          self->nextTable();
        });
  }

  QPointer<Connection> owner_;
  QPointer<NetworkLayer> client_;
  // The generation at creation, compared with the owner's on every reply.
  const quint64 attempt_;
  SchemaDone done_;
  // Database names from the first reply, in the order the server gave them.
  QStringList names_;
  qsizetype databaseIndex_ = 0;
  qsizetype tableIndex_ = 0;
  QList<DatabaseObject> result_;
  bool failedColumns_ = false;
};

Connection::Connection(QUuid id, QString name, QString host, int port, QString username,
                       QString password, QString adminToken, QString defaultDatabase,
                       QObject* parent)
    : QObject(parent),
      id_(id),
      name_(std::move(name)),
      host_(std::move(host)),
      port_(port),
      username_(std::move(username)),
      password_(std::move(password)),
      adminToken_(std::move(adminToken)),
      defaultDatabase_(std::move(defaultDatabase)) {}

// Bumping generation_ makes every attempt still running count as no longer current.
Connection::~Connection() {
  // Clients are children: deleting them closes their sockets.
  ++generation_;
}

// Each generated string setter returns early on an equal value, so its signal fires only on a real
// change.
#define MARLIX_SETTER(Setter, field, signal)      \
  void Connection::Setter(const QString& value) { \
    if (field == value) return;                   \
    field = value;                                \
    emit signal();                                \
  }
MARLIX_SETTER(setName, name_, nameChanged)
MARLIX_SETTER(setHost, host_, hostChanged)
MARLIX_SETTER(setUsername, username_, usernameChanged)
MARLIX_SETTER(setPassword, password_, passwordChanged)
MARLIX_SETTER(setAdminToken, adminToken_, adminTokenChanged)
MARLIX_SETTER(setDefaultDatabase, defaultDatabase_, defaultDatabaseChanged)
#undef MARLIX_SETTER

void Connection::setPort(int value) {
  if (port_ == value) return;
  port_ = value;
  emit portChanged();
}

void Connection::setServerPort(std::optional<int> value) {
  if (serverPort_ == value) return;
  serverPort_ = value;
  emit serverPortChanged();
}

void Connection::setIsConnected(bool value) {
  if (isConnected_ == value) return;
  isConnected_ = value;
  emit isConnectedChanged();
}

// Lists read afresh carry fresh ids, so only empty-for-empty is no change.
void Connection::setDatabases(QList<DatabaseObject> value) {
  if (emptyToEmpty(databases_, value)) return;
  databases_ = std::move(value);
  emit databasesChanged();
}

void Connection::setLogins(QList<ServerLoginObject> value) {
  if (emptyToEmpty(logins_, value)) return;
  logins_ = std::move(value);
  emit loginsChanged();
}

void Connection::setDatabaseRoles(QList<DatabaseRoleObject> value) {
  if (emptyToEmpty(databaseRoles_, value)) return;
  databaseRoles_ = std::move(value);
  emit databaseRolesChanged();
}

void Connection::setObjectPermissions(QList<ObjectPermissionObject> value) {
  if (emptyToEmpty(objectPermissions_, value)) return;
  objectPermissions_ = std::move(value);
  emit objectPermissionsChanged();
}

void Connection::setEngineStatus(EngineStatus value) {
  if (engineStatus_ == value) return;
  engineStatus_ = std::move(value);
  emit engineStatusChanged();
}

// nullopt and an empty string are different values here, and each is reported as its own change.
void Connection::setConnectionError(std::optional<QString> value) {
  if (connectionError_ == value) return;
  connectionError_ = std::move(value);
  emit connectionErrorChanged();
}

// With name "" and host "db", port 1433, this gives "db:1433".
QString Connection::displayName() const {
  if (!name_.isEmpty()) return name_;
  return host_ + QLatin1Char(':') + QString::number(port_);
}

ConnectionRecord Connection::record() const {
  return ConnectionRecord{id_, name_, host_, port_, username_, defaultDatabase_};
}

// Compares the typed text only, with no name lookup, so any other spelling of a loopback address
// counts as remote and needs a password.
bool Connection::isLoopbackHost() const {
  return host_ == QLatin1String("localhost") || host_ == QLatin1String("127.0.0.1") ||
         host_ == QLatin1String("::1");
}

// An empty defaultDatabase_ gives a single database named "network".
QList<DatabaseObject> Connection::fallbackSchema() const {
  DatabaseObject database;
  database.name = defaultDatabase_.isEmpty() ? QStringLiteral("network") : defaultDatabase_;
  return {database};
}

// Keeps the text so that clearListingError can tell its own message from a connect failure. It
// also records whether the server was out of reach, which lets the client's unreachableChanged
// handler clear it.
void Connection::reportListingError(const QString& text, bool unreached) {
  listingError_ = text;
  listingUnreached_ = unreached;
  setConnectionError(text);
}

void Connection::clearListingError() {
  // Only the listing's own failure goes; a connect's failure stays.
  if (!listingError_.isEmpty() && connectionError_ == listingError_)
    setConnectionError(std::nullopt);
  listingError_.clear();
  listingUnreached_ = false;
}

void Connection::setUnreachable(std::optional<QString> value) {
  if (unreachable_ == value) return;
  unreachable_ = std::move(value);
  emit unreachableChanged();
}

// The old client's signals are cut before it is discarded, so a late unreachableChanged from it
// cannot reach this connection. The new client's unreachable value is taken over at once, or
// nullopt when there is no client.
void Connection::replaceNetworkClient(NetworkLayer* client) {
  if (networkClient_ == client) return;
  if (networkClient_) QObject::disconnect(networkClient_, nullptr, this, nullptr);
  NetworkLayer::discardLater(networkClient_);
  networkClient_ = client;
  setUnreachable(client ? client->unreachable() : std::nullopt);
  if (!client) return;
  QObject::connect(client, &NetworkLayer::unreachableChanged, this, [this, client] {
    // Ignores a signal already queued from a client that has been replaced in the meantime.
    if (client != networkClient_) return;
    setUnreachable(client->unreachable());
    // A reply came: a listing that failed only for want of the server says
    // no more than the client's own unreachable did. One the server refused
    // stays until a listing reads.
    if (!client->unreachable() && listingUnreached_) clearListingError();
  });
  QObject::connect(client, &NetworkLayer::sessionDatabaseDropped, this,
                   &Connection::databaseDroppedUnderSession);
}

// rereadingDropped_ is cleared in refreshSchema's done, which each of its paths reaches, so a
// later drop can start a reread again. `self` is checked because the connection may be gone by
// then.
void Connection::databaseDroppedUnderSession() {
  if (!isConnected_ || rereadingDropped_) return;
  rereadingDropped_ = true;
  QPointer<Connection> self(this);
  refreshSchema([self] {
    if (self) self->rereadingDropped_ = false;
  });
}

void Connection::connect(Done done) {
  // Taking the new generation first makes every earlier attempt's continuations stale before
  // anything else changes.
  const quint64 attempt = ++generation_;
  // A connect still shaking hands loses to this one.
  NetworkLayer::discardLater(pendingClient_.data());
  pendingClient_ = nullptr;
  auto finish = [done = std::move(done)] {
    if (done) done();
  };
  // Clears the previous attempt's error up front; each failure path below sets its own.
  setConnectionError(std::nullopt);

  // Trying without the lost password would only be refused as a wrong one.
  if (password_.isEmpty() && !passwordLoss_.isEmpty()) {
    setIsConnected(false);
    replaceNetworkClient(nullptr);
    setConnectionError(passwordLoss_);
    return finish();
  }

  // Port 0 or 65535 fails here; 1433 passes, and its JSON client will use 1434.
  const bool portUsable = port_ >= kMinPort && port_ <= kMaxPort;
  const QString portError =
      QStringLiteral(
          "Invalid port %1: the server's port must be from %2 to %3 (its JSON port is one more)")
          .arg(port_)
          .arg(kMinPort)
          .arg(kMaxPort);

  if (!password_.isEmpty()) {
    auto failed = [this](const QString& text) {
      setIsConnected(false);
      replaceNetworkClient(nullptr);
      setConnectionError(text);
    };
    if (!portUsable) {
      failed(portError);
      return finish();
    }
    // The message names the JSON port, one above the profile's, because that is the port the
    // client connects to.
    const QString prefix = QStringLiteral("Failed to connect to MarlixSQL wire server on %1:%2: ")
                               .arg(host_)
                               .arg(port_ + 1);
    connectToWireServer(
        attempt, [failed, prefix](const QString& text) { failed(prefix + text); }, finish);
    return;
  }

  // Without a password, only loopback hosts are tried, and only after a TCP probe of the profile's
  // port succeeds; a failed probe reports the engine's notLinked text.
  if (isLoopbackHost()) {
    if (!portUsable) {
      setIsConnected(false);
      replaceNetworkClient(nullptr);
      setConnectionError(portError);
      return finish();
    }
    if (!probeLoopbackTcp(static_cast<quint16>(port_))) {
      setIsConnected(false);
      setConnectionError(EngineClient::EngineError::notLinked().text());
      return finish();
    }
    // On this path a failed handshake only sets the error text; unlike the password path, it does
    // not set isConnected or replace the client.
    connectToWireServer(
        attempt,
        [this](const QString& text) {
          setConnectionError(QStringLiteral("Failed to connect to standalone server: ") + text);
        },
        finish);
    return;
  }

  // A remote host without a password is refused before any network traffic.
  setIsConnected(false);
  replaceNetworkClient(nullptr);
  setConnectionError(QStringLiteral("Password required for remote MarlixSQL connections."));
  finish();
}

// The client is made on port+1 and kept in pendingClient_ until the schema has been read, so a
// newer connect or disconnect can discard it mid-handshake. Each nested step first checks guard
// and isCurrent(attempt): a stale step abandons silently, and a failed step abandons with its
// text. An empty password or admin token is passed as nullopt.
void Connection::connectToWireServer(quint64 attempt, std::function<void(const QString&)> failed,
                                     Done finish) {
  // port_ is copied so that setServerPort later records the port actually connected to, even if
  // the profile changes meanwhile.
  const int port = port_;
  auto* client = new NetworkLayer(
      host_, static_cast<quint16>(port + 1), username_,
      password_.isEmpty() ? std::nullopt : std::optional<QString>(password_),
      adminToken_.isEmpty() ? std::nullopt : std::optional<QString>(adminToken_), this);
  client->setTimeouts(timeouts_);
  pendingClient_ = client;
  QPointer<NetworkLayer> guard(client);

  // Ends the attempt before any field changed: the client is closed, and the
  // failure reported only while the attempt is still the current one.
  auto abandon = [this, attempt, guard, failed, finish](std::optional<QString> text) {
    NetworkLayer::discardLater(guard.data());
    // Compared first, because a newer connect may already have set its own pending client.
    if (pendingClient_ == guard) pendingClient_ = nullptr;
    if (text && isCurrent(attempt)) failed(*text);
    finish();
  };

  client->connect(this, [=, this](Result<void, NetError> connected) {
    if (!guard || !isCurrent(attempt)) return abandon(std::nullopt);
    if (!connected) return abandon(connected.error().text());
    health(*guard, this, [=, this](Result<WireHealth, NetError> healthy) {
      if (!guard || !isCurrent(attempt)) return abandon(std::nullopt);
      if (!healthy) return abandon(healthy.error().text());
      loadEngineStatus(*guard, [=, this](Result<EngineStatus, NetError> status) {
        if (!guard || !isCurrent(attempt)) return abandon(std::nullopt);
        if (!status) return abandon(status.error().text());
        // The handshake holds: from here on the fields change.
        setEngineStatus(*status);
        // Read from the status before any listing request could change the session's database.
        serverDefaultDatabase_ = status->value(QStringLiteral("database"));
        loadNetworkSchema(guard.data(), attempt, [=, this](auto databases) {
          if (!guard || !isCurrent(attempt)) return abandon(std::nullopt);
          // A failed listing leaves databases_ as it was, and the attempt still goes on to become
          // connected.
          if (databases) setDatabases(std::move(*databases));
          pendingClient_ = nullptr;
          // Only here does the handshake client become networkClient_, so a client whose handshake
          // or schema read was abandoned is never exposed.
          replaceNetworkClient(guard.data());
          loadListings(guard.data(), attempt, [=, this] {
            // Listing failures are not reported; connected is set only if no newer attempt has
            // begun, but finish runs either way.
            if (isCurrent(attempt)) {
              setIsConnected(true);
              setServerPort(port);
            }
            finish();
          });
        });
      });
    });
  });
}

// An admin token on the client selects the admin status request; otherwise the plain status
// request is used.
void Connection::loadEngineStatus(NetworkLayer& client, NetworkLayer::Callback<EngineStatus> done) {
  if (client.adminToken())
    adminStatus(client, this, std::move(done));
  else
    status(client, this, std::move(done));
}

void Connection::loadNetworkSchema(NetworkLayer* client, quint64 attempt, SchemaDone done) {
  // From here on only the continuations own the loader; start() hands the shared_ptr on to each
  // request.
  std::make_shared<SchemaLoader>(this, client, attempt, std::move(done))->start();
}

// Reads logins, roles and permissions one after another. A failure sets an empty list instead of
// stopping, and a stale step calls done without setting anything more. With no client, all three
// lists are emptied at once.
void Connection::loadListings(NetworkLayer* client, quint64 attempt, Done done) {
  if (!client) {
    setLogins({});
    setDatabaseRoles({});
    setObjectPermissions({});
    return done();
  }
  QPointer<NetworkLayer> guard(client);
  listLogins(*client, this, [=, this](Result<QList<ServerLoginObject>, NetError> logins) {
    if (!guard || !isCurrent(attempt)) return done();
    setLogins(logins ? *logins : QList<ServerLoginObject>{});
    listDatabaseRoles(*guard, this, [=, this](Result<QList<DatabaseRoleObject>, NetError> roles) {
      if (!guard || !isCurrent(attempt)) return done();
      setDatabaseRoles(roles ? *roles : QList<DatabaseRoleObject>{});
      listObjectPermissions(
          *guard, this, [=, this](Result<QList<ObjectPermissionObject>, NetError> permissions) {
            if (!guard || !isCurrent(attempt)) return done();
            setObjectPermissions(permissions ? *permissions : QList<ObjectPermissionObject>{});
            done();
          });
    });
  });
}

void Connection::disconnect() {
  // Bumping first makes every continuation still running drop its result before any field is
  // reset.
  ++generation_;
  NetworkLayer::discardLater(pendingClient_.data());
  pendingClient_ = nullptr;
  replaceNetworkClient(nullptr);
  setIsConnected(false);
  setServerPort(std::nullopt);
  setDatabases({});
  setLogins({});
  setDatabaseRoles({});
  setObjectPermissions({});
  setEngineStatus({});
  serverDefaultDatabase_.clear();
}

// Uses the current generation without bumping it, so a refresh gives way to a later connect or
// disconnect but not to another refresh. The order is engine status, then schema, then listings.
// If the client is already gone, the tree and the three listings are emptied.
void Connection::refreshSchema(Done done) {
  auto finish = [done = std::move(done)] {
    if (done) done();
  };
  if (!isConnected_) return finish();
  const quint64 attempt = generation_;
  QPointer<NetworkLayer> guard(networkClient_);
  auto schemaAndListings = [=, this] {
    if (!isCurrent(attempt)) return finish();
    if (!guard) {
      setDatabases({});
      return loadListings(nullptr, attempt, finish);
    }
    loadNetworkSchema(guard.data(), attempt, [=, this](auto databases) {
      if (!guard || !isCurrent(attempt)) return finish();
      if (databases) setDatabases(std::move(*databases));
      loadListings(guard.data(), attempt, finish);
    });
  };
  if (!guard) return schemaAndListings();
  loadEngineStatus(*guard, [=, this](Result<EngineStatus, NetError> status) {
    // A failed status read keeps the old one and is not reported.
    if (status && guard && isCurrent(attempt)) setEngineStatus(*status);
    schemaAndListings();
  });
}

void Connection::refreshLogins(Done done) {
  auto finish = [done = std::move(done)] {
    if (done) done();
  };
  if (!isConnected_) return finish();
  // Takes the current generation, as refreshSchema does, so only a connect or disconnect makes it
  // drop its results.
  loadListings(networkClient_, generation_, finish);
}

// Without a client, the failure is still delivered later through the event queue, as a real reply
// would be, and is dropped if `context` is gone by then. A reply that carries an error field
// becomes a serverError failure with that text.
void Connection::adminRead(const QString& command, QObject* context,
                           NetworkLayer::Callback<WireResponse> done) {
  if (!networkClient_) {
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        this,
        [guard, done] {
          if (guard) done(err(NetError(WireError::notConnected())));
        },
        Qt::QueuedConnection);
    return;
  }
  networkClient_->executeAdmin(command, context, [done](Result<WireResponse, NetError> reply) {
    if (!reply) return done(err(reply.error()));
    if (reply->error) return done(err(NetError(WireError::serverError(*reply->error))));
    done(std::move(reply).value());
  });
}

void Connection::loadRemoteLogs(QObject* context, NetworkLayer::Callback<WireResponse> done) {
  adminRead(QStringLiteral(".admin.logs"), context, std::move(done));
}

void Connection::loadSecurityAudit(const QString& filter, QObject* context,
                                   NetworkLayer::Callback<WireResponse> done) {
  // A filter of " abc " sends ".admin.security_audit abc"; a filter of blanks only sends the bare
  // command.
  const QString trimmed = trimWhiteSpace(filter);
  QString command = QStringLiteral(".admin.security_audit");
  if (!trimmed.isEmpty()) command += QLatin1Char(' ') + trimmed;
  adminRead(command, context, std::move(done));
}

void Connection::loadIntegrityReport(QObject* context, NetworkLayer::Callback<WireResponse> done) {
  adminRead(QStringLiteral(".admin.integrity"), context, std::move(done));
}

void Connection::restartRemoteEngine(QObject* context, NetworkLayer::Callback<WireResponse> done) {
  adminRead(QStringLiteral(".admin.restart"), context, std::move(done));
}

}  // namespace marlix::app
