// Opening a database directory: the log, the page pool, page recovery, the
// catalog from its file and the log, the row-storage fields of the catalog,
// the transaction manager, the index rebuild, then the first save.
//
// Guarantees:
// - Every commit whose Commit record was synced before a crash is there after
//   opening, rows and definitions alike, and nothing of a transaction that did
//   not commit is.
// - An unreadable catalog file is never taken for an empty catalog: the
//   catalog is rebuilt from the log, or, when the log holds no catalog record,
//   the open fails with the file's error and nothing is written.
// - Nothing is opened (no handle is returned) when any step fails; the error
//   is the failing step's display text. A heap page that recovery cannot
//   rebuild, or a log damaged before its valid end, is named with the
//   database (the directory's name) and the page, and nothing has been
//   written over the files then.
// - What the opening itself touched counts as used once in the page pool
//   (BufferPool::set_count_once), so the opening's pages give way to the
//   pages the first statements use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/catalog.h"
#include "common/result.h"
#include "storage/buffer_pool.h"
#include "txn/transaction_manager.h"
#include "wal/wal_manager.h"

namespace marlix::recovery {

inline constexpr const char* kPageFileName = "marlix.db";
inline constexpr const char* kLogFileName = "marlix.wal";
inline constexpr const char* kCatalogFileName = "catalog.json";

// The shared parts of one open database.
struct OpenDatabase {
  std::shared_ptr<wal::WalManager> wal;
  std::shared_ptr<storage::BufferPool> pool;
  std::shared_ptr<catalog::Catalog> catalog;
  std::shared_ptr<txn::TransactionManager> txn_manager;
  std::string catalog_path;  // dir/catalog.json
  // The index roots the catalog file named, per table key: the trees the
  // last run left, which the rebuild takes the pages of (catalog recovery
  // from the log keeps the roots the definitions had when made).
  std::unordered_map<std::string, std::vector<uint32_t>> saved_index_roots;
  // The page file's length in pages when recovery was done.
  uint32_t file_pages = 0;
};

// Rebuilds every index from the heap (the executor's rebuild_indexes); it
// runs after recovery, before the first save of the catalog.
using IndexRebuild = std::function<Status(const OpenDatabase&)>;

// Opens the database in the existing directory `dir`, in this order: the log
// (cutting a damaged tail), the pool with `pool_frames` frames, page recovery,
// the catalog (loaded from its file when one of catalog.json, .tmp or .bak
// exists), catalog recovery from the log, each table's last page and identity
// counter from its pages, the transaction manager, `rebuild_indexes` (when
// given; the caller must otherwise rebuild the indexes before using them),
// the catalog save and the pool's flush. A failed catalog save is not an
// error where the log or an earlier file holds every definition; it is for a
// database being made (neither exists), which is not made then.
Result<OpenDatabase> open_database(const std::string& dir, const IndexRebuild& rebuild_indexes = {},
                                   size_t pool_frames = storage::default_pool_frames());

}  // namespace marlix::recovery
