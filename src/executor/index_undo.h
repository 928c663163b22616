// IndexKeepingUndo: the undo target of a rollback that keeps the indexes in
// step with the rows it puts back, so that a rollback costs what the
// transaction changed, not what the database holds.
//
// Guarantees:
// - Each undone change reaches its page exactly as through the pool alone
//   (PoolUndoTarget), and its row's index entries are noted: those of the
//   image leaving the slot to be removed where present, those of the image
//   coming back to be added where absent. This holds however far the undone
//   statement's own index upkeep got before it failed or stopped.
// - finish_indexes() applies what was noted, each index in key order, one
//   change per entry: the last one noted for it (a slot undone several times
//   takes out and puts back the same entries in turn). The indexes then
//   hold what the same changes applied one by one would have left. An undo
//   that notes more than `max_noted` changes applies them in runs as it
//   goes (each run before the next is noted), so its memory stays bounded.
// - A page's table is the one whose chain the page joined (the transaction
//   manager's HeapPages). Tables in `rebuilt` (those the transaction
//   redefined; the caller rebuilds their indexes once their schemas are
//   back) and tables without indexes are left alone.
// - A page whose table is not known, a table the catalog no longer has, or
//   an index step that fails, marks the undo lost(): the caller then
//   rebuilds every index. The page undo itself goes on regardless.
// Used by one rollback at a time, under the database's statement lock; the
// catalog's tables do not change until finish_indexes() has run.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/schema.h"
#include "executor/row_store.h"
#include "storage/buffer_pool.h"
#include "txn/undo_target.h"

namespace marlix::executor {

class IndexKeepingUndo final : public txn::UndoTarget {
 public:
  static constexpr std::size_t kMaxNoted = std::size_t{1} << 20;  // about 24 MiB

  // `rebuilt`: table names as stored, in any case.
  IndexKeepingUndo(RowStore store, const std::vector<std::string>& rebuilt,
                   std::size_t max_noted = kMaxNoted);

  Result<void> recover_insert(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                              const wal::Bytes& row) override;
  Result<void> recover_update(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                              const wal::Bytes& image) override;
  Result<void> recover_delete(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot) override;
  // The rows go back under one hold of the page; their index entries are
  // noted as recover_insert notes them.
  Result<void> recover_insert_each(wal::PageId page_id, std::span<const PutBack> rows) override;

  // Applies the index changes noted so far (nothing once lost); a failure
  // marks the undo lost. Call once the page undo has ended.
  void finish_indexes();

  // Whether some index may disagree with the rows now.
  bool lost() const { return lost_; }

 private:
  // A table whose indexes the undo keeps: its schema as the undo began, and
  // per index the entry changes noted, oldest first.
  struct TableUpkeep {
    catalog::TableSchema schema;
    std::vector<std::optional<std::size_t>> columns;     // per index; none: not a column
    std::vector<std::vector<UndoneIndexEntry>> changes;  // per index
  };

  // The upkeep of the table `page` belongs to when its indexes need it.
  TableUpkeep* upkeep_of(wal::PageId page);
  // The row now at (page, slot), for the upkeep of a table; none when the
  // slot holds none or the row cannot be read (then the undo is lost).
  std::optional<catalog::Row> row_now(const TableUpkeep* table, RowLocation at);
  // Notes the index upkeep of one undone change.
  void keep(TableUpkeep* table, const catalog::Row* leaving, const catalog::Row* returning,
            RowLocation at);
  // The same for a change that puts the row `image` back at `at`.
  void keep_returning(TableUpkeep* table, const std::optional<catalog::Row>& leaving,
                      const wal::Bytes& image, RowLocation at);

  RowStore store_;
  txn::PoolUndoTarget<storage::BufferPool> pool_;
  std::vector<storage::PutBack> puts_;  // recover_insert_each's, its room kept
  std::unordered_set<std::string> rebuilt_;  // table keys
  // By table key; null for a table left alone. Nodes never move.
  std::map<std::string, std::unique_ptr<TableUpkeep>> tables_;
  std::unordered_map<wal::PageId, TableUpkeep*> by_page_;  // pages met so far
  const std::size_t max_noted_;
  std::size_t noted_ = 0;  // entry changes noted and not yet applied
  bool lost_ = false;
};

}  // namespace marlix::executor
