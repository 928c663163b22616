// Row storage: appends, scans, logged deletes and overwrites, index upkeep.
#include "executor/row_store.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "catalog/names.h"
#include "common/allocation_account.h"
#include "common/quoted.h"
#include "common/side_by_side.h"
#include "executor/chain_parts.h"
#include "executor/executor.h"
#include "executor/statement_stop.h"
#include "storage/btree.h"
#include "storage/btree_build.h"
#include "storage/entry_sort.h"
#include "storage/index_page_supply.h"
#include "storage/page.h"
#include "storage/tree_pages.h"

namespace marlix::executor {

using catalog::Row;
using catalog::TableSchema;
using storage::BTree;
using storage::ConstPageBytes;
using storage::FrameId;
using storage::Page;
using storage::PageBytes;
using storage::PageId;
using storage::PageView;

namespace {

// A scan's first batch of rows, and the most it grows to (past any page's
// row count, so that a batch ends at a page's end).
constexpr std::size_t kFirstBatchRows = 8;
constexpr std::size_t kPageBatchRows = storage::kPageSize;

// The pool's typed error as the error callers pass on.
template <class R>
Error pool_error(const R& r) {
  return r.error().to_error();
}

// Position of the index's column in the table, by ASCII case folding.
std::optional<std::size_t> index_column(const TableSchema& schema, const catalog::IndexInfo& idx) {
  return schema.col_index(idx.column);
}

// Inserts one entry and writes a moved root back to the catalog.
Status tree_insert(const std::shared_ptr<storage::BufferPool>& pool, catalog::Catalog& cat,
                   const std::string& table, const catalog::IndexInfo& idx, int64_t key,
                   RowLocation at) {
  BTree tree(pool, idx.root_page_id);
  MARLIX_TRY(tree.insert(key, at.page_id, at.slot));
  if (tree.root_page_id() != idx.root_page_id)
    cat.update_index_root(table, idx.name, tree.root_page_id());
  return {};
}

Status tree_remove(const std::shared_ptr<storage::BufferPool>& pool, const catalog::IndexInfo& idx,
                   int64_t key, RowLocation at) {
  BTree tree(pool, idx.root_page_id);
  auto removed = tree.remove(key, at.page_id, at.slot);
  if (!removed.ok()) return err(std::move(removed).error());
  return {};
}

bool is_float_at(const Row& values, std::size_t column) {
  return column < values.size() && values[column].kind() == catalog::ValueKind::Float;
}

// A value other than an Int stored in an indexed column is one the tree
// cannot hold. A Float: from now on the index alone no longer answers
// integer comparisons on it; any other value (NULL aside): its least and
// greatest values no longer come from the tree; a NULL: the tree no longer
// holds every row.
void note_float_values(catalog::Catalog& cat, const TableSchema& schema,
                       const std::vector<catalog::IndexInfo>& indexes, const Row& values) {
  for (const catalog::IndexInfo& idx : indexes) {
    if (!idx.float_free && !idx.int_or_null && !idx.null_free) continue;
    std::optional<std::size_t> col = index_column(schema, idx);
    if (!col) continue;
    // A row shorter than the table reads NULL there.
    const catalog::ValueKind kind =
        *col < values.size() ? values[*col].kind() : catalog::ValueKind::Null;
    if (kind == catalog::ValueKind::Int) continue;
    const bool is_null = kind == catalog::ValueKind::Null;
    cat.set_index_hints(schema.name, idx.name, idx.float_free && kind != catalog::ValueKind::Float,
                        idx.int_or_null && is_null, false);
  }
}

}  // namespace

bool same_location(const RowLocation& a, const RowLocation& b) {
  return a.page_id == b.page_id && a.slot == b.slot;
}

std::optional<int64_t> index_key(const Row& values, std::size_t column) {
  if (column >= values.size()) return std::nullopt;
  const catalog::Value& v = values[column];
  if (v.kind() != catalog::ValueKind::Int) return std::nullopt;
  return v.as_int();
}

RowStore RowStore::of(const Executor& ex) {
  return RowStore(ex.catalog(), ex.pool(), ex.txn_manager());
}

RowStore::RowStore(std::shared_ptr<catalog::Catalog> catalog,
                   std::shared_ptr<storage::BufferPool> pool,
                   std::shared_ptr<txn::TransactionManager> txn_manager)
    : catalog_(std::move(catalog)), pool_(std::move(pool)), txn_manager_(std::move(txn_manager)) {}

// ---------------------------------------------------------------------------
// Appending

Status RowStore::link_new_page(std::string_view table, std::optional<PageId> old_last,
                               PageId new_page, txn::TxnHandle& txn) const {
  // Each link is logged (redo-only) so the chain survives a crash even when
  // the page holding the link never reached the file.
  const std::string key = catalog::table_key(table);
  if (!old_last) {
    auto lsn = txn_manager_->log_page_link(txn, wal::kNoPageLink, new_page, key);
    if (!lsn.ok()) return err(std::move(lsn).error());
    catalog_->set_first_page(table, new_page);
  } else {
    auto frame = pool_->fetch(*old_last);
    if (!frame.ok()) return err(pool_error(frame));
    auto lsn = pool_->write_logged(*frame, [&](PageBytes b) -> Result<wal::Lsn> {
      Page page(b);
      const PageId previous = page.next_page_id();
      page.set_next_page(new_page);
      auto logged = txn_manager_->log_page_link(txn, *old_last, new_page, key);
      if (!logged.ok()) page.set_next_page(previous);
      return logged;
    });
    pool_->unpin(*frame, true);
    if (!lsn.ok()) return err(std::move(lsn).error());
  }
  catalog_->set_last_page(table, new_page);
  return {};
}

Result<FrameId> RowStore::pin_target_page(std::string_view table, std::size_t row_len,
                                          std::optional<PageId>& cached_last_page,
                                          txn::TxnHandle& txn, PageId& target) const {
  if (cached_last_page) {
    auto frame = pool_->fetch(*cached_last_page);
    if (!frame.ok()) return err(pool_error(frame));
    const std::size_t free =
        pool_->read_page(*frame, [](ConstPageBytes b) { return PageView(b).free_space(); });
    if (free >= row_len + storage::kSlotEntrySize) {
      target = *cached_last_page;
      return *frame;
    }
    pool_->unpin(*frame, false);
  }
  auto fresh = pool_->new_page();
  if (!fresh.ok()) return err(pool_error(fresh));
  // Linked before any row is placed: an empty page in the chain is harmless,
  // a logged row outside it would be lost to every scan.
  auto linked = link_new_page(table, cached_last_page, fresh->page_id, txn);
  if (!linked.ok()) {
    pool_->unpin(fresh->frame, true);
    return err(std::move(linked).error());
  }
  cached_last_page = fresh->page_id;
  target = fresh->page_id;
  return fresh->frame;
}

Result<RowLocation> RowStore::insert_row_bytes(std::string_view table, std::span<const uint8_t> row,
                                               txn::TxnHandle& txn,
                                               std::optional<PageId>& cached_last_page) const {
  // Refused before any page is touched: such a row fits no page at all.
  if (row.size() > storage::kMaxRowSize) return err("row too large to fit in a single page");

  PageId target = storage::kNoPage;
  MARLIX_ASSIGN_OR_RETURN(frame, pin_target_page(table, row.size(), cached_last_page, txn, target));

  std::optional<storage::SlotId> slot;
  auto lsn = pool_->write_logged(frame, [&](PageBytes b) -> Result<wal::Lsn> {
    Page page(b);
    slot = page.insert(row);
    if (!slot) return err("row too large to fit in a single page");
    auto logged = txn_manager_->log_insert(txn, target, *slot, row);
    if (!logged.ok()) page.remove(*slot);  // no row without its record
    return logged;
  });
  pool_->unpin(frame, true);
  if (!lsn.ok()) return err(std::move(lsn).error());
  return RowLocation{target, *slot};
}

// ---------------------------------------------------------------------------
// Scanning

template <class Visit>
Status RowStore::for_each_live_row(std::string_view table, Visit&& visit) const {
  std::optional<PageId> next = catalog_->get_first_page(table);
  std::unordered_set<PageId> seen;
  while (next && *next != storage::kNoPage) {
    const PageId page_id = *next;
    if (!seen.insert(page_id).second)
      return err("page chain of table " + single_quoted(table) + " loops at page " +
                 std::to_string(page_id));
    // Rows are decoded straight from the page, without a copy of their bytes,
    // under one hold of the pool lock.
    std::size_t count = 0;
    auto page_next = pool_->read_page_at(page_id, [&](ConstPageBytes b) {
      return PageView(b).for_each_row(
          [&](storage::SlotId slot, std::span<const uint8_t> bytes) -> Status {
            MARLIX_ASSIGN_OR_RETURN(values, catalog::deserialize_row(bytes));
            visit(RowLocation{page_id, slot}, std::move(values));
            ++count;
            return Status();
          });
    });
    if (!page_next.ok()) return err(pool_error(page_next));
    if (!page_next->ok()) return err(std::move(*page_next).error());
    MARLIX_TRY(note_work(count));
    next = **page_next;
  }
  return {};
}

Result<std::vector<ScannedRow>> RowStore::sequential_scan_raw(std::string_view table) const {
  std::vector<ScannedRow> out;
  MARLIX_TRY(for_each_live_row(table, [&](RowLocation at, Row&& values) {
    out.push_back(ScannedRow{at, std::move(values)});
  }));
  return out;
}

namespace {

using PageCopy = std::array<std::uint8_t, storage::kPageSize>;

// Reads a page's rows decoded in a tight loop into reused rows, handed over
// a batch at a time. Batches start small and double, so that a visitor that
// stops early (TOP, EXISTS) decodes few rows past the last it took. A page
// whose rows fit the batch is decoded in place, under one hold of it;
// another is copied first (its rows are handed over part way, and the
// visitor runs without any hold: it may take as long as it likes). One
// reader per thread; it keeps its rows and copy from page to page.
class PageBatchReader {
 public:
  PageBatchReader(storage::BufferPool& pool, const catalog::ValueMask* keep)
      : pool_(pool), decoder_(keep) {}

