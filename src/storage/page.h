// Slotted heap page: a view over one 8192-byte page that holds a table's rows.
//
// Layout: the shared 24-byte header (page_layout.h), a slot directory of
// 4-byte entries (u16 offset, u16 length) growing up from byte 24, and row
// bytes growing down from the end of the page.
//
// Guarantees:
// - Every offset and count read from the bytes is bounded before use; a page
//   whose header or slot entries point outside the page is never read or
//   written out of bounds: changes are refused, `get` answers none and `rows`
//   and `check` report the damage.
// - A deleted slot keeps the offset of its row (only its length becomes 0) and
//   is never handed to another row, and row bytes are never moved or reused.
//   So a deletion can always be undone in exactly its slot (`reinsert_at`),
//   whatever was inserted into the page after it.
// - `page_lsn` only moves forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/result.h"
#include "storage/page_layout.h"

namespace marlix::storage {

inline constexpr std::size_t kSlotEntrySize = 4;
inline constexpr std::size_t kMaxSlots = (kPageSize - kHeaderSize) / kSlotEntrySize;  // 2042
inline constexpr std::size_t kMaxRowSize = kPageSize - kHeaderSize - kSlotEntrySize;  // 8164

struct PageRow {
  SlotId slot;
  std::vector<std::uint8_t> bytes;
};

struct PageRows {
  PageId next_page_id;
  std::vector<PageRow> rows;  // live slots in increasing slot order
};

// Read-only view of a heap page. Does not own the bytes, which must outlive it.
class PageView {
 public:
  explicit PageView(ConstPageBytes bytes) : data_(bytes.data()) {}

  PageId page_id() const { return load_u32(data_ + kOffPageId); }
  Lsn page_lsn() const { return load_u64(data_ + kOffPageLsn); }
  std::uint16_t slot_count() const { return load_u16(data_ + kOffSlotCount); }
  std::uint16_t free_start() const { return load_u16(data_ + kOffFreeStart); }
  std::uint16_t free_end() const { return load_u16(data_ + kOffFreeEnd); }
  PageId next_page_id() const { return load_u32(data_ + kOffNextPage); }

  // free_end - free_start, floored at 0; 0 on a page with a damaged header.
  std::size_t free_space() const;

  // Copy of the row in `slot`; none for a deleted, missing or damaged slot.
  std::optional<std::vector<std::uint8_t>> get(SlotId slot) const;
  // The bytes of the row in `slot`, in the page; none as for get().
  std::optional<std::span<const std::uint8_t>> row(SlotId slot) const {
    const auto e = live_extent(slot);
    if (!e) return std::nullopt;
    return std::span<const std::uint8_t>(data_ + e->offset, e->length);
  }

  // `next_page_id` and every live row, or the text describing the damage.
  Result<PageRows> rows() const;
  // The same walk without copies: `visit(slot, bytes)` for every live row in
  // slot order (the bytes are valid only during the call), after the same
  // checks as rows(). The first error, of the checks or of `visit`, ends it.
  // A template, so that a scan's visitor is called directly, row after row.
  template <class Visit>
  Result<PageId> for_each_row(Visit&& visit) const {
    MARLIX_TRY(check());
    // After check() every entry of nonzero length is a live row in bounds.
    const SlotId count = slot_count();
    for (SlotId s = 0; s < count; ++s) {
      const Extent e = entry(s);
      if (e.length == 0) continue;
      MARLIX_TRY(visit(s, std::span<const std::uint8_t>(data_ + e.offset, e.length)));
    }
    return next_page_id();
  }

  // Success when the header is consistent and every live row lies inside the
  // row area of the page.
  Status check() const;

 protected:
  struct Extent {
    std::uint16_t offset;
    std::uint16_t length;
  };
  // free_start matches slot_count and free_start <= free_end <= page size.
  bool header_sound() const;
  // The raw slot entry; `slot` must be below slot_count of a sound header.
  Extent entry(SlotId slot) const {
    const std::uint8_t* e = data_ + kHeaderSize + kSlotEntrySize * slot;
    return {load_u16(e), load_u16(e + 2)};
  }
  // The live row's extent when the header is sound and it lies in bounds.
  std::optional<Extent> live_extent(SlotId slot) const;

 private:
  const std::uint8_t* data_;
};

class Page;

// Where a heap page's live rows lie, for many rows put back on one page in a
// row (Page::reinsert_at): each finds whether its old bytes are shared by a
// live row with one search instead of a walk of every slot entry. Built
// from the page at its first use; it answers exactly as that walk would,
// and only for a page whose live rows lie in its row area apart from one
// another (every page the page operations make); for another page each
// call walks the entries as without it.
class LiveRows {
 public:
  // Built again from the page at its next use (after a change made
  // without it).
  void reset() { state_ = State::kUnbuilt; }

 private:
  friend class Page;
  enum class State : std::uint8_t { kUnbuilt, kUsable, kUnusable };
  void build(const Page& page);
  // Whether a live row shares a byte of [lo, hi).
  bool overlaps(std::uint32_t lo, std::uint32_t hi) const;
  // A row that became live at [lo, hi), apart from every other.
  void add(std::uint32_t lo, std::uint32_t hi);

  State state_ = State::kUnbuilt;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> extents_;  // [offset, end), by offset
};

// Read-write view of a heap page. Does not own the bytes.
class Page : public PageView {
 public:
  explicit Page(PageBytes bytes) : PageView(bytes), data_(bytes.data()) {}

  // Writes the header of an empty heap page into zeroed bytes.
  void init(PageId page_id);

  // Places the row in a new slot below the lowest row; none when the page has
  // less than row size + 4 bytes free, the row is empty (it would read as a
  // deleted slot) or the header is damaged.
  std::optional<SlotId> insert(std::span<const std::uint8_t> row);

  // Deletes a live slot: its length becomes 0, its offset and bytes stay.
  bool remove(SlotId slot);

  // Overwrites a live row with bytes of exactly its length.
  bool update_in_place(SlotId slot, std::span<const std::uint8_t> row);

  // Undoes the deletion of `slot`: when the deleted slot's bytes are still the
  // row, the slot becomes live again in place; otherwise the row is copied
  // below the lowest row (no new slot entry is needed). False when the slot is
  // not a deleted slot below slot_count or the row fits nowhere. With `live`
  // (of this page, kept across calls), the same answer found faster.
  bool reinsert_at(SlotId slot, std::span<const std::uint8_t> row, LiveRows* live = nullptr);

  // Raises page_lsn to `lsn`; a smaller value leaves it as it is.
  void set_lsn(Lsn lsn);
  void set_next_page(PageId next);

 private:
  void set_entry(SlotId slot, std::uint16_t offset, std::uint16_t length);
  // Copies the row below free_end and returns its offset; the caller has
  // checked that it fits.
  std::uint16_t place_row(std::span<const std::uint8_t> row);

  friend class LiveRows;
  std::uint8_t* data_;
};

}  // namespace marlix::storage
