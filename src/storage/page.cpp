/*
 * Reads and changes one slotted heap page in place, bounding every offset read from its bytes.
 * PageView checks the header (header_sound) and then each entry (live_extent) before any row byte
 * is touched, and get, rows and check build on those two checks. Page writes entries upward from
 * free_start and rows downward from free_end and never reuses row bytes, so reinsert_at can put a
 * deleted row back in its own slot. LiveRows keeps the sorted extents of live rows so that a run
 * of reinsert_at calls on one page searches instead of walking every entry.
 */
#include "storage/page.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace marlix::storage {

namespace {

// With the 24-byte header, slot 3's entry begins at byte 24 + 4 * 3 = 36; no bound is checked, so
// the slot must already be known to be below slot_count.
constexpr std::size_t entry_pos(SlotId slot) { return kHeaderSize + kSlotEntrySize * slot; }

}  // namespace

// ---- PageView ----

bool PageView::header_sound() const {
  const std::size_t count = slot_count();
  if (count > kMaxSlots) return false;
  // The directory must end exactly where free space begins: 10 slots give free_start 24 + 40 = 64.
  if (free_start() != kHeaderSize + kSlotEntrySize * count) return false;
  return free_start() <= free_end() && free_end() <= kPageSize;
}

std::optional<PageView::Extent> PageView::live_extent(SlotId slot) const {
  if (!header_sound() || slot >= slot_count()) return std::nullopt;
  const Extent e = entry(slot);
  if (e.length == 0) return std::nullopt;
  // A live row must lie in the row area, at or above free_end, and must end inside the page; the
  // sum is widened so that offset + length cannot wrap in 16 bits.
  if (e.offset < free_end() || std::size_t{e.offset} + e.length > kPageSize) return std::nullopt;
  return e;
}

std::size_t PageView::free_space() const {
  if (!header_sound()) return 0;
  // The sound header makes free_start <= free_end, so this subtraction cannot wrap.
  return std::size_t{free_end()} - free_start();
}

std::optional<std::vector<std::uint8_t>> PageView::get(SlotId slot) const {
  const auto e = live_extent(slot);
  if (!e) return std::nullopt;
  return std::vector<std::uint8_t>(data_ + e->offset, data_ + e->offset + e->length);
}

Status PageView::check() const {
  // The message is built only for a damaged page: a scan checks every page.
  auto where = [&] { return "page " + std::to_string(page_id()) + " is damaged: "; };
  // This is tested before header_sound, which would also fail here, so that a too-large count gets
  // its own message.
  if (slot_count() > kMaxSlots)
    return err(where() + "slot count " + std::to_string(slot_count()) + " exceeds " +
               std::to_string(kMaxSlots));
  if (!header_sound())
    return err(where() + "free space bounds " + std::to_string(free_start()) + ".." +
               std::to_string(free_end()) + " do not match its " + std::to_string(slot_count()) +
               " slots");
  // The header is sound: each entry only needs its own bounds (live_extent's).
  const std::size_t row_area = free_end();
  for (SlotId s = 0; s < slot_count(); ++s) {
    const Extent e = entry(s);
    // This applies the same bounds as live_extent, but it names the first bad slot instead of
    // skipping it.
    if (e.length != 0 && (e.offset < row_area || std::size_t{e.offset} + e.length > kPageSize))
      return err(where() + "slot " + std::to_string(s) + " points outside the row area");
  }
  return {};
}

Result<PageRows> PageView::rows() const {
  MARLIX_TRY(check());
  PageRows out{next_page_id(), {}};
  for (SlotId s = 0; s < slot_count(); ++s) {
    // get skips deleted slots, so rows holds only live ones, in slot order.
    if (auto row = get(s)) out.rows.push_back({s, std::move(*row)});
  }
  return out;
}

// ---- Page ----