  // visit(locations, rows) for the page's live rows; gives the page's link.
  // `count` is the rows decoded. The rows before a damaged one are handed
  // over first, as a row-at-a-time read would.
  template <class Visit>
  Result<PageId> read(PageId page_id, std::size_t& count, Visit& visit) {
    std::size_t held = 0;  // decoded and not yet handed over
    bool in_place = false;
    auto hand_over = [&]() -> Status {
      const std::size_t n = held;
      held = 0;
      if (n == 0) return {};
      if (batch_ < kPageBatchRows) batch_ *= 2;
      return visit(std::span<const RowLocation>(at_.data(), n), std::span<Row>(rows_.data(), n));
    };
    auto take = [&](storage::SlotId slot, std::span<const uint8_t> bytes) -> Status {
      if (held == rows_.size()) {
        rows_.emplace_back();
        at_.emplace_back();
      }
      Status decoded = decoder_.decode(bytes, rows_[held]);
      if (!decoded.ok()) {
        // In place, the rows before it go once the page is let go.
        if (!in_place) MARLIX_TRY(hand_over());
        return decoded;
      }
      at_[held] = RowLocation{page_id, slot};
      ++held;
      ++count;
      return held == batch_ ? hand_over() : Status();
    };
    // None when the page was copied rather than read in place.
    auto read =
        pool_.read_page_at(page_id, [&](ConstPageBytes b) -> std::optional<Result<PageId>> {
          const PageView page(b);
          in_place = page.slot_count() < batch_;
          if (in_place) return page.for_each_row(take);
          if (!copy_) copy_ = std::make_unique<PageCopy>();
          std::copy(b.begin(), b.end(), copy_->begin());
          return std::nullopt;
        });
    if (!read.ok()) return err(pool_error(read));
    Result<PageId> page_next =
        *read ? std::move(**read) : PageView(ConstPageBytes(*copy_)).for_each_row(take);
    if (in_place) MARLIX_TRY(hand_over());
    if (!page_next.ok()) return err(std::move(page_next).error());
    MARLIX_TRY(hand_over());
    return page_next;
  }

