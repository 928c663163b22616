// Test helpers over a database opened as the server opens one: the index
// rebuild the opening is given, and statements run and committed one by one.
#pragma once

#include <string>
#include <utility>

#include "common/result.h"
#include "executor/executor.h"
#include "recovery/database_open.h"
#include "sql/parser.h"

namespace marlix::testing {

// The server's index rebuild, for open_database.
inline Status rebuild(const recovery::OpenDatabase& db) {
  return executor::Executor(db.catalog, db.pool, db.wal, db.txn_manager)
      .rebuild_indexes(db.saved_index_roots, db.file_pages);
}

// Runs each statement of `sql` in a transaction of its own and commits it,
// then saves the catalog and writes the pages out, as the server does after
// committing work.
inline Status run(const recovery::OpenDatabase& db, const std::string& sql) {
  executor::Executor ex(db.catalog, db.pool, db.wal, db.txn_manager);
  auto stmts = sql::parse_batch(sql);
  if (!stmts.ok()) return err(stmts.error());
  for (auto& s : *stmts) {
    MARLIX_ASSIGN_OR_RETURN(t, db.txn_manager->begin());
    auto r = ex.execute(std::move(s), t);
    if (!r.ok()) return err(r.error());
    MARLIX_TRY(db.txn_manager->commit(t.txn_id, t.last_lsn));
  }
  MARLIX_TRY(db.catalog->save_to_file(db.catalog_path));
  if (auto flushed = db.pool->flush_all(); !flushed.ok()) return err(flushed.error().to_error());
  return {};
}

}  // namespace marlix::testing
