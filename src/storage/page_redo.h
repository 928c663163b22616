// The page changes recovery and rollback apply for each kind of logged heap
// page change, shared by the buffer pool (on cached frames) and by the
// rebuild check of recovery (on pages in memory), so both read the log alike.
//
// Guarantees: each returns false, leaving the page as it was, when the page
// cannot take the change; none looks at or sets the page LSN (the caller
// applies a change only to a page whose LSN is below the record's).
#pragma once

#include <cstdint>
#include <span>

#include "storage/page.h"

namespace marlix::storage {

// Puts `row` at exactly `slot`: an identical live row is already there; a
// deleted slot is restored in place; only slot_count itself is a new slot.
// `live`, when given, is the page's, kept across calls on it.
bool redo_insert(Page& page, SlotId slot, std::span<const std::uint8_t> row,
                 LiveRows* live = nullptr);
// Overwrites the live row at `slot` with an image of the same length.
bool redo_update(Page& page, SlotId slot, std::span<const std::uint8_t> image);
// Deletes the slot when it is live; true in every case.
bool redo_delete(Page& page, SlotId slot);
// Sets next_page_id; true in every case.
bool redo_link(Page& page, PageId next_page_id);

}  // namespace marlix::storage
