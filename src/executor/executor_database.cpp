/*
 * ExecutorDatabase lets the SELECT code read an open database through an Executor. Table lookups
 * and heap scans are passed on to the executor and to RowStore::of(ex_). Each index read builds a
 * storage::BTree over the executor's buffer pool for the given root page and turns its leaf
 * entries into IndexEntry and RowLocation values. A subquery's transaction is begun by
 * begin_subquery and aborted by end_subquery. Executor::exec_select wraps the executor in one of
 * these for a single statement and moves the outcome into a ResultSet.
 */
#include "executor/executor_database.h"

#include "executor/row_store.h"
#include "executor/select.h"
#include "storage/btree.h"
#include "storage/buffer_pool.h"
#include "storage/page.h"

namespace marlix::executor {

using catalog::Row;

std::optional<catalog::TableSchema> ExecutorDatabase::resolve_table(std::string_view name) const {
  return ex_.resolve_table(name);
}

std::shared_ptr<const catalog::TableSchema> ExecutorDatabase::shared_table(
    std::string_view name) const {
  return ex_.shared_table(name);
}

// Gathers every row of the heap into one vector; the scan_each variants hand rows to a visitor
// instead.
Result<std::vector<Row>> ExecutorDatabase::scan_rows(const std::string& stored_name) const {
  return RowStore::of(ex_).sequential_scan(stored_name);
}

Status ExecutorDatabase::scan_each(const std::string& stored_name,
                                   const std::function<Status(Row&)>& visit) const {
  return RowStore::of(ex_).scan_each(stored_name, visit);
}

// The same RowStore scan as scan_each, with the mask passed as a third argument.
Status ExecutorDatabase::scan_each_kept(const std::string& stored_name,
                                        const catalog::ValueMask* keep,
                                        const std::function<Status(Row&)>& visit) const {
  return RowStore::of(ex_).scan_each(stored_name, visit, keep);
}

// RowStore::scan_batches takes the mask before the visitor, the reverse of this method's own
// order.
Status ExecutorDatabase::scan_batches_kept(
    const std::string& stored_name, const catalog::ValueMask* keep,
    const std::function<Status(std::span<Row>)>& visit) const {
  return RowStore::of(ex_).scan_batches(stored_name, keep, visit);
}

Status ExecutorDatabase::scan_each_located(
    const std::string& stored_name, const std::function<Status(RowLocation, Row&)>& visit) const {
  return RowStore::of(ex_).scan_each_located(stored_name, visit);
}

// The tree handle is built anew on each call over the shared pool. The whole range is gathered in
// memory, and each leaf entry becomes the heap page and slot of its row.
Result<std::vector<RowLocation>> ExecutorDatabase::index_range(std::uint32_t root_page,
                                                               std::int64_t low,
                                                               std::int64_t high) const {
  storage::BTree tree(ex_.pool(), root_page);
  MARLIX_ASSIGN_OR_RETURN(entries, tree.range_scan(low, high));
  std::vector<RowLocation> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(RowLocation{e.page_id, e.slot});
  return out;
}

// Only the number of entries in the range comes back from the tree; no locations are built, unlike
// index_range.
Result<std::uint64_t> ExecutorDatabase::index_count(std::uint32_t root_page, std::int64_t low,
                                                    std::int64_t high) const {
  return storage::BTree(ex_.pool(), root_page).count_range(low, high);
}

Result<std::uint64_t> ExecutorDatabase::index_estimate(std::uint32_t root_page, std::int64_t low,
                                                       std::int64_t high) const {
  return storage::BTree(ex_.pool(), root_page).estimate_range(low, high);
}

namespace {

// Converts between the executor's IndexEntry (a key plus a RowLocation) and the tree's leaf entry
// (key, page id, slot), so a caller's resume point can be handed to the tree.
storage::LeafEntry leaf_entry(const IndexEntry& e) {
  return storage::LeafEntry{e.key, e.at.page_id, e.at.slot};
}

std::vector<IndexEntry> index_entries(const std::vector<storage::LeafEntry>& entries) {
  std::vector<IndexEntry> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(IndexEntry{e.key, RowLocation{e.page_id, e.slot}});
  return out;
}

}  // namespace

// Reads on from `start`, at most `limit` entries, bounded by `high`. Passing the last entry seen
// as the next start lets a caller walk the index piece by piece.
Result<std::vector<IndexEntry>> ExecutorDatabase::index_entries_from(std::uint32_t root_page,
                                                                     IndexEntry start,
                                                                     std::int64_t high,
                                                                     std::size_t limit) const {
  storage::BTree tree(ex_.pool(), root_page);
  MARLIX_ASSIGN_OR_RETURN(entries, tree.scan_from(leaf_entry(start), high, limit));
  return index_entries(entries);
}

Result<std::vector<IndexEntry>> ExecutorDatabase::index_entries_before(std::uint32_t root_page,
                                                                       IndexEntry end,
                                                                       std::int64_t low,
                                                                       std::size_t limit) const {
  storage::BTree tree(ex_.pool(), root_page);
  // scan_back returns a piece, and only its entries are used here.
  MARLIX_ASSIGN_OR_RETURN(piece, tree.scan_back(leaf_entry(end), low, limit));
  return index_entries(piece.entries);
}

Result<std::optional<IndexEntry>> ExecutorDatabase::index_entry_after(std::uint32_t root_page,
                                                                      IndexEntry start,
                                                                      std::int64_t high,
                                                                      std::uint64_t n) const {
  storage::BTree tree(ex_.pool(), root_page);
  MARLIX_ASSIGN_OR_RETURN(found, tree.entry_after(leaf_entry(start), high, n));
  // A tree that finds no entry gives an empty optional, not an error.
  if (!found) return std::optional<IndexEntry>();
  return std::optional<IndexEntry>(
      IndexEntry{found->key, RowLocation{found->page_id, found->slot}});
}

Result<std::optional<Row>> ExecutorDatabase::read_row(RowLocation at) const {
  // One hold of the pool lock copies the row's bytes; they are decoded after
  // it is released. A slot beyond the page's slots or deleted gives no bytes.
  auto bytes = ex_.pool()->read_page_at(at.page_id, [&](storage::ConstPageBytes page) {
    return storage::PageView(page).get(at.slot);
  });
  // A page read failure has its own error type, converted here with to_error.
  if (!bytes.ok()) return err(bytes.error().to_error());
  if (!*bytes) return std::optional<Row>();
  // A row whose bytes fail to decode fails the read, unlike an empty slot.
  MARLIX_ASSIGN_OR_RETURN(row, catalog::deserialize_row(**bytes));
  return std::optional<Row>(std::move(row));
}

Status ExecutorDatabase::read_rows_at(std::span<const RowLocation> locations,
                                      const catalog::ValueMask* keep,
                                      const std::function<Status(RowLocation, Row&)>& visit) const {
  return RowStore::of(ex_).read_rows_at(locations, keep, visit);
}

// The handle returned here must later be given to end_subquery; together the two bracket one
// subquery's read.
Result<txn::TxnHandle> ExecutorDatabase::begin_subquery() const {
  return ex_.txn_manager()->begin();
}

void ExecutorDatabase::end_subquery(const txn::TxnHandle& txn) const {
  // Nothing was logged, so the abort writes nothing; its failure changes
  // nothing the statement could act on.
  (void)ex_.txn_manager()->abort(txn.txn_id, txn.last_lsn);
}

// The SELECT arm of the executor: runs the statement over this database.
Result<ResultSet> Executor::exec_select(const sql::SelectStmt& stmt) const {
  // The adapter views *this and lives only for this call, so it meets its constructor's lifetime
  // rule.
  ExecutorDatabase db(*this);
  MARLIX_ASSIGN_OR_RETURN(result, executor::exec_select(db, stmt));
  // Only the columns, rows and memory are moved across; the other fields of the ResultSet keep
  // their defaults.
  ResultSet out;
  out.columns = std::move(result.columns);
  out.rows = std::move(result.rows);
  out.memory = std::move(result.memory);
  return out;
}

}  // namespace marlix::executor
