#include "app/state/query_execution.h"

#include "app/core/c_number.h"
#include "app/core/white_space.h"
#include "app/state/sql_quoting.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace marlix::app {

namespace {

const char* const kDDLKeywords[] = {"CREATE TABLE",    "DROP TABLE",   "ALTER TABLE",
                                    "TRUNCATE",        "CREATE INDEX", "DROP INDEX",
                                    "CREATE DATABASE", "DROP DATABASE"};

// Told under the server's error when the run's database was dropped by
// another session while the run was under way.
const QString kStoppedPartWay = QStringLiteral(
    "Another session dropped the database while this request ran, and the request stopped "
    "there. Statements before the failure may have run, so it was not sent again; the next "
    "request uses a new connection.");

// One run from its request to its last step.
struct Run {
  QPointer<AppState> state;
  ConnectionPtr connection;
  QueryTabPtr tab;
  std::shared_ptr<QueryTask> task;
  QString tabSql;  // as the editor held it when the run began
  QString text;
  bool reloadAlways;
  const Clock* clock;
  QDateTime started;
  qint64 startedMs;
  qsizetype contextLength;          // the USE line put in front of the tab's text
  std::optional<QString> database;  // the tab's choice, when it had a say

  double elapsed() const { return double(clock->monotonicMs() - startedMs) / 1000.0; }

  void record(double seconds, qint64 rowCount, bool isError) const {
    if (state)
      state->recordHistory({QUuid::createUuid(), text, started, seconds, rowCount, isError,
                            contextLength, database});
  }

  void status(const QString& text) const {
    if (state) state->setStatusMessage(text);
  }
  void failed() const {
    if (state) state->setErrorStatus(QStringLiteral("Error"));
  }

  void finish(Result<WireResponse, QString> outcome) const {
    bool databaseGone = false;
    // A newer run of the tab owns it now: this one changes nothing.
    if (!tab->isCurrentRun(task->run())) return;
    if (task->isCancelled()) {
      tab->setIsExecuting(false);
      return status(QStringLiteral("Cancelled"));
    }
    const double seconds = elapsed();
    if (outcome) {
      const WireResponse& reply = *outcome;
      tab->setResults({QueryResult{reply.columns, reply.rows, reply.rowsAffected, seconds}});
      tab->setIsExecuting(false);
      if (reply.error) {
        QString error = QueryExecution::errorAtTabPositions(*reply.error, tabSql, text);
        if (reply.stoppedByDroppedDatabase) error += QStringLiteral("\n") + kStoppedPartWay;
        tab->setError(error);
        if (database && !trimWhiteSpace(*database).isEmpty() &&
            *reply.error == QStringLiteral("database '%1' does not exist").arg(*database)) {
          // The tab's own database was dropped (perhaps by another session):
          // said plainly, and the tree and picker are read again so they
          // stop offering it.
          databaseGone = true;
          if (state)
            state->setErrorStatus(
                QStringLiteral("The database \u201c%1\u201d of this tab is gone; choose another "
                               "database for the tab")
                    .arg(*database));
        } else {
          failed();
        }
        record(seconds, 0, true);
      } else {
        status(QueryExecution::doneStatus(reply.rowsAffected, seconds));
        record(seconds, reply.rowsAffected, false);
      }
    } else {
      tab->setError(outcome.error());
      tab->setIsExecuting(false);
      failed();
      record(seconds, 0, true);
    }
    if (reloadAlways || databaseGone || QueryExecution::isDDL(text)) {
      const QPointer<AppState> weak = state;
      connection->refreshSchema([weak] {
        if (weak) weak->saveTabs();
      });
    } else if (state) {
      state->saveTabs();
    }
  }
};

}  // namespace

void QueryExecution::executeQuery(AppState& state, const QueryTabPtr& tab, SchemaReload reload) {
  if (!tab) return;
  const QString sql = trimWhiteSpace(tab->sql());
  if (sql.isEmpty()) return;
  const ConnectionPtr connection = state.activeConnection();
  if (!connection) {
    tab->setError(QStringLiteral("No active connection. Connect to a server first."));
    return;
  }
  // An empty context means the server's default database, whatever database
  // the connection's session used last.
  const QString chosen =
      trimWhiteSpace(tab->selectedDatabase()).isEmpty() ? QString() : tab->selectedDatabase();
  const QString database = chosen.isEmpty() ? connection->serverDefaultDatabase() : chosen;
  const QString text = sqlWithSelectedDatabase(sql, database);

  if (const auto& previous = tab->executionTask()) previous->cancel();
  auto task = std::make_shared<QueryTask>(tab->beginRun());
  tab->setIsExecuting(true);
  tab->setError(std::nullopt);
  tab->setResults({});
  state.setStatusMessage(QStringLiteral("Executing..."));
  tab->setExecutionTask(task);

  auto run = std::make_shared<Run>(Run{
      &state, connection, tab, task, tab->sql(), text, reload == SchemaReload::always,
      &state.clock(), state.clock().now(), state.clock().monotonicMs(), text.size() - sql.size(),
      choosesItsDatabase(sql) ? std::nullopt : std::optional<QString>(chosen)});
  // The reply is addressed to the state, not the tab: the run holds the tab,
  // and a queued reply that kept its own receiver alive would outlive
  // everything and be destroyed only inside the application's teardown,
  // where freeing the connection it holds deadlocks Qt's event queue.
  NetworkLayer* client = connection->networkClient();
  if (!client) {
    QTimer::singleShot(0, &state,
                       [run] { run->finish(err(EngineClient::EngineError::notLinked().text())); });
    return;
  }
  const NetworkLayer::Ticket ticket =
      client->execute(text, &state, [run](Result<WireResponse, NetError> reply) {
        if (!reply) return run->finish(err(reply.error().text()));
        run->finish(std::move(*reply));
      });
  task->setStop([client = QPointer<NetworkLayer>(client), ticket] {
    if (client) client->cancelRequest(ticket);
  });
}

