// IndexKeepingUndo: page undo through the pool, then the row's index entries.
#include "executor/index_undo.h"

#include <utility>

#include "catalog/names.h"
#include "catalog/row_codec.h"

namespace marlix::executor {

using catalog::Row;
using catalog::TableSchema;

IndexKeepingUndo::IndexKeepingUndo(RowStore store, const std::vector<std::string>& rebuilt)
    : store_(std::move(store)), pool_(*store_.pool()) {
  for (const std::string& name : rebuilt) rebuilt_.insert(catalog::table_key(name));
}

std::optional<TableSchema> IndexKeepingUndo::indexed_table(wal::PageId page) {
  if (lost_) return std::nullopt;  // every index is rebuilt anyway
  std::optional<std::string> key = store_.txn_manager()->heap_pages().table_of(page);
  if (!key) {
    lost_ = true;
    return std::nullopt;
  }
  if (rebuilt_.count(*key)) return std::nullopt;
  std::optional<TableSchema> table = store_.catalog()->get_table(*key);
  if (!table) {
    lost_ = true;
    return std::nullopt;
  }
  if (table->indexes.empty()) return std::nullopt;
  return table;
}

std::optional<Row> IndexKeepingUndo::row_now(const std::optional<TableSchema>& table,
                                             RowLocation at) {
  if (!table) return std::nullopt;
  auto row = store_.read_row(at);
  if (!row.ok()) {
    lost_ = true;
    return std::nullopt;
  }
  return std::move(*row);
}

void IndexKeepingUndo::keep(const std::optional<TableSchema>& table, const Row* leaving,
                            const Row* returning, RowLocation at) {
  if (!table || lost_) return;
  if (!store_.undo_index_entries(*table, leaving, returning, at).ok()) lost_ = true;
}

void IndexKeepingUndo::keep_returning(const std::optional<TableSchema>& table,
                                      const std::optional<Row>& leaving, const wal::Bytes& image,
                                      RowLocation at) {
  if (!table || lost_) return;
  auto back = catalog::deserialize_row(image);
  if (!back.ok()) {
    lost_ = true;
    return;
  }
  keep(table, leaving ? &*leaving : nullptr, &*back, at);
}

Result<void> IndexKeepingUndo::recover_insert(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                                              const wal::Bytes& row) {
  const std::optional<TableSchema> table = indexed_table(page_id);
  MARLIX_TRY(pool_.recover_insert(lsn, page_id, slot, row));
  keep_returning(table, std::nullopt, row, RowLocation{page_id, slot});
  return {};
}

Result<void> IndexKeepingUndo::recover_update(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                                              const wal::Bytes& image) {
  const std::optional<TableSchema> table = indexed_table(page_id);
  const RowLocation at{page_id, slot};
  const std::optional<Row> leaving = row_now(table, at);
  MARLIX_TRY(pool_.recover_update(lsn, page_id, slot, image));
  keep_returning(table, leaving, image, at);
  return {};
}

Result<void> IndexKeepingUndo::recover_delete(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot) {
  const std::optional<TableSchema> table = indexed_table(page_id);
  const RowLocation at{page_id, slot};
  const std::optional<Row> leaving = row_now(table, at);
  MARLIX_TRY(pool_.recover_delete(lsn, page_id, slot));
  if (leaving) keep(table, &*leaving, nullptr, at);
  return {};
}

}  // namespace marlix::executor
