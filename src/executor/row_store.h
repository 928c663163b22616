// RowStore: a table's rows in its chain of slotted heap pages, and the integer
// B-tree indexes kept in step with them.
//
// Guarantees:
// - Every row change (append, delete, overwrite) is made together with its log
//   record and the page LSN stamp as one step under the buffer pool lock, so
//   log order equals page order and no page can reach the file carrying a
//   change whose record is not yet appended. When the log append fails, the
//   page change is undone in the same step: no row stands without its record.
// - A new page is linked into the chain (previous page's next link, catalog
//   chain ends) before any row is placed on it, so a failure never leaves a
//   logged row outside the chain; every link is logged as a redo-only
//   page-link record, so recovery restores the chain with the rows.
// - A scan refuses a chain that loops, so a damaged page file cannot make it
//   run forever. sequential_scan reads the whole chain before returning;
//   scan_each (and scan_each_located, with each row's location, and
//   scan_batches) hands rows over one page at a time and holds no lock while
//   its visitor runs. Every scan counts the rows it
//   reads as work (statement_stop.h) and fails once its statement is told to stop, between pages.
// Callers that change rows hold the database's writer lock for the whole
// statement; that lock is what serialises appends to one table (two writers
// starting a new page from the same last page would otherwise lose a link).
//
// A RowStore is a cheap handle of three shared references; it has no state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "executor/select_database.h"
#include "storage/buffer_pool.h"
#include "storage/page_layout.h"
#include "txn/transaction_manager.h"
#include "txn/txn_handle.h"

namespace marlix::executor {

class Executor;

// Row locations (page id, slot) are the RowLocation of select_database.h.
bool same_location(const RowLocation& a, const RowLocation& b);

// One live row of a table with where it lives.
struct ScannedRow {
  RowLocation location;
  catalog::Row values;
};

// One index entry (key, page, slot) as an undo leaves it: present or not.
struct UndoneIndexEntry {
  int64_t key = 0;
  RowLocation at;
  bool present = false;
};

class RowStore {
 public:
  // The store of the database an executor handle works on.
  static RowStore of(const Executor& ex);

  RowStore(std::shared_ptr<catalog::Catalog> catalog, std::shared_ptr<storage::BufferPool> pool,
           std::shared_ptr<txn::TransactionManager> txn_manager);

  // Appends one encoded row to the table (name as stored) and logs its Insert
  // record. `cached_last_page` is the statement's copy of the chain's last
  // page; it is updated when a new page starts the chain or extends it.
  Result<RowLocation> insert_row_bytes(std::string_view table, std::span<const uint8_t> row,
                                       txn::TxnHandle& txn,
                                       std::optional<storage::PageId>& cached_last_page) const;

  // Every live row of the table in page-chain and slot order, decoded.
  Result<std::vector<ScannedRow>> sequential_scan_raw(std::string_view table) const;
  // The same rows without their locations.
  Result<std::vector<catalog::Row>> sequential_scan(std::string_view table) const;
  // The same rows handed to `visit` one at a time: a page's rows decoded
  // (only the values `keep` names, the others NULL) into rows reused from
  // batch to batch, in place under one hold of the page or from a copy of
  // it (memory stays about a page whatever the table's size). The first failure, a damaged page's or
  // row's or the visitor's, ends it; the rows before a damaged one are
  // visited first.
  Status scan_each(std::string_view table, const std::function<Status(catalog::Row&)>& visit,
                   const catalog::ValueMask* keep = nullptr) const;
  // The same rows handed over a batch at a time, the rows of a batch on one
  // page: the first batches are small, later ones a page's rows (a visitor
  // that ends early has decoded a few rows past the last it took). The rows
  // before a damaged one are handed over before the failure.
  Status scan_batches(std::string_view table, const catalog::ValueMask* keep,
                      const std::function<Status(std::span<catalog::Row>)>& visit) const;
  // The same with each row's location.
  Status scan_each_located(std::string_view table,
                           const std::function<Status(RowLocation, catalog::Row&)>& visit) const;

