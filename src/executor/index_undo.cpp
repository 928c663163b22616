// IndexKeepingUndo: page undo through the pool, the row's index entries
// noted, then applied per index in key order.
#include "executor/index_undo.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "catalog/names.h"
#include "catalog/row_codec.h"

namespace marlix::executor {

using catalog::Row;
using catalog::TableSchema;

namespace {

// Leaves one change per entry, the last noted for it, in (key, page, slot)
// order. `changes` is in the order they were noted.
void keep_last_per_entry(std::vector<UndoneIndexEntry>& changes) {
  auto entry = [](const UndoneIndexEntry& e) { return std::tie(e.key, e.at.page_id, e.at.slot); };
  // The stable sort keeps noting order among equal entries, so within each run of one (key, page,
  // slot) the last noted change comes last. For example, an add of key 5 at (p1, s2) followed by a
  // remove of it sorts into one run with the remove second.
  std::stable_sort(
      changes.begin(), changes.end(),
      [&](const UndoneIndexEntry& a, const UndoneIndexEntry& b) { return entry(a) < entry(b); });
  // `kept` counts the compacted prefix; changes[kept - 1] is the last entry written to it.
  size_t kept = 0;
  for (const UndoneIndexEntry& e : changes) {
    // An entry equal to the previous kept one overwrites it, so each run leaves only its last
    // noted change.
    if (kept > 0 && entry(changes[kept - 1]) == entry(e))
      changes[kept - 1] = e;
    else
      changes[kept++] = e;
  }
  changes.resize(kept);
}

}  // namespace

IndexKeepingUndo::IndexKeepingUndo(RowStore store, const std::vector<std::string>& rebuilt,
                                   std::size_t max_noted)
    : store_(std::move(store)), pool_(*store_.pool()), max_noted_(max_noted) {
  // Names go through table_key so they match the keys HeapPages reports, whatever their case.
  for (const std::string& name : rebuilt) rebuilt_.insert(catalog::table_key(name));
}

// Each page resolves through HeapPages and the catalog once; later calls come from by_page_, which
// also caches null for tables left alone.
IndexKeepingUndo::TableUpkeep* IndexKeepingUndo::upkeep_of(wal::PageId page) {
  if (lost_) return nullptr;  // every index is rebuilt anyway
  if (auto known = by_page_.find(page); known != by_page_.end()) return known->second;
  std::optional<std::string> key = store_.txn_manager()->heap_pages().table_of(page);
  if (!key) {
    lost_ = true;
    return nullptr;
  }
  TableUpkeep* upkeep = nullptr;
  // A rebuilt table gets no upkeep and no tables_ entry.
  if (!rebuilt_.count(*key)) {
    auto found = tables_.find(*key);
    if (found == tables_.end()) {
      std::optional<TableSchema> table = store_.catalog()->get_table(*key);
      if (!table) {
        lost_ = true;
        return nullptr;
      }
      std::unique_ptr<TableUpkeep> made;
      // A table without indexes is stored as a null pointer, so its later pages are skipped
      // without asking the catalog again.
      if (!table->indexes.empty()) {
        made = std::make_unique<TableUpkeep>();
        for (const catalog::IndexInfo& idx : table->indexes)
          made->columns.push_back(table->col_index(idx.column));
        // One change list per index, in schema.indexes order; finish_indexes takes index i's name
        // by this position.
        made->changes.resize(table->indexes.size());
        made->schema = std::move(*table);
      }
      found = tables_.emplace(*key, std::move(made)).first;
    }
    upkeep = found->second.get();
  }
  // Caching the raw pointer is sound because tables_ keeps each node in place.
  by_page_.emplace(page, upkeep);
  return upkeep;
}

// Callers read the row before the pool changes the slot, so this is the image leaving it.
std::optional<Row> IndexKeepingUndo::row_now(const TableUpkeep* table, RowLocation at) {
  if (!table) return std::nullopt;
  auto row = store_.read_row(at);
  if (!row.ok()) {
    lost_ = true;
    return std::nullopt;
  }
  return std::move(*row);
}

void IndexKeepingUndo::keep(TableUpkeep* table, const Row* leaving, const Row* returning,
                            RowLocation at) {
  if (!table || lost_) return;
  bool unkeyed = false;  // a value in an indexed column the tree cannot hold
  for (size_t i = 0; i < table->columns.size(); ++i) {
    const std::optional<std::size_t> col = table->columns[i];
    if (!col) continue;
    // index_key gives none for a value it cannot key; a missing image gives none too.
    const std::optional<int64_t> gone = leaving ? index_key(*leaving, *col) : std::nullopt;
    const std::optional<int64_t> back = returning ? index_key(*returning, *col) : std::nullopt;
    if (returning && !back) unkeyed = true;
    std::vector<UndoneIndexEntry>& changes = table->changes[i];
    // An entry both images share stays (or is added when missing).
    if (gone && gone != back) {
      changes.push_back({*gone, at, false});
      ++noted_;
    }
    if (back) {
      changes.push_back({*back, at, true});
      ++noted_;
    }
  }
  // The store is told of a returning row with an unkeyable value.
  if (unkeyed) store_.note_undone_row(table->schema, *returning);
  // Past the threshold the run is applied now and noted_ starts again at zero.
  if (noted_ >= max_noted_) finish_indexes();
}

void IndexKeepingUndo::keep_returning(TableUpkeep* table, const std::optional<Row>& leaving,
                                      const wal::Bytes& image, RowLocation at) {
  if (!table || lost_) return;
  // A bad image marks the undo lost; the page change itself has already been made.
  auto back = catalog::deserialize_row(image);
  if (!back.ok()) {
    lost_ = true;
    return;
  }
  keep(table, leaving ? &*leaving : nullptr, &*back, at);
}

Result<void> IndexKeepingUndo::recover_insert(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                                              const wal::Bytes& row) {
  // The upkeep is resolved before the pool call; on a pool failure MARLIX_TRY returns before
  // anything is noted.
  TableUpkeep* table = upkeep_of(page_id);
  MARLIX_TRY(pool_.recover_insert(lsn, page_id, slot, row));
  keep_returning(table, std::nullopt, row, RowLocation{page_id, slot});
  return {};
}

Result<void> IndexKeepingUndo::recover_insert_each(wal::PageId page_id,
                                                   std::span<const PutBack> rows) {
  TableUpkeep* table = upkeep_of(page_id);
  puts_.clear();
  // puts_ is cleared and refilled each call, keeping its capacity.
  for (const PutBack& r : rows) puts_.push_back({r.lsn, r.slot, *r.row});
  std::size_t done = 0;
  // `done` receives how many rows went back before any failure.
  auto put = store_.pool()->recover_insert_each(page_id, puts_, done);
  // The rows back so far are noted whatever stopped the others.
  for (std::size_t i = 0; i < done; ++i)
    keep_returning(table, std::nullopt, *rows[i].row, RowLocation{page_id, rows[i].slot});
  if (!put.ok()) return err(put.error().to_error());
  return {};
}

Result<void> IndexKeepingUndo::recover_update(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                                              const wal::Bytes& image) {
  TableUpkeep* table = upkeep_of(page_id);
  const RowLocation at{page_id, slot};
  // Read before recover_update replaces the slot's image.
  const std::optional<Row> leaving = row_now(table, at);
  MARLIX_TRY(pool_.recover_update(lsn, page_id, slot, image));
  keep_returning(table, leaving, image, at);
  return {};
}

Result<void> IndexKeepingUndo::recover_delete(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot) {
  TableUpkeep* table = upkeep_of(page_id);
  const RowLocation at{page_id, slot};
  const std::optional<Row> leaving = row_now(table, at);
  MARLIX_TRY(pool_.recover_delete(lsn, page_id, slot));
  // A slot with no readable row notes no removal.
  if (leaving) keep(table, &*leaving, nullptr, at);
  return {};
}

void IndexKeepingUndo::finish_indexes() {
  noted_ = 0;
  for (auto& [key, table] : tables_) {
    if (!table) continue;
    for (size_t i = 0; i < table->changes.size(); ++i) {
      // Each list is moved out and the member cleared, leaving it empty for the next run.
      std::vector<UndoneIndexEntry> changes = std::move(table->changes[i]);
      table->changes[i].clear();
      // Once lost, lists are still emptied but nothing is applied.
      if (lost_ || changes.empty()) continue;
      keep_last_per_entry(changes);
      if (!store_.apply_undone_entries(table->schema, table->schema.indexes[i].name, changes).ok())
        lost_ = true;
    }
  }
}

}  // namespace marlix::executor
