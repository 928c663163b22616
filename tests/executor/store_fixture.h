// A throw-away database for the row storage and statement tests: a private
// temporary directory with its log, page file, catalog and transaction
// manager, opened the way the server opens a database.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "common/temp_dir.h"
#include "executor/row_store.h"
#include "storage/buffer_pool.h"
#include "txn/transaction_manager.h"
#include "wal/wal_manager.h"

namespace marlix::executor::testing {

using marlix::test_util::TempDir;

struct StoreDb {
  TempDir dir;
  std::shared_ptr<wal::WalManager> wal;
  std::shared_ptr<storage::BufferPool> pool;
  std::shared_ptr<catalog::Catalog> catalog = catalog::Catalog::create();
  std::shared_ptr<txn::TransactionManager> txns;

  explicit StoreDb(std::size_t frames = 64) {
    auto w = wal::WalManager::open(dir.file("marlix.wal"));
    if (!w.ok()) std::abort();
    wal = *w;
    auto p = storage::BufferPool::open(dir.file("marlix.db"), frames, wal);
    if (!p.ok()) std::abort();
    pool = *p;
    txns = txn::TransactionManager::create(wal);
  }

  RowStore store() const { return RowStore(catalog, pool, txns); }

  txn::TxnHandle begin() {
    auto t = txns->begin();
    if (!t.ok()) std::abort();
    return *t;
  }

  // Every record of the log, made durable first.
  std::vector<wal::LogRecord> log_records() {
    if (!wal->flush_to(wal->next_lsn()).ok()) std::abort();
    auto recs = wal->scan_from(0);
    if (!recs.ok()) std::abort();
    return *recs;
  }
};

}  // namespace marlix::executor::testing
