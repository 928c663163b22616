// How recovery applies one log record's page change: the same mapping of
// record kinds to page operations for the buffer pool (redo and the undo of
// losers) and for the in-memory rebuild check (recovery/page_check.h). Internal to
// recovery.
//
// `Target` offers recover_insert, recover_update, recover_delete and
// recover_link with the buffer pool's arguments, each returning
// Result<void, storage::PoolError>.
#pragma once

#include <optional>
#include <variant>

#include "common/result.h"
#include "storage/pool_error.h"
#include "wal/log_record.h"

namespace marlix::recovery {

// The page a record changes, when it changes one. A PageImage record only
// describes a page.
inline std::optional<wal::PageId> changed_page(const wal::LogRecord& r) {
  if (const auto* x = std::get_if<wal::LogRecord::Insert>(&r.body)) return x->page_id;
  if (const auto* x = std::get_if<wal::LogRecord::Update>(&r.body)) return x->page_id;
  if (const auto* x = std::get_if<wal::LogRecord::Delete>(&r.body)) return x->page_id;
  if (const auto* x = std::get_if<wal::LogRecord::Clr>(&r.body)) return x->page_id;
  if (const auto* x = std::get_if<wal::LogRecord::PageLink>(&r.body))
    if (x->page_id != wal::kNoPageLink) return x->page_id;
  return std::nullopt;
}

// Applies one record's page change under its own LSN; a record that changes
// no page does nothing.
template <class Target>
Result<void, storage::PoolError> redo_record(Target& target, const wal::LogRecord& r) {
  if (const auto* x = std::get_if<wal::LogRecord::Insert>(&r.body))
    return target.recover_insert(r.lsn, x->page_id, x->slot, x->row);
  if (const auto* x = std::get_if<wal::LogRecord::Update>(&r.body))
    return target.recover_update(r.lsn, x->page_id, x->slot, x->after);
  if (const auto* x = std::get_if<wal::LogRecord::Delete>(&r.body))
    return target.recover_delete(r.lsn, x->page_id, x->slot);
  if (const auto* x = std::get_if<wal::LogRecord::Clr>(&r.body)) {
    switch (x->action.kind) {
      case wal::ClrAction::Kind::Reinsert:
        return target.recover_insert(r.lsn, x->page_id, x->slot, x->action.data);
      case wal::ClrAction::Kind::Restore:
        return target.recover_update(r.lsn, x->page_id, x->slot, x->action.data);
      case wal::ClrAction::Kind::DeleteSlot:
        return target.recover_delete(r.lsn, x->page_id, x->slot);
    }
  }
  if (const auto* x = std::get_if<wal::LogRecord::PageLink>(&r.body)) {
    if (x->page_id != wal::kNoPageLink)
      return target.recover_link(r.lsn, x->page_id, x->next_page_id);
  }
  return {};
}

}  // namespace marlix::recovery
