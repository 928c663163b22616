// IndexKeepingUndo: the undo target of a rollback that keeps the indexes in
// step with the rows it puts back, so that a rollback costs what the
// transaction changed, not what the database holds.
//
// Guarantees:
// - Each undone change reaches its page exactly as through the pool alone
//   (PoolUndoTarget); then the row's index entries follow it: the entries
//   of the image leaving the slot are removed where present, those of the
//   image coming back added where absent. This holds however far the undone
//   statement's own index upkeep got before it failed or stopped.
// - A page's table is the one whose chain the page joined (the transaction
//   manager's HeapPages). Tables in `rebuilt` (those the transaction
//   redefined; the caller rebuilds their indexes once their schemas are
//   back) and tables without indexes are left alone.
// - A page whose table is not known, a table the catalog no longer has, or
//   an index step that fails, marks the undo lost(): the caller then
//   rebuilds every index. The page undo itself goes on regardless.
// Used by one rollback at a time, under the database's statement lock.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/schema.h"
#include "executor/row_store.h"
#include "storage/buffer_pool.h"
#include "txn/undo_target.h"

namespace marlix::executor {

class IndexKeepingUndo final : public txn::UndoTarget {
 public:
  // `rebuilt`: table names as stored, in any case.
  IndexKeepingUndo(RowStore store, const std::vector<std::string>& rebuilt);

  Result<void> recover_insert(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                              const wal::Bytes& row) override;
  Result<void> recover_update(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                              const wal::Bytes& image) override;
  Result<void> recover_delete(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot) override;

  // Whether some index may disagree with the rows now.
  bool lost() const { return lost_; }

 private:
  // The schema of the table `page` belongs to when its indexes need upkeep.
  std::optional<catalog::TableSchema> indexed_table(wal::PageId page);
  // The row now at (page, slot), for the upkeep of `table`; none when the
  // slot holds none or the row cannot be read (then the undo is lost).
  std::optional<catalog::Row> row_now(const std::optional<catalog::TableSchema>& table,
                                      RowLocation at);
  // The index upkeep of one undone change.
  void keep(const std::optional<catalog::TableSchema>& table, const catalog::Row* leaving,
            const catalog::Row* returning, RowLocation at);
  // The same for a change that puts the row `image` back at `at`.
  void keep_returning(const std::optional<catalog::TableSchema>& table,
                      const std::optional<catalog::Row>& leaving, const wal::Bytes& image,
                      RowLocation at);

  RowStore store_;
  txn::PoolUndoTarget<storage::BufferPool> pool_;
  std::unordered_set<std::string> rebuilt_;  // table keys
  bool lost_ = false;
};

}  // namespace marlix::executor
