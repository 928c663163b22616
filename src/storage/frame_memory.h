// FrameMemory: the page memory of a run of pool frames, one span of address
// space set aside whole when the pool opens and filled by the kernel only
// where a frame is first written, so a frame costs memory once it is used
// and not before. Taking a frame's memory costs no allocation: threads
// filling frames side by side (an opening reading pages into several
// partitions at once) never wait on the allocator or on the address
// space's lock, as they would taking 8 KiB blocks one by one. Given back
// whole when destroyed. Not thread-safe; the partition's mutex guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "storage/page_layout.h"

namespace marlix::storage {

class FrameMemory {
 public:
  using PageData = std::array<std::uint8_t, kPageSize>;

  // Room for `count` pages; none when the address space cannot be set aside
  // (then `page` gives null and the caller allocates each frame itself).
  explicit FrameMemory(std::size_t count);
  ~FrameMemory();
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;

  // Page i's memory, below `count`; its bytes are unspecified until written.
  PageData* page(std::size_t i) const { return base_ == nullptr ? nullptr : base_ + i; }

 private:
  PageData* base_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace marlix::storage