  // Deletes the live row at `at` and logs a Delete record with the row's
  // bytes as the page holds them, as one step. Fails when the slot is not
  // live.
  Status delete_row(RowLocation at, txn::TxnHandle& txn) const;
  // Overwrites the row at `at` with `after` (same length as `before`) and
  // logs an Update record as one step. False, with nothing changed or logged,
  // when the page refuses the overwrite; the caller then moves the row.
  Result<bool> update_row_in_place(RowLocation at, std::span<const uint8_t> before,
                                   std::span<const uint8_t> after, txn::TxnHandle& txn) const;

  // Changes the row at `at` from `before` to `after`: in place when the
  // lengths match and the page allows it, otherwise by a logged delete and an
  // append at the table's end. Gives the row's location afterwards.
  Result<RowLocation> replace_row(std::string_view table, RowLocation at,
                                  std::span<const uint8_t> before, std::span<const uint8_t> after,
                                  txn::TxnHandle& txn,
                                  std::optional<storage::PageId>& cached_last_page) const;

  // Builds every index of every table anew from the heap. Called after a
  // database opens, and by a rollback that lost track of its index upkeep.
  // The first failure ends the rebuild.
  //
  // The new trees take the pages of the trees they replace before any new
  // page (so the page file grows only with the rows): the trees under the
  // catalog's roots and under `old_roots` (roots per table key, of trees
  // the catalog no longer names, such as those of a rolled-back schema),
  // walked as tree_pages.h does. No page any heap log record names is ever
  // taken (HeapPages), every page is taken once, and every old tree is
  // walked before any page is reused. When building a table's trees on its
  // old pages fails, it is built again on new pages.
  // At opening, with `file_pages` the page file's length in pages, every
  // page below it that no heap record names and no old tree holds but that
  // reads as an index node (of a tree dropped or left by an earlier rebuild)
  // is taken back too. Pages the new trees do not need become the pool's
  // spare index pages.
  using OldRoots = std::unordered_map<std::string, std::vector<storage::PageId>>;
  Status rebuild_indexes(const OldRoots& old_roots = {}, storage::PageId file_pages = 0) const;
  // The same for the named tables only (names as stored; missing ones are
  // passed over): after a rollback put their schemas back.
  Status rebuild_table_indexes(const std::vector<std::string>& tables,
                               const OldRoots& old_roots = {},
                               storage::PageId file_pages = 0) const;

  // The decoded live row at `at`; none when the slot holds none.
  Result<std::optional<catalog::Row>> read_row(RowLocation at) const;
  // The live rows at `locations`, in the order given, keeping the values
  // `keep` names (row_codec.h): the rows of neighbouring locations on one
  // page are decoded under one hold of it, and the visitor runs after it is
  // let go, over rows reused from page to page. Not for a visitor that
  // changes rows: a page's rows are read before the first of them is
  // visited.
  Status read_rows_at(std::span<const RowLocation> locations, const catalog::ValueMask* keep,
                      const std::function<Status(RowLocation, catalog::Row&)>& visit) const;
  // Notes in the catalog's index hints the values of a row an undo puts
  // back that an index tree cannot hold, as for any row written.
  void note_undone_row(const catalog::TableSchema& schema, const catalog::Row& returning) const;
  // Index upkeep of an undo, for the index `index` of `schema`'s table: each
  // entry is removed where present (present false) or added where absent,
  // whatever part of the undone changes' own upkeep had run. `entries` come
  // one per entry in (key, page, slot) order; neighbouring changes that fall
  // on one leaf are made in one visit of it. A root that moves is written
  // back to the catalog.
  Status apply_undone_entries(const catalog::TableSchema& schema, const std::string& index,
                              std::span<const UndoneIndexEntry> entries) const;

