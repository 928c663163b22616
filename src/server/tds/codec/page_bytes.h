// PageBytes: a byte buffer whose memory comes straight from the system in
// whole pages and goes straight back when it is freed (see PageAllocator):
// a buffer that peers who never sign in make the server fill must not leave
// memory held after they close.
#pragma once

#include <cstdint>
#include <vector>

#include "common/page_allocator.h"

namespace marlix::tds {

using PageBytes = std::vector<uint8_t, marlix::PageAllocator<uint8_t>>;

}  // namespace marlix::tds
