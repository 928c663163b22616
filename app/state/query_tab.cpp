/*
 * Setters of QueryTab, each routed through one helper that compares, stores and signals, so
 * storing an equal value emits nothing; the id is drawn fresh at construction.
 */
#include "app/state/query_tab.h"

namespace marlix::app {

namespace {

// Stores `value` and emits `changed` only when it differs.
template <class T, class Signal>
void assign(QueryTab* tab, T& field, const T& value, Signal changed) {
  // Equality is the field type's own: for results it compares every result set cell by cell, for
  // the task it is pointer identity, not the tasks' state.
  if (field == value) return;
  field = value;
  // Emitted after the store, so a slot that reads the getter sees the new value.
  emit(tab->*changed)();
}

}  // namespace

QueryTab::QueryTab(QString title, QString sql, QObject* parent)
    : QObject(parent), id_(QUuid::createUuid()), title_(std::move(title)), sql_(std::move(sql)) {}

void QueryTab::setTitle(const QString& value) {
  assign(this, title_, value, &QueryTab::titleChanged);
}
void QueryTab::setSql(const QString& value) { assign(this, sql_, value, &QueryTab::sqlChanged); }
void QueryTab::setSelectedDatabase(const QString& value) {
  assign(this, selectedDatabase_, value, &QueryTab::selectedDatabaseChanged);
}
void QueryTab::setResults(const QList<QueryResult>& value) {
  assign(this, results_, value, &QueryTab::resultsChanged);
}
void QueryTab::setIsExecuting(bool value) {
  assign(this, isExecuting_, value, &QueryTab::isExecutingChanged);
}
void QueryTab::setError(const std::optional<QString>& value) {
  assign(this, error_, value, &QueryTab::errorChanged);
}
void QueryTab::setExecutionTask(std::shared_ptr<QueryTask> value) {
  assign(this, executionTask_, value, &QueryTab::executionTaskChanged);
}

}  // namespace marlix::app