 private:
  storage::BufferPool& pool_;
  const catalog::RowDecoder decoder_;
  std::unique_ptr<PageCopy> copy_;
  std::vector<Row> rows_;
  std::vector<RowLocation> at_;
  std::size_t batch_ = kFirstBatchRows;
};

std::string chain_loop(std::string_view table, PageId page_id) {
  return "page chain of table " + single_quoted(table) + " loops at page " +
         std::to_string(page_id);
}

}  // namespace

template <class Visit>
Status RowStore::for_each_batch_unlocked(std::string_view table, Visit&& visit,
                                         const catalog::ValueMask* keep) const {
  std::optional<PageId> next = catalog_->get_first_page(table);
  std::unordered_set<PageId> seen;
  PageBatchReader reader(*pool_, keep);
  StopCounter stop;
  while (next && *next != storage::kNoPage) {
    const PageId page_id = *next;
    if (!seen.insert(page_id).second) return err(chain_loop(table, page_id));
    std::size_t count = 0;
    MARLIX_ASSIGN_OR_RETURN(page_next, reader.read(page_id, count, visit));
    MARLIX_TRY(stop.add(count));
    next = page_next;
  }
  return {};
}

template <class Visit>
Status RowStore::for_each_row_unlocked(std::string_view table, Visit&& visit,
                                       const catalog::ValueMask* keep) const {
  return for_each_batch_unlocked(
      table,
      [&](std::span<const RowLocation> at, std::span<Row> rows) -> Status {
        for (std::size_t i = 0; i < rows.size(); ++i) MARLIX_TRY(visit(at[i], rows[i]));
        return {};
      },
      keep);
}

template <class Part, class Visit>
Result<std::vector<Part>> RowStore::for_each_row_in_parts(std::string_view table, Visit&& visit,
                                                          const catalog::ValueMask* keep) const {
  const PageId first = catalog_->get_first_page(table).value_or(storage::kNoPage);
  std::unordered_set<PageId> seen;
  // A page joins a part once it is read and checked, as the reader of the
  // whole chain would find it before reading its rows.
  auto step = [&](PageId page_id) -> Result<PageId> {
    if (!seen.insert(page_id).second) return err(chain_loop(table, page_id));
    auto link = pool_->read_page_at(page_id, [](ConstPageBytes b) -> Result<PageId> {
      const PageView view(b);
      MARLIX_TRY(view.check());
      return view.next_page_id();
    });
    if (!link.ok()) return err(pool_error(link));
    return std::move(*link);
  };
  auto read = [&](Part& part, std::span<const PageId> pages) -> Status {
    PageBatchReader reader(*pool_, keep);
    auto into_part = [&](std::span<const RowLocation> at, std::span<Row> rows) -> Status {
      for (std::size_t i = 0; i < rows.size(); ++i) MARLIX_TRY(visit(part, at[i], rows[i]));
      return {};
    };
    for (PageId page_id : pages) {
      std::size_t count = 0;
      MARLIX_TRY(reader.read(page_id, count, into_part));
    }
    return {};
  };
  return ChainParts<Part>::read(first, kScanHelpers, step, read);
}

Status RowStore::scan_each(std::string_view table, const std::function<Status(Row&)>& visit,
                           const catalog::ValueMask* keep) const {
  return for_each_row_unlocked(
      table, [&](RowLocation, Row& row) { return visit(row); }, keep);
}

Status RowStore::scan_batches(std::string_view table, const catalog::ValueMask* keep,
                              const std::function<Status(std::span<Row>)>& visit) const {
  return for_each_batch_unlocked(
      table, [&](std::span<const RowLocation>, std::span<Row> rows) { return visit(rows); }, keep);
}

Status RowStore::scan_each_located(std::string_view table,
                                   const std::function<Status(RowLocation, Row&)>& visit) const {
  return for_each_row_unlocked(table, visit);
}

Result<std::vector<Row>> RowStore::sequential_scan(std::string_view table) const {
  std::vector<Row> out;
  MARLIX_TRY(for_each_live_row(
      table, [&](RowLocation, Row&& values) { out.push_back(std::move(values)); }));
  return out;
}

// ---------------------------------------------------------------------------
// Deleting and overwriting

Status RowStore::delete_row(RowLocation at, txn::TxnHandle& txn) const {
  auto frame = pool_->fetch(at.page_id);
  if (!frame.ok()) return err(pool_error(frame));
  auto lsn = pool_->write_logged(*frame, [&](PageBytes b) -> Result<wal::Lsn> {
    Page page(b);
    // The record holds the row as stored, logged before the slot goes: a
    // failed append leaves the page as it was.
    const std::optional<std::span<const uint8_t>> before = page.row(at.slot);
    if (!before)
      return err("row at page " + std::to_string(at.page_id) + " slot " + std::to_string(at.slot) +
                 " is no longer stored");
    auto logged = txn_manager_->log_delete(txn, at.page_id, at.slot, *before);
    if (logged.ok()) page.remove(at.slot);
    return logged;
  });
  pool_->unpin(*frame, true);
  if (!lsn.ok()) return err(std::move(lsn).error());
  return {};
}

Result<bool> RowStore::update_row_in_place(RowLocation at, std::span<const uint8_t> before,
                                           std::span<const uint8_t> after,
                                           txn::TxnHandle& txn) const {
  auto frame = pool_->fetch(at.page_id);
  if (!frame.ok()) return err(pool_error(frame));
  bool refused = false;
  auto lsn = pool_->write_logged(*frame, [&](PageBytes b) -> Result<wal::Lsn> {
    Page page(b);
    if (!page.update_in_place(at.slot, after)) {
      refused = true;
      return err("");
    }
    auto logged = txn_manager_->log_update(txn, at.page_id, at.slot, before, after);
    if (!logged.ok()) page.update_in_place(at.slot, before);
    return logged;
  });
  pool_->unpin(*frame, !refused);
  if (refused) return false;
  if (!lsn.ok()) return err(std::move(lsn).error());
  return true;
}

Result<RowLocation> RowStore::replace_row(std::string_view table, RowLocation at,
                                          std::span<const uint8_t> before,
                                          std::span<const uint8_t> after, txn::TxnHandle& txn,
                                          std::optional<PageId>& cached_last_page) const {
  if (before.size() == after.size()) {
    MARLIX_ASSIGN_OR_RETURN(in_place, update_row_in_place(at, before, after, txn));
    if (in_place) return at;
  }
  MARLIX_TRY(delete_row(at, txn));
  return insert_row_bytes(table, after, txn, cached_last_page);
}

// ---------------------------------------------------------------------------
// Indexes

// One table's index entries: per index its column, its entries (key and
// location) sorted in the tree's order, and what its values show for the
// catalog's hints.
struct RowStore::IndexEntries {
  std::optional<std::size_t> column;
  std::vector<storage::LeafEntry> keys;
  bool float_free = true, int_or_null = true, null_free = true;
};
struct RowStore::TableEntries {
  std::optional<TableSchema> schema;  // none: no such table
  std::vector<IndexEntries> indexes;
};

Status RowStore::rebuild_indexes(const OldRoots& old_roots, PageId file_pages) const {
  return rebuild_table_indexes(catalog_->table_names(), old_roots, file_pages);
}

Status RowStore::rebuild_table_indexes(const std::vector<std::string>& tables,
                                       const OldRoots& old_roots, PageId file_pages) const {
  // Indexes half rebuilt would disagree with the rows: a rebuild (at open,
  // after a rollback) runs to its end whoever asked for a stop.
  StopScope unstoppable(nullptr);
  // Every old tree is walked before any page is reused: a walk over pages
  // already rewritten could take a page of a new tree.
  const txn::HeapPages& heap = txn_manager_->heap_pages();
  std::unordered_set<PageId> taken;
  auto usable = [&](PageId p) { return !heap.is_heap(p) && !taken.count(p); };
  std::vector<std::vector<PageId>> reuse(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    std::vector<PageId> roots;
    if (const std::optional<TableSchema> schema = catalog_->get_table(tables[i]))
      for (const catalog::IndexInfo& idx : schema->indexes) roots.push_back(idx.root_page_id);
    if (auto old = old_roots.find(catalog::table_key(tables[i])); old != old_roots.end())
      roots.insert(roots.end(), old->second.begin(), old->second.end());
    std::unordered_set<PageId> pages;
    for (PageId root : roots) storage::collect_tree_pages(*pool_, root, usable, pages, file_pages);
    taken.insert(pages.begin(), pages.end());
    reuse[i].assign(pages.begin(), pages.end());
  }
  std::vector<PageId> orphans;
  for (PageId p = 0; p < file_pages; ++p)
    if (usable(p) && storage::reads_as_node(*pool_, p)) orphans.push_back(p);
  pool_->add_spare_index_pages(orphans);
  if (tables.size() > 1 && current_allocation_account() == nullptr)
    return rebuild_side_by_side(tables, reuse);
  for (std::size_t i = 0; i < tables.size(); ++i)
    MARLIX_TRY(rebuild_one_table(tables[i], std::move(reuse[i])));
  return {};
}

Status RowStore::rebuild_side_by_side(const std::vector<std::string>& tables,
                                      std::vector<std::vector<PageId>>& reuse) const {
  // The threads take the tables in order to gather their entries; whichever
  // thread finds the next table in order gathered builds it. The trees are
  // thus built in table order, taking pages as one thread would, and the
  // first failure in table order ends the rebuild, no later table being
  // built; a large table being gathered holds back the builds after it,
  // not the gathering of the tables after it.
  const std::size_t n = tables.size();
  std::vector<std::optional<Result<TableEntries>>> gathered(n);  // under mu
  std::mutex mu;
  std::condition_variable changed;
  std::size_t next = 0, turn = 0;  // the next table to gather, to build
  bool building = false;
  Status failure;
  auto work = [&] {
    std::unique_lock lock(mu);
    for (;;) {
      if (!building && turn < n && gathered[turn]) {
        const std::size_t i = turn;
        building = true;
        std::optional<Result<TableEntries>> entries = std::move(gathered[i]);
        gathered[i].reset();
        const bool skip = !failure.ok();
        lock.unlock();
        Status built;
        if (!skip)
          built = entries->ok() ? build_indexes(**entries, std::move(reuse[i]))
                                : Status(err(std::move(*entries).error()));
        entries.reset();
        lock.lock();
        if (!built.ok()) failure = std::move(built);
        building = false;
        ++turn;
        changed.notify_all();
      } else if (next < n) {
        const std::size_t i = next++;
        const bool skip = !failure.ok();
        lock.unlock();
        // After a failure the tables left are not read: none is built.
        Result<TableEntries> got =
            skip ? Result<TableEntries>(TableEntries{}) : gather_index_entries(tables[i]);
        lock.lock();
        gathered[i].emplace(std::move(got));
        changed.notify_all();
      } else if (turn == n) {
        return;
      } else {
        changed.wait(lock);
      }
    }
  };
  side_by_side(std::min(kTablesAtOnce, n), [&](std::size_t) { work(); });
  return failure;
}

Status RowStore::rebuild_one_table(const std::string& name, std::vector<PageId> reuse) const {
  MARLIX_ASSIGN_OR_RETURN(gathered, gather_index_entries(name));
  return build_indexes(gathered, std::move(reuse));
}

Result<RowStore::TableEntries> RowStore::gather_index_entries(const std::string& name) const {
  TableEntries out;
  out.schema = catalog_->get_table(name);
  if (!out.schema || out.schema->indexes.empty()) return out;
  const TableSchema& schema = *out.schema;
  const std::vector<catalog::IndexInfo>& indexes = schema.indexes;
  // One read of the heap, each row decoded into one reused row, keeps only
  // each index's entries (key and location), not the rows; each index's
  // entries are then sorted, for its tree to be built bottom-up from them.
  std::vector<IndexEntries>& entries = out.indexes;
  entries.resize(indexes.size());
  // Only the indexed columns are decoded; the others are still checked, so
  // a damaged row fails the rebuild as before.
  catalog::ValueMask keep(schema.columns.size(), false);
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    entries[i].column = index_column(schema, indexes[i]);
    if (entries[i].column && *entries[i].column < keep.size()) keep[*entries[i].column] = true;
  }
  auto note = [](std::vector<IndexEntries>& into, RowLocation at, const Row& values) -> Status {
    for (IndexEntries& e : into) {
      if (!e.column) continue;
      if (auto key = index_key(values, *e.column)) {
        e.keys.push_back({*key, at.page_id, at.slot});
        continue;
      }
      e.null_free = false;
      if (*e.column >= values.size() || values[*e.column].is_null()) continue;
      e.int_or_null = false;
      if (is_float_at(values, *e.column)) e.float_free = false;
    }
    return {};
  };
  if (current_allocation_account() != nullptr) {
    // Within a request (a rollback's rebuild) every allocation counts to
    // it, which a helper thread's would not: one thread reads the chain.
    MARLIX_TRY(for_each_row_unlocked(
        schema.name, [&](RowLocation at, const Row& values) { return note(entries, at, values); },
        &keep));
    std::vector<std::vector<storage::LeafEntry>*> lists;
    for (IndexEntries& e : entries) lists.push_back(&e.keys);
    storage::sort_each(lists);
  } else {
    // The chain's pages are read in parts side by side; each index's
    // entries are sorted from the parts laid end to end, the list one
    // reader would have made.
    MARLIX_ASSIGN_OR_RETURN(
        parts, for_each_row_in_parts<std::vector<IndexEntries>>(
                   schema.name,
                   [&](std::vector<IndexEntries>& part, RowLocation at, const Row& values) {
                     if (part.empty()) part = entries;
                     return note(part, at, values);
                   },
                   &keep));
    std::vector<storage::EntryParts> lists(entries.size());
    std::vector<std::vector<storage::LeafEntry>*> sorted;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      IndexEntries& e = entries[i];
      for (const std::vector<IndexEntries>& part : parts) {
        if (part.empty()) continue;
        const IndexEntries& p = part[i];
        lists[i].push_back(p.keys);
        e.float_free &= p.float_free;
        e.int_or_null &= p.int_or_null;
        e.null_free &= p.null_free;
      }
      sorted.push_back(&e.keys);
    }
    storage::sort_each_from_parts(lists, sorted);
  }
  for (std::size_t i = 0; i < indexes.size(); ++i)
    if (!entries[i].column)
      return err("column " + single_quoted(indexes[i].column) + " not found on " +
                 single_quoted(schema.name));
  return out;
}

