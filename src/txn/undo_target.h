// UndoTarget: where a rollback applies its undo. The transaction manager does
// not depend on the storage engine; the buffer pool's idempotent recover_*
// operations are reached through this interface (see PoolUndoTarget).
//
// Each call applies one change under a compensation record's LSN, only when
// the page's LSN is below it, and must put a row back in exactly the given
// slot. Errors are the underlying error's display text.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "common/result.h"
#include "wal/log_record.h"

namespace marlix::txn {

class UndoTarget {
 public:
  // A row put back at `slot` under `lsn`.
  struct PutBack {
    wal::Lsn lsn;
    wal::SlotId slot;
    const wal::Bytes* row;
  };

  virtual ~UndoTarget() = default;
  // Puts `row` back at (page_id, slot): the undo of a delete.
  virtual Result<void> recover_insert(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                                      const wal::Bytes& row) = 0;
  // recover_insert of each of `rows`, in order, all on `page_id`; the first
  // failure ends it, those before it applied. A target may put them back
  // under one hold of the page.
  virtual Result<void> recover_insert_each(wal::PageId page_id, std::span<const PutBack> rows) {
    for (const PutBack& r : rows) MARLIX_TRY(recover_insert(r.lsn, page_id, r.slot, *r.row));
    return {};
  }
  // Writes `image` over the row at (page_id, slot): the undo of an update.
  virtual Result<void> recover_update(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                                      const wal::Bytes& image) = 0;
  // Removes the row at (page_id, slot): the undo of an insert.
  virtual Result<void> recover_delete(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot) = 0;
};

// Adapts any pool whose recover_insert/recover_update/recover_delete take the
// same arguments and return a Result whose error has to_string(), and
// to_error() where it knows the failed call's errno (the buffer pool). Holds
// a reference: the pool must outlive the adapter.
template <class Pool>
class PoolUndoTarget final : public UndoTarget {
 public:
  explicit PoolUndoTarget(Pool& pool) : pool_(pool) {}

  Result<void> recover_insert(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                              const wal::Bytes& row) override {
    return text_of(pool_.recover_insert(lsn, page_id, slot, row));
  }
  Result<void> recover_update(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                              const wal::Bytes& image) override {
    return text_of(pool_.recover_update(lsn, page_id, slot, image));
  }
  Result<void> recover_delete(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot) override {
    return text_of(pool_.recover_delete(lsn, page_id, slot));
  }

 private:
  template <class R>
  static Result<void> text_of(const R& r) {
    if (r.ok()) return {};
    if constexpr (requires { r.error().to_error(); })
      return err(r.error().to_error());
    else
      return err(r.error().to_string());
  }

  Pool& pool_;
};

}  // namespace marlix::txn
