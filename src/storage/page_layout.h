// The fixed geometry of a page of the page file and the 24-byte header that
// heap pages and B-tree nodes share. Every integer is little-endian; the
// helpers here read and write them without regard to the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace marlix::storage {

using PageId = std::uint32_t;
using SlotId = std::uint16_t;
using Lsn = std::uint64_t;

inline constexpr std::size_t kPageSize = 8192;
inline constexpr PageId kNoPage = 0xFFFFFFFF;

using PageBytes = std::span<std::uint8_t, kPageSize>;
using ConstPageBytes = std::span<const std::uint8_t, kPageSize>;

// Header offsets, the same for every page kind.
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kOffPageId = 0;
inline constexpr std::size_t kOffPageLsn = 4;
inline constexpr std::size_t kOffNodeKind = 12;
inline constexpr std::size_t kOffIsRoot = 13;
inline constexpr std::size_t kOffSlotCount = 14;
inline constexpr std::size_t kOffFreeStart = 16;  // heap page
inline constexpr std::size_t kOffParent = 16;     // B-tree node (u32 over 16..19)
inline constexpr std::size_t kOffFreeEnd = 18;    // heap page
inline constexpr std::size_t kOffNextPage = 20;

inline std::uint16_t load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(load_u32(p)) |
         (static_cast<std::uint64_t>(load_u32(p + 4)) << 32);
}
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void store_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The page LSN of any page kind; the buffer pool needs it for the
// write-ahead rule without knowing what the page holds.
inline Lsn page_lsn_of(ConstPageBytes bytes) { return load_u64(bytes.data() + kOffPageLsn); }

// Raises the page LSN to `lsn`; a page's LSN never moves backwards.
inline void raise_page_lsn(PageBytes bytes, Lsn lsn) {
  if (lsn > page_lsn_of(bytes)) store_u64(bytes.data() + kOffPageLsn, lsn);
}

}  // namespace marlix::storage
