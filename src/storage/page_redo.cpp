#include "storage/page_redo.h"

#include <algorithm>

namespace marlix::storage {

bool redo_insert(Page& page, SlotId slot, std::span<const std::uint8_t> row, LiveRows* live) {
  if (slot < page.slot_count()) {
    if (auto held = page.row(slot))
      return held->size() == row.size() && std::equal(row.begin(), row.end(), held->begin());
    // A deleted slot keeps its place and bytes, so its row goes back there
    // even when the page has filled up since.
    return page.reinsert_at(slot, row, live);
  }
  // Only the next new slot can be the logged one; anything else would place
  // the row where no log record says it is.
  if (slot != page.slot_count()) return false;
  if (live) live->reset();
  return page.insert(row) == std::optional<SlotId>(slot);
}

bool redo_update(Page& page, SlotId slot, std::span<const std::uint8_t> image) {
  return page.update_in_place(slot, image);
}

bool redo_delete(Page& page, SlotId slot) {
  page.remove(slot);
  return true;
}

bool redo_link(Page& page, PageId next_page_id) {
  page.set_next_page(next_page_id);
  return true;
}

}  // namespace marlix::storage
