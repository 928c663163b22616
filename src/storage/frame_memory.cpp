// FrameMemory: a pool partition's frames in one span of address space.
#include "storage/frame_memory.h"

#include <sys/mman.h>

namespace marlix::storage {

FrameMemory::FrameMemory(std::size_t count) {
  if (count == 0) return;
  // Set aside, not committed: the kernel gives each page of it memory at
  // its first write, and a pool of unused frames costs nothing.
  void* p = ::mmap(nullptr, count * kPageSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  // A huge page would commit hundreds of frames at their first use.
  (void)::madvise(p, count * kPageSize, MADV_NOHUGEPAGE);
  base_ = static_cast<PageData*>(p);
  count_ = count;
}

FrameMemory::~FrameMemory() {
  if (base_ != nullptr) ::munmap(base_, count_ * kPageSize);
}

}  // namespace marlix::storage
