// Connection: one server profile and its live state: the stored values and
// secrets, the framed JSON client while connected, and what was last read
// from the server (engine status, schema tree, logins, roles, permissions).
// Main thread only. Every observed field has its own change signal, emitted
// only when the value really changes. Operations never block the thread
// except for the brief loopback probe; a later connect() or disconnect()
// makes the results of anything still running be dropped, and a client that
// is discarded is closed.
#pragma once

#include "app/net/connection_record.h"
#include "app/net/database_object.h"
#include "app/net/database_role_object.h"
#include "app/net/engine_client.h"
#include "app/net/network_layer.h"
#include "app/net/object_permission_object.h"
#include "app/net/server_login_object.h"
#include "app/net/wire_listings.h"
#include "app/net/wire_timeouts.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace marlix::app {

class Connection : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void()>;

  Connection(QUuid id, QString name, QString host, int port, QString username, QString password,
             QString adminToken, QString defaultDatabase, QObject* parent = nullptr);
  ~Connection() override;

  // The profile's values.
  const QUuid& id() const { return id_; }
  const QString& name() const { return name_; }
  const QString& host() const { return host_; }
  int port() const { return port_; }  // the TDS port; the JSON port is one more
  const QString& username() const { return username_; }
  const QString& password() const { return password_; }
  const QString& adminToken() const { return adminToken_; }
  const QString& defaultDatabase() const { return defaultDatabase_; }
  void setName(const QString& value);
  void setHost(const QString& value);
  void setPort(int value);
  void setUsername(const QString& value);
  void setPassword(const QString& value);
  void setAdminToken(const QString& value);
  void setDefaultDatabase(const QString& value);

  // Why the saved password is known to be lost (its store was damaged);
  // empty when it is not. While the password is empty, connect() says this
  // instead of trying without one.
  const QString& passwordLoss() const { return passwordLoss_; }
  void setPasswordLoss(const QString& why) { passwordLoss_ = why; }

  // `name`, or "host:port" when the name is empty.
  QString displayName() const;
  // The saved form (no secrets).
  ConnectionRecord record() const;

  // What was read from the server.
  const std::optional<int>& serverPort() const { return serverPort_; }
  bool isConnected() const { return isConnected_; }
  const QList<DatabaseObject>& databases() const { return databases_; }
  const QList<ServerLoginObject>& logins() const { return logins_; }
  const QList<DatabaseRoleObject>& databaseRoles() const { return databaseRoles_; }
  const QList<ObjectPermissionObject>& objectPermissions() const { return objectPermissions_; }
  const EngineStatus& engineStatus() const { return engineStatus_; }
  const std::optional<QString>& connectionError() const { return connectionError_; }
  // While connected: why the server could not be reached when the client
  // last needed a new connection for a request; none once a reply came
  // since, and while disconnected.
  const std::optional<QString>& unreachable() const { return unreachable_; }
  // The server's default database, from the status read at connect (before
  // any request could change the session's database); "" while disconnected.
  const QString& serverDefaultDatabase() const { return serverDefaultDatabase_; }

  EngineClient& engineClient() { return engineClient_; }
  // The JSON client while connected, else null. Owned by the connection.
  NetworkLayer* networkClient() const { return networkClient_; }

  // Time-outs of the clients made from now on.
  void setWireTimeouts(const WireTimeouts& timeouts) { timeouts_ = timeouts; }
  // Also for the short-lived clients made beside this one (login checks).
  const WireTimeouts& wireTimeouts() const { return timeouts_; }

  // Connects by the profile's path (password, loopback probe, or refused for
  // a remote host without password and for a lost one); reports through
  // isConnected and connectionError, never fails. `done` runs when it has
  // finished.
  void connect(Done done = {});
  // Back to disconnected at once; the client is closed in a separate step.
  // connectionError keeps its value.
  void disconnect();
  // While connected: the engine status, schema tree and the three listings
  // again, each field set when its own read has finished.
  void refreshSchema(Done done = {});
  // While connected: logins, database roles and object permissions again.
  void refreshLogins(Done done = {});

  // Administrative reads with the admin token. Without a client: "Not
  // connected to server"; a reply carrying an error fails with its text.
  void loadRemoteLogs(QObject* context, NetworkLayer::Callback<WireResponse> done);
  // ".admin.security_audit", followed by a blank and the trimmed filter when
  // that is not empty.
  void loadSecurityAudit(const QString& filter, QObject* context,
                         NetworkLayer::Callback<WireResponse> done);
  void loadIntegrityReport(QObject* context, NetworkLayer::Callback<WireResponse> done);
  void restartRemoteEngine(QObject* context, NetworkLayer::Callback<WireResponse> done);

 signals:
  void nameChanged();
  void hostChanged();
  void portChanged();
  void usernameChanged();
  void passwordChanged();
  void adminTokenChanged();
  void defaultDatabaseChanged();
  void serverPortChanged();
  void isConnectedChanged();
  void databasesChanged();
  void loginsChanged();
  void databaseRolesChanged();
  void objectPermissionsChanged();
  void engineStatusChanged();
  void connectionErrorChanged();
  void unreachableChanged();

 private:
  // The tree read, or none when a listing failed (the tree stays as it was).
  using SchemaDone = std::function<void(std::optional<QList<DatabaseObject>>)>;
  class SchemaLoader;

  bool isLoopbackHost() const;
  bool isCurrent(quint64 attempt) const { return attempt == generation_; }

  // The handshake (client connect, health, status) then the fields; on a
  // failure before any field changed, `failed` gets the error text.
  void connectToWireServer(quint64 attempt, std::function<void(const QString&)> failed,
                           Done finish);
  void loadEngineStatus(NetworkLayer& client, NetworkLayer::Callback<EngineStatus> done);
  void loadNetworkSchema(NetworkLayer* client, quint64 attempt, SchemaDone done);
  // Steps shared by connect and the refreshes: logins, roles, permissions.
  void loadListings(NetworkLayer* client, quint64 attempt, Done done);
  void adminRead(const QString& command, QObject* context,
                 NetworkLayer::Callback<WireResponse> done);
  // For a server that lists no database at all.
  QList<DatabaseObject> fallbackSchema() const;
  // A failed listing is told in connectionError until a later listing reads,
  // or, when it failed because the server could not be reached (`unreached`),
  // until a reply shows the server is back.
  void reportListingError(const QString& text, bool unreached);
  void clearListingError();

  void replaceNetworkClient(NetworkLayer* client);

  void setServerPort(std::optional<int> value);
  void setIsConnected(bool value);
  void setDatabases(QList<DatabaseObject> value);
  void setLogins(QList<ServerLoginObject> value);
  void setDatabaseRoles(QList<DatabaseRoleObject> value);
  void setObjectPermissions(QList<ObjectPermissionObject> value);
  void setEngineStatus(EngineStatus value);
  void setConnectionError(std::optional<QString> value);
  void setUnreachable(std::optional<QString> value);
  // A request of the client found its session's database dropped: the tree
  // is read again (once at a time, so a refresh that meets the same never
  // starts another forever).
  void databaseDroppedUnderSession();

  const QUuid id_;
  QString name_;
  QString host_;
  int port_;
  QString username_;
  QString password_;
  QString adminToken_;
  QString defaultDatabase_;
  QString passwordLoss_;

  std::optional<int> serverPort_;
  bool isConnected_ = false;
  QList<DatabaseObject> databases_;
  QList<ServerLoginObject> logins_;
  QList<DatabaseRoleObject> databaseRoles_;
  QList<ObjectPermissionObject> objectPermissions_;
  EngineStatus engineStatus_;
  std::optional<QString> connectionError_;
  std::optional<QString> unreachable_;
  bool rereadingDropped_ = false;
  QString serverDefaultDatabase_;
  QString listingError_;           // what reportListingError last told
  bool listingUnreached_ = false;  // listingError_ is the server being out of reach

  EngineClient engineClient_;
  NetworkLayer* networkClient_ = nullptr;  // child; present only while connected
  QPointer<NetworkLayer> pendingClient_;   // the client of a connect still shaking hands
  WireTimeouts timeouts_;
  // Bumped by connect() and disconnect(): a continuation whose attempt is no
  // longer current drops its results.
  quint64 generation_ = 0;
};

}  // namespace marlix::app