  // Index upkeep for one row of `schema`'s table. Indexes come from the
  // catalog; an index whose column the table lacks is skipped, and only Int
  // values are keys. A root that moves is written back to the catalog.
  Status index_inserted_row(const catalog::TableSchema& schema, const catalog::Row& values,
                            RowLocation at) const;
  Status index_deleted_row(const catalog::TableSchema& schema, const catalog::Row& values,
                           RowLocation at) const;
  // index_deleted_row for each of `rows` (deleted rows with where they
  // stood), each index's entries removed in key order a leaf at a time.
  Status index_deleted_rows(const catalog::TableSchema& schema,
                            std::span<const ScannedRow> rows) const;
  Status maintain_indexes_on_update(const catalog::TableSchema& schema,
                                    const catalog::Row& old_values, const catalog::Row& new_values,
                                    RowLocation old_at, RowLocation new_at) const;

  const std::shared_ptr<catalog::Catalog>& catalog() const { return catalog_; }
  const std::shared_ptr<storage::BufferPool>& pool() const { return pool_; }
  const std::shared_ptr<txn::TransactionManager>& txn_manager() const { return txn_manager_; }

 private:
  // Calls visit(location, row) for every live row of the table in page-chain
  // and slot order; the first failure (a damaged page, a looping chain) ends it.
  template <class Visit>
  Status for_each_live_row(std::string_view table, Visit&& visit) const;
  // The same, a page at a time: visit(locations, rows) runs without the
  // pool lock, over batches of rows decoded into reused rows (scan_batches);
  // its first failure ends it.
  template <class Visit>
  Status for_each_batch_unlocked(std::string_view table, Visit&& visit,
                                 const catalog::ValueMask* keep = nullptr) const;
  // The same a row at a time: visit(location, row).
  template <class Visit>
  Status for_each_row_unlocked(std::string_view table, Visit&& visit,
                               const catalog::ValueMask* keep = nullptr) const;
  // The same, the chain's pages read in parts on helper threads
  // (chain_parts.h): visit(part, location, row) runs on any thread, the
  // rows of one part in order into that part; the parts come back in chain
  // order. For work outside a request (helper threads count to no memory
  // account); nothing stops it.
  template <class Part, class Visit>
  Result<std::vector<Part>> for_each_row_in_parts(std::string_view table, Visit&& visit,
                                                  const catalog::ValueMask* keep) const;
  // Helper threads of a read in parts, beside the calling thread.
  static constexpr std::size_t kScanHelpers = 3;
  // Builds the indexes of one table anew from its rows, taking the pages
  // of `reuse` first: its entries gathered and sorted, then its trees built.
  Status rebuild_one_table(const std::string& name, std::vector<storage::PageId> reuse) const;
  struct IndexEntries;
  struct TableEntries;
  Result<TableEntries> gather_index_entries(const std::string& name) const;
  Status build_indexes(TableEntries& gathered, std::vector<storage::PageId> reuse) const;
  // rebuild_one_table for each of `tables` (reuse[i] the pages of tables[i]),
  // gathered side by side on kTablesAtOnce threads and built in table
  // order: the trees, the pages they take and the first failure are those
  // of one thread rebuilding them in turn. Outside a request only (helper
  // threads count to no memory account).
  Status rebuild_side_by_side(const std::vector<std::string>& tables,
                              std::vector<std::vector<storage::PageId>>& reuse) const;
  static constexpr std::size_t kTablesAtOnce = 2;
  // Pins the page the row goes to, starting and linking a new page when the
  // cached last page is absent or too full.
  Result<storage::FrameId> pin_target_page(std::string_view table, std::size_t row_len,
                                           std::optional<storage::PageId>& cached_last_page,
                                           txn::TxnHandle& txn, storage::PageId& target) const;
  // Makes `new_page` the chain's last page (its first when there is none),
  // with a page-link record for each link.
  Status link_new_page(std::string_view table, std::optional<storage::PageId> old_last,
                       storage::PageId new_page, txn::TxnHandle& txn) const;

  std::shared_ptr<catalog::Catalog> catalog_;
  std::shared_ptr<storage::BufferPool> pool_;
  std::shared_ptr<txn::TransactionManager> txn_manager_;
};

// The Int key of `values` at `column`, or none (missing, NULL or not Int).
std::optional<int64_t> index_key(const catalog::Row& values, std::size_t column);

}  // namespace marlix::executor
