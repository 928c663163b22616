#include "recovery/database_open.h"

#include <filesystem>
#include <system_error>

#include "catalog/names.h"
#include "common/quoted.h"
#include "recovery/catalog_recovery.h"
#include "recovery/chain_recovery.h"
#include "recovery/log_analysis.h"
#include "recovery/recovery.h"
#include "storage/page_layout.h"

namespace marlix::recovery {
namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool any_catalog_file(const std::string& path) {
  return exists(path) || exists(path + ".tmp") || exists(path + ".bak");
}

}  // namespace

Result<OpenDatabase> open_database(const std::string& dir, const IndexRebuild& rebuild_indexes,
                                   size_t pool_frames) {
  const fs::path base(dir);
  OpenDatabase db;
  db.catalog_path = (base / kCatalogFileName).string();
  const std::string page_path = (base / kPageFileName).string();

  const std::string named = "database " + single_quoted(base.filename().string()) + ": ";
  // The analysis is made in the same read as the log's check at its opening.
  LogAnalysis analysis;
  auto wal = wal::WalManager::open((base / kLogFileName).string(),
                                   [&](wal::LogRecord&& r) { analysis.add(r); });
  if (!wal.ok()) {
    // Damage before the log's valid end: the text names the page, this the database.
    if (wal.error().kind() == wal::WalError::Kind::CorruptRecord)
      return err(named + wal.error().text());
    return err(wal.error().to_error());
  }
  db.wal = std::move(wal).value();

  auto pool = storage::BufferPool::open(page_path, pool_frames, db.wal);
  if (!pool.ok()) return err(pool.error().to_error());
  db.pool = std::move(pool).value();
  // The replay and the index rebuild touch a page once per record and row:
  // each page counts as used once, so none of them holds its frame over the
  // pages the first statements use.
  db.pool->set_count_once(true);

  auto recovered = recover(db.wal, db.pool, analysis.finish());
  if (!recovered.ok()) {
    // Nothing was written for such a page; the message says which database
    // and page need attention.
    if (std::holds_alternative<UnrebuildablePage>(recovered.error().error()))
      return err(recovered.error().to_error().with_prefix(named));
    return err(recovered.error().to_error());
  }

  db.catalog = catalog::Catalog::create();
  std::optional<std::string> load_failure;
  const bool had_catalog_file = any_catalog_file(db.catalog_path);
  if (had_catalog_file) {
    Status loaded = db.catalog->load_from_file(db.catalog_path);
    if (!loaded.ok()) load_failure = loaded.error();
    for (const catalog::TableSchema& t : db.catalog->snapshot())
      for (const catalog::IndexInfo& idx : t.indexes)
        db.saved_index_roots[catalog::table_key(t.name)].push_back(idx.root_page_id);
  }
  MARLIX_ASSIGN_OR_RETURN(report, recover_catalog(db.wal, db.catalog, &recovered->catalog_records));
  if (load_failure && !report.rebuilt_from_log)
    return err("catalog file cannot be read and the log holds no catalog record to rebuild it: " +
               *load_failure);

  std::error_code ec;
  const uint64_t file_length = fs::exists(page_path, ec) ? fs::file_size(page_path, ec) : 0;
  if (ec) return err("buffer pool I/O: " + ec.message());
  db.file_pages = static_cast<uint32_t>(file_length / storage::kPageSize);
  MARLIX_TRY(settle_table_storage(*db.pool, *db.catalog, file_length / storage::kPageSize));

  db.txn_manager = txn::TransactionManager::create(db.wal, recovered->heap_pages);
  if (rebuild_indexes) MARLIX_TRY(rebuild_indexes(db));

  // A database without a catalog file and without a catalog record is being
  // made: it exists only once its catalog is saved. Any other keeps its
  // definitions in its file or its log, and opens whether or not this save
  // succeeds.
  Status saved = db.catalog->save_to_file(db.catalog_path);
  if (!saved.ok() && !had_catalog_file && !report.rebuilt_from_log) return err(saved.error());
  auto flushed = db.pool->flush_all();
  if (!flushed.ok()) return err(flushed.error().to_error());
  // The notes of the page images just written: unsynced, they would be lost
  // at a crash before the first commit and those pages rebuilt once more.
  auto noted = db.wal->flush_to(db.wal->next_lsn());
  if (!noted.ok()) return err(noted.error().to_error());
  db.pool->set_count_once(false);
  return db;
}

}  // namespace marlix::recovery