void Page::init(PageId page_id) {
  store_u32(data_ + kOffPageId, page_id);
  store_u64(data_ + kOffPageLsn, 0);
  data_[kOffNodeKind] = 0;
  data_[kOffIsRoot] = 0;
  store_u16(data_ + kOffSlotCount, 0);
  // An empty page has no slots, and its free space runs from the end of the header to the end of
  // the page.
  store_u16(data_ + kOffFreeStart, static_cast<std::uint16_t>(kHeaderSize));
  store_u16(data_ + kOffFreeEnd, static_cast<std::uint16_t>(kPageSize));
  store_u32(data_ + kOffNextPage, kNoPage);
}

void Page::set_entry(SlotId slot, std::uint16_t offset, std::uint16_t length) {
  std::uint8_t* e = data_ + entry_pos(slot);
  store_u16(e, offset);
  store_u16(e + 2, length);
}

std::uint16_t Page::place_row(std::span<const std::uint8_t> row) {
  // Rows grow down: a 100-byte row with free_end 8192 lands at 8092, which becomes the new
  // free_end.
  const auto offset = static_cast<std::uint16_t>(free_end() - row.size());
  std::memcpy(data_ + offset, row.data(), row.size());
  store_u16(data_ + kOffFreeEnd, offset);
  return offset;
}

std::optional<SlotId> Page::insert(std::span<const std::uint8_t> row) {
  // The room needed is the row plus its new 4-byte entry; a damaged header gives free_space 0, so
  // the insert is refused.
  if (row.empty() || free_space() < row.size() + kSlotEntrySize) return std::nullopt;
  // A sound header with room for one more entry keeps slot_count below 2042.
  const auto slot = static_cast<SlotId>(slot_count());
  store_u16(data_ + kOffSlotCount, static_cast<std::uint16_t>(slot + 1));
  store_u16(data_ + kOffFreeStart, static_cast<std::uint16_t>(free_start() + kSlotEntrySize));
  set_entry(slot, place_row(row), static_cast<std::uint16_t>(row.size()));
  return slot;
}

bool Page::remove(SlotId slot) {
  const auto e = live_extent(slot);
  if (!e) return false;
  // Only the length is cleared, so reinsert_at can still find the old offset and bytes.
  set_entry(slot, e->offset, 0);
  return true;
}

bool Page::update_in_place(SlotId slot, std::span<const std::uint8_t> row) {
  const auto e = live_extent(slot);
  // The length must match exactly, because a row is never moved or resized in place.
  if (!e || e->length != row.size()) return false;
  std::memcpy(data_ + e->offset, row.data(), row.size());
  return true;
}

// ---- LiveRows ----

void LiveRows::build(const Page& page) {
  extents_.clear();
  // The cache stays unusable unless every check below passes; any out-of-bounds or overlapping
  // live row leaves reinsert_at walking the entries.
  state_ = State::kUnusable;
  if (!page.header_sound()) return;
  const std::uint32_t row_area = page.free_end();
  for (SlotId s = 0; s < page.slot_count(); ++s) {
    const auto e = page.entry(s);
    if (e.length == 0) continue;
    const std::uint32_t end = std::uint32_t{e.offset} + e.length;
    if (e.offset < row_area || end > kPageSize) return;
    extents_.emplace_back(e.offset, end);
  }
  std::sort(extents_.begin(), extents_.end());
  // Once sorted by offset, rows are apart exactly when each one ends at or before the next begins.
  for (std::size_t i = 1; i < extents_.size(); ++i)
    if (extents_[i - 1].second > extents_[i].first) return;
  state_ = State::kUsable;
}

bool LiveRows::overlaps(std::uint32_t lo, std::uint32_t hi) const {
  // Rows apart from one another: only the last one starting below `hi` can
  // reach past `lo` (those before it end where it starts, or earlier).
  auto it = std::lower_bound(extents_.begin(), extents_.end(),
                             std::pair<std::uint32_t, std::uint32_t>{hi, 0});
  // For extents [100,150) and [200,260), the query [240,300) finds [200,260) as the last one
  // starting below 300, and 260 > 240 means they overlap.
  return it != extents_.begin() && std::prev(it)->second > lo;
}