Status RowStore::build_indexes(TableEntries& gathered, std::vector<PageId> reuse) const {
  if (!gathered.schema || gathered.indexes.empty()) return {};
  const TableSchema& schema = *gathered.schema;
  const std::vector<catalog::IndexInfo>& indexes = schema.indexes;
  const std::vector<IndexEntries>& entries = gathered.indexes;
  // The trees are built whole before the catalog names them.
  auto build = [&](storage::IndexPageSupply* supply) -> Result<std::vector<PageId>> {
    std::vector<PageId> roots;
    for (const IndexEntries& e : entries) {
      MARLIX_ASSIGN_OR_RETURN(tree, storage::build_tree(pool_, e.keys, supply));
      roots.push_back(tree.root_page_id());
    }
    return roots;
  };
  std::sort(reuse.begin(), reuse.end());
  reuse.erase(std::unique(reuse.begin(), reuse.end()), reuse.end());
  std::vector<std::size_t> need;
  for (const IndexEntries& e : entries) need.push_back(storage::build_pages(e.keys.size()));
  std::size_t needed = 0;
  for (std::size_t n : need) needed += n;
  Result<std::vector<PageId>> roots = std::vector<PageId>();
  std::vector<PageId> rest;
  if (entries.size() > 1 && reuse.size() >= needed && current_allocation_account() == nullptr) {
    // Each tree gets the run of the old pages one build after another would
    // give it, and the trees are built side by side.
    std::vector<storage::IndexPageSupply> supplies;
    for (std::size_t i = 0, at = 0; i < entries.size(); at += need[i++])
      supplies.emplace_back(std::vector<PageId>(reuse.begin() + at, reuse.begin() + at + need[i]));
    std::vector<std::optional<Result<storage::BTree>>> trees(entries.size());
    side_by_side(entries.size(), [&](std::size_t i) {
      trees[i].emplace(storage::build_tree(pool_, entries[i].keys, &supplies[i]));
    });
    std::vector<PageId> built;
    for (const auto& t : trees) {
      if (!t->ok()) {
        roots = err(t->error());
        break;
      }
      built.push_back((*t)->root_page_id());
    }
    if (roots.ok()) roots = std::move(built);
    // What is left, as one supply leaves it: the lowest page last, taken first.
    for (auto& supply : supplies)
      for (PageId p : supply.take_rest()) rest.push_back(p);
    rest.insert(rest.end(), reuse.begin() + needed, reuse.end());
    std::sort(rest.begin(), rest.end(), std::greater<PageId>());
  } else {
    storage::IndexPageSupply supply(std::move(reuse));
    roots = build(&supply);
    rest = supply.take_rest();
  }
  // The old pages are half rewritten now; new ones still make sound trees.
  if (!roots.ok()) roots = build(nullptr);
  if (!roots.ok()) return err(std::move(roots).error());
  // What the new trees did not need waits for the next tree nodes.
  pool_->add_spare_index_pages(rest);
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    catalog_->update_index_root(schema.name, indexes[i].name, (*roots)[i]);
    catalog_->set_index_hints(schema.name, indexes[i].name, entries[i].float_free,
                              entries[i].int_or_null, entries[i].null_free);
  }
  return {};
}

