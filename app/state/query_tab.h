// QueryTab: one editor page of the workspace: title, SQL, database context
// and the outcome of its last run. Main thread only; each observed field has
// its own change signal, emitted only on a real change. Tabs are shared
// (QSharedPointer) so a run that outlives the tab's place in the strip still
// has its object to write into.
#pragma once

#include "app/state/query_result.h"
#include "app/state/query_task.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace marlix::app {

class QueryTab : public QObject {
  Q_OBJECT

 public:
  QueryTab(QString title, QString sql, QObject* parent = nullptr);

  const QUuid& id() const { return id_; }  // fresh per object, never stored
  const QString& title() const { return title_; }
  const QString& sql() const { return sql_; }
  // "" runs in the server's default database.
  const QString& selectedDatabase() const { return selectedDatabase_; }
  const QList<QueryResult>& results() const { return results_; }
  bool isExecuting() const { return isExecuting_; }
  const std::optional<QString>& error() const { return error_; }
  const std::shared_ptr<QueryTask>& executionTask() const { return executionTask_; }

  void setTitle(const QString& value);
  void setSql(const QString& value);
  void setSelectedDatabase(const QString& value);
  void setResults(const QList<QueryResult>& value);
  void setIsExecuting(bool value);
  void setError(const std::optional<QString>& value);
  void setExecutionTask(std::shared_ptr<QueryTask> value);

  // Numbers a new run of this tab; the latest number is the current run.
  quint64 beginRun() { return ++runCount_; }
  bool isCurrentRun(quint64 run) const { return run == runCount_; }

 signals:
  void titleChanged();
  void sqlChanged();
  void selectedDatabaseChanged();
  void resultsChanged();
  void isExecutingChanged();
  void errorChanged();
  void executionTaskChanged();

 private:
  const QUuid id_;
  QString title_;
  QString sql_;
  QString selectedDatabase_;
  QList<QueryResult> results_;
  bool isExecuting_ = false;
  std::optional<QString> error_;
  std::shared_ptr<QueryTask> executionTask_;
  quint64 runCount_ = 0;
};

}  // namespace marlix::app