void LiveRows::add(std::uint32_t lo, std::uint32_t hi) {
  // The extent goes to its sorted place, so later lower_bound searches stay valid.
  extents_.insert(std::lower_bound(extents_.begin(), extents_.end(),
                                   std::pair<std::uint32_t, std::uint32_t>{lo, hi}),
                  {lo, hi});
}

bool Page::reinsert_at(SlotId slot, std::span<const std::uint8_t> row, LiveRows* live) {
  // A live slot, or a slot past the directory, cannot be undone.
  if (row.empty() || !header_sound() || slot >= slot_count()) return false;
  const Extent old = entry(slot);
  if (old.length != 0) return false;

  // In place: the deleted row's bytes are still where the entry points, and
  // no live row shares them.
  const std::size_t begin = old.offset;
  const std::size_t end = begin + row.size();
  // The old bytes are compared over the new row's length, so they must still lie in the row area
  // and match byte for byte.
  bool in_place = begin >= free_end() && end <= kPageSize &&
                  std::memcmp(data_ + begin, row.data(), row.size()) == 0;
  // The cache is built at first use; if it is unusable, the walk below gives the answer instead.
  if (live && live->state_ == LiveRows::State::kUnbuilt) live->build(*this);
  const bool searched = live && live->state_ == LiveRows::State::kUsable;
  if (in_place && searched) {
    in_place = !live->overlaps(old.offset, static_cast<std::uint32_t>(end));
  } else if (in_place) {
    // One pass over the entries without a branch per entry, which the
    // compiler turns into vector compares: an undo puts back many rows of
    // one page, each after this check. A live row is as live_extent says
    // (the header was checked above).
    const std::uint8_t* dir = data_ + kHeaderSize;
    const std::uint32_t row_area = free_end(), lo = old.offset;
    const auto hi = static_cast<std::uint32_t>(end);
    const std::size_t count = slot_count();
    std::uint32_t shared = 0;
    for (std::size_t s = 0; s < count; ++s) {
      const std::uint32_t offset = load_u16(dir + kSlotEntrySize * s);
      const std::uint32_t length = load_u16(dir + kSlotEntrySize * s + 2);
      const std::uint32_t other_end = offset + length;
      // Each term is 0 or 1, so shared becomes nonzero only if a live, in-bounds entry overlaps
      // [lo, hi); the slot itself is skipped because its length is 0.
      shared |= static_cast<std::uint32_t>(length != 0) & (offset >= row_area) &
                (other_end <= kPageSize) & (offset < hi) & (lo < other_end);
    }
    in_place = shared == 0;
  }
  if (in_place) {
    // The offset is kept and only the length is set, so the slot is live again over its old bytes.
    set_entry(slot, old.offset, static_cast<std::uint16_t>(row.size()));
    if (searched) live->add(old.offset, static_cast<std::uint32_t>(end));
    return true;
  }
  // This falls back to copying the row below the lowest row, which needs no new entry and
  // therefore no extra 4 bytes.
  if (free_space() < row.size()) return false;
  const std::uint16_t placed = place_row(row);
  set_entry(slot, placed, static_cast<std::uint16_t>(row.size()));
  // The new extent is recorded so that the cache keeps matching the page for the next reinsert_at.
  if (searched) live->add(placed, placed + static_cast<std::uint32_t>(row.size()));
  return true;
}

// raise_page_lsn leaves a larger stored LSN in place, so page_lsn only moves forward.
void Page::set_lsn(Lsn lsn) { raise_page_lsn(PageBytes(data_, kPageSize), lsn); }

void Page::set_next_page(PageId next) { store_u32(data_ + kOffNextPage, next); }

}  // namespace marlix::storage