Result<std::optional<Row>> RowStore::read_row(RowLocation at) const {
  auto bytes =
      pool_->read_page_at(at.page_id, [&](ConstPageBytes b) { return PageView(b).get(at.slot); });
  if (!bytes.ok()) return err(pool_error(bytes));
  if (!*bytes) return std::optional<Row>();
  MARLIX_ASSIGN_OR_RETURN(values, catalog::deserialize_row(**bytes));
  return std::optional<Row>(std::move(values));
}

namespace {

// A heap page's live rows read in place (PageView::get copies each).
class RowsInPlace : public storage::PageView {
 public:
  explicit RowsInPlace(ConstPageBytes bytes) : PageView(bytes), bytes_(bytes) {}
  std::optional<std::span<const std::uint8_t>> row(storage::SlotId slot) const {
    const auto e = live_extent(slot);
    if (!e) return std::nullopt;
    return bytes_.subspan(e->offset, e->length);
  }

 private:
  ConstPageBytes bytes_;
};

}  // namespace

Status RowStore::read_rows_at(std::span<const RowLocation> locations,
                              const catalog::ValueMask* keep,
                              const std::function<Status(RowLocation, Row&)>& visit) const {
  if (locations.size() == 1) {
    // One row (an ordered read gives one at a time): no lists for it.
    const RowLocation at = locations.front();
    Row row;
    std::optional<Status> decoded;  // none: no live row there
    auto read = pool_->read_page_at(at.page_id, [&](ConstPageBytes b) {
      if (auto bytes = RowsInPlace(b).row(at.slot))
        decoded = catalog::deserialize_row_into(*bytes, row, keep);
      return true;
    });
    if (!read.ok()) return err(pool_error(read));
    if (!decoded) return {};
    MARLIX_TRY(std::move(*decoded));
    return visit(at, row);
  }
  std::vector<Row> rows;        // one page's rows, decoded
  std::vector<RowLocation> at;  // where each stands
  for (std::size_t i = 0, j = 0; i < locations.size(); i = j) {
    const PageId page_id = locations[i].page_id;
    for (j = i + 1; j < locations.size() && locations[j].page_id == page_id;) ++j;
    // A damaged row ends the read after the rows before it are visited, as
    // a read row by row would.
    Status damaged;
    std::size_t n = 0;
    auto read = pool_->read_page_at(page_id, [&](ConstPageBytes b) {
      const RowsInPlace page(b);
      for (std::size_t k = i; k < j && damaged.ok(); ++k) {
        auto bytes = page.row(locations[k].slot);
        if (!bytes) continue;  // deleted since its location was found
        if (n == rows.size()) {
          rows.emplace_back();
          at.emplace_back();
        }
        damaged = catalog::deserialize_row_into(*bytes, rows[n], keep);
        if (damaged.ok()) at[n++] = locations[k];
      }
      return true;
    });
    if (!read.ok()) return err(pool_error(read));
    for (std::size_t k = 0; k < n; ++k) MARLIX_TRY(visit(at[k], rows[k]));
    MARLIX_TRY(std::move(damaged));
  }
  return {};
}