void QueryExecution::cancelQuery(AppState& state, const QueryTabPtr& tab) {
  if (!tab) return;
  if (const auto& task = tab->executionTask()) task->cancel();
  tab->setExecutionTask(nullptr);
  tab->setIsExecuting(false);
  state.setStatusMessage(QStringLiteral("Cancelled"));
}

void QueryExecution::browseTable(AppState& state, const QString& table,
                                 const std::optional<QString>& databaseName) {
  // Both names are bracketed with "]" doubled, so a name can never end its
  // bracket and add a statement.
  QString text = QStringLiteral("SELECT TOP 1000 * FROM ") + bracketedName(table);
  if (databaseName)
    text = QStringLiteral("USE ") + bracketedName(*databaseName) + QStringLiteral(";\n") + text;
  auto tab = QueryTabPtr::create(table, text);
  tab->setSelectedDatabase(databaseName.value_or(QString()));
  QList<QueryTabPtr> tabs = state.queryTabs();
  tabs.append(tab);
  state.setQueryTabs(tabs);
  state.setActiveTabID(tab->id());
  state.saveTabs();
  executeQuery(state, tab);
}

QString QueryExecution::sqlWithSelectedDatabase(const QString& sql, const QString& databaseName) {
  const QString database = trimWhiteSpace(databaseName);
  if (database.isEmpty()) return sql;
  if (choosesItsDatabase(sql)) return sql;
  return QStringLiteral("USE ") + bracketedName(database) + QStringLiteral(";\n") + sql;
}

bool QueryExecution::choosesItsDatabase(const QString& sql) {
  return trimWhiteSpace(sql).toUpper().startsWith(QLatin1String("USE "));
}

QString QueryExecution::errorAtTabPositions(const QString& error, const QString& tabSql,
                                            const QString& sent) {
  const QString trimmed = trimWhiteSpace(tabSql);
  if (trimmed.isEmpty() || !sent.endsWith(trimmed)) return error;
  // The sent text: a prefix of `prefixLines` whole lines, then the trimmed
  // SQL, which starts in the tab after `leading` (the white space cut off).
  const qsizetype prefixLines = sent.left(sent.size() - trimmed.size()).count(u'\n');
  const QString leading = tabSql.left(tabSql.indexOf(trimmed));
  const qsizetype leadingLines = leading.count(u'\n');
  const qsizetype leadingColumns = leading.size() - (leading.lastIndexOf(u'\n') + 1);
  static const QRegularExpression place(QStringLiteral("at (\\d+):(\\d+)"));
  QString out;
  qsizetype done = 0;
  for (auto it = place.globalMatch(error); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    bool lineOk = false;
    bool columnOk = false;
    const qlonglong line = m.captured(1).toLongLong(&lineOk);
    const qlonglong column = m.captured(2).toLongLong(&columnOk);
    if (!lineOk || !columnOk || line <= prefixLines) continue;
    const qlonglong inTrimmed = line - prefixLines;
    out += error.mid(done, m.capturedStart() - done);
    out += QStringLiteral("at %1:%2")
               .arg(inTrimmed + leadingLines)
               .arg(inTrimmed == 1 ? column + leadingColumns : column);
    done = m.capturedEnd();
  }
  return out + error.mid(done);
}

bool QueryExecution::isDDL(const QString& sql) {
  const QString text = trimWhiteSpace(sql.toUpper());
  for (const char* keyword : kDDLKeywords) {
    const QString k = QLatin1String(keyword);
    if (text.startsWith(k) || text.contains(QStringLiteral(";\n") + k) ||
        text.contains(QStringLiteral("; ") + k))
      return true;
  }
  return false;
}

QString QueryExecution::doneStatus(qint64 rowsAffected, double seconds) {
  return QString::number(rowsAffected) + QStringLiteral(" rows \u00b7 ") +
         formatFixed(seconds * 1000.0, 0) + QStringLiteral("ms");
}

}  // namespace marlix::app
