#include "app/state/database_operations.h"

#include "app/core/white_space.h"
#include "app/state/name_validation.h"
#include "app/state/sql_quoting.h"

#include <QPointer>
#include <QTimer>

namespace marlix::app {

namespace {

enum class Kind { create, drop };

void run(AppState& state, Kind kind, const QString& typed, const ConnectionPtr& connection) {
  const QString name = trimWhiteSpace(typed);
  if (auto message = validateDatabaseName(name)) return state.setStatusMessage(*message);
  const bool create = kind == Kind::create;
  const QString statement =
      (create ? QStringLiteral("CREATE DATABASE ") : QStringLiteral("DROP DATABASE ")) + bracketedName(name);
  const QString title = (create ? QStringLiteral("Create ") : QStringLiteral("Drop ")) + name;
  const QString running =
      (create ? QStringLiteral("Creating database ") : QStringLiteral("Dropping database ")) + name + QStringLiteral("...");
  QueryTabPtr tab = state.openOperationTab(title, statement, running);
  state.saveTabs();

  const QPointer<AppState> weak(&state);
  const Clock* clock = &state.clock();
  const QDateTime started = clock->now();
  const qint64 startedMs = clock->monotonicMs();
  auto elapsed = [clock, startedMs] { return double(clock->monotonicMs() - startedMs) / 1000.0; };
  auto record = [weak, statement, started](double seconds, qint64 rowCount, bool isError) {
    if (weak) weak->recordHistory({QUuid::createUuid(), statement, started, seconds, rowCount, isError});
  };

  auto requestFailed = [=](const QString& description) {
    tab->setError(description);
    if (!weak) return;
    weak->setStatusMessage((create ? QStringLiteral("Create database failed: ")
                                   : QStringLiteral("Drop database failed: ")) +
                           description);
    record(elapsed(), 0, true);
    weak->saveTabs();
  };

  auto replied = [=](const WireResponse& reply) {
    tab->setResults({QueryResult{reply.columns, reply.rows, reply.rowsAffected, elapsed()}});
    if (reply.error) {
      tab->setError(*reply.error);
      if (weak) weak->setStatusMessage(QStringLiteral("Error"));
      return record(0, 0, true);
    }
    if (create) {
      connection->setDefaultDatabase(name);
    } else {
      if (connection->defaultDatabase().compare(name, Qt::CaseInsensitive) == 0) connection->setDefaultDatabase({});
      if (weak)
        for (const QueryTabPtr& t : weak->queryTabs())
          if (t->selectedDatabase().compare(name, Qt::CaseInsensitive) == 0) t->setSelectedDatabase({});
    }
    connection->refreshSchema([=] {
      if (!weak) return;
      weak->saveConnections();
      weak->setStatusMessage((create ? QStringLiteral("Created database ") : QStringLiteral("Dropped database ")) +
                             name);
      record(elapsed(), 1, false);
      weak->saveTabs();
    });
  };

  NetworkLayer* client = connection->networkClient();
  if (!client) {
    QTimer::singleShot(0, tab.data(), [=] { requestFailed(EngineClient::EngineError::notLinked().text()); });
    return;
  }
  client->execute(statement, tab.data(), [=](Result<WireResponse, NetError> reply) {
    if (!reply) return requestFailed(reply.error().text());
    replied(*reply);
  });
}

}  // namespace

void DatabaseOperations::createDatabase(AppState& state, const QString& name, const ConnectionPtr& connection) {
  run(state, Kind::create, name, connection);
}

void DatabaseOperations::dropDatabase(AppState& state, const QString& name, const ConnectionPtr& connection) {
  run(state, Kind::drop, name, connection);
}

}  // namespace marlix::app