void RowStore::note_undone_row(const TableSchema& schema, const Row& returning) const {
  note_float_values(*catalog_, schema, catalog_->get_indexes(schema.name), returning);
}

Status RowStore::apply_undone_entries(const TableSchema& schema, const std::string& index,
                                      std::span<const UndoneIndexEntry> entries) const {
  std::optional<catalog::IndexInfo> idx;
  for (catalog::IndexInfo& i : catalog_->get_indexes(schema.name))
    if (i.name == index) idx = std::move(i);
  if (!idx) return err("index '" + index + "' of table '" + schema.name + "' does not exist");
  // Each entry is changed once, so the removals and the additions may run
  // apart, each in key order a leaf at a time: the removals first, which
  // leave room for the additions.
  std::vector<storage::LeafEntry> removed, added;
  for (const UndoneIndexEntry& e : entries)
    (e.present ? added : removed).push_back({e.key, e.at.page_id, e.at.slot});
  // One handle for the whole run: it follows its root as the tree splits.
  BTree tree(pool_, idx->root_page_id);
  Status applied;
  if (auto r = tree.remove_each(removed); !r.ok()) applied = err(std::move(r).error());
  if (applied.ok()) {
    if (auto a = tree.insert_each_absent(added); !a.ok()) applied = err(std::move(a).error());
  }
  // Written back even after a failure: a split that did happen moved it.
  if (tree.root_page_id() != idx->root_page_id)
    catalog_->update_index_root(schema.name, idx->name, tree.root_page_id());
  return applied;
}

