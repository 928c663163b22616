// advise_huge_pages: asks for huge pages under a large list about to be
// filled. A big batch fills tens of megabytes of fresh memory, and on a
// virtual machine one fault per 4 KiB page costs more than the work that
// fills it. Only whole 2 MiB spans inside the list's capacity are advised;
// the kernel may refuse, which changes nothing but the speed.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace marlix {

template <class T>
void advise_huge_pages(const std::vector<T>& list) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(list.data());
  const std::uintptr_t end = begin + list.capacity() * sizeof(T);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = end & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace marlix