Status RowStore::index_inserted_row(const TableSchema& schema, const Row& values,
                                    RowLocation at) const {
  const std::vector<catalog::IndexInfo> indexes = catalog_->get_indexes(schema.name);
  note_float_values(*catalog_, schema, indexes, values);
  for (const catalog::IndexInfo& idx : indexes) {
    std::optional<std::size_t> col = index_column(schema, idx);
    if (!col) continue;
    if (auto key = index_key(values, *col))
      MARLIX_TRY(tree_insert(pool_, *catalog_, schema.name, idx, *key, at));
  }
  return {};
}

Status RowStore::index_deleted_row(const TableSchema& schema, const Row& values,
                                   RowLocation at) const {
  for (const catalog::IndexInfo& idx : catalog_->get_indexes(schema.name)) {
    std::optional<std::size_t> col = index_column(schema, idx);
    if (!col) continue;
    if (auto key = index_key(values, *col)) MARLIX_TRY(tree_remove(pool_, idx, *key, at));
  }
  return {};
}

Status RowStore::index_deleted_rows(const TableSchema& schema,
                                    std::span<const ScannedRow> rows) const {
  if (rows.empty()) return {};
  std::vector<storage::LeafEntry> entries;
  for (const catalog::IndexInfo& idx : catalog_->get_indexes(schema.name)) {
    std::optional<std::size_t> col = index_column(schema, idx);
    if (!col) continue;
    entries.clear();
    for (const ScannedRow& r : rows)
      if (auto key = index_key(r.values, *col))
        entries.push_back({*key, r.location.page_id, r.location.slot});
    std::sort(entries.begin(), entries.end());
    BTree tree(pool_, idx.root_page_id);
    auto removed = tree.remove_each(entries);
    if (!removed.ok()) return err(std::move(removed).error());
  }
  return {};
}

Status RowStore::maintain_indexes_on_update(const TableSchema& schema, const Row& old_values,
                                            const Row& new_values, RowLocation old_at,
                                            RowLocation new_at) const {
  const std::vector<catalog::IndexInfo> indexes = catalog_->get_indexes(schema.name);
  note_float_values(*catalog_, schema, indexes, new_values);
  for (const catalog::IndexInfo& idx : indexes) {
    std::optional<std::size_t> col = index_column(schema, idx);
    if (!col) continue;
    const std::size_t i = *col;
    // Same kind and payload (NULL equals NULL, a missing value reads as NULL).
    const catalog::Value old_v = i < old_values.size() ? old_values[i] : catalog::Value();
    const catalog::Value new_v = i < new_values.size() ? new_values[i] : catalog::Value();
    if (old_v == new_v && same_location(old_at, new_at)) continue;
    if (auto key = index_key(old_values, i)) MARLIX_TRY(tree_remove(pool_, idx, *key, old_at));
    if (auto key = index_key(new_values, i))
      MARLIX_TRY(tree_insert(pool_, *catalog_, schema.name, idx, *key, new_at));
  }
  return {};
}

}  // namespace marlix::executor
