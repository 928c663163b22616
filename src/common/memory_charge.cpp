#include "common/memory_charge.h"

#include <algorithm>
#include <utility>

#include "common/allocation_account.h"
#include "common/memory_limit.h"

namespace marlix {

void MemoryCharge::absorb(MemoryCharge&& other) {
  if (this == &other) return;
  used_ += std::exchange(other.used_, 0);
  reserved_ += std::exchange(other.reserved_, 0);
  other.counted_to_ = 0;
}

void MemoryCharge::remove(std::uint64_t bytes) {
  used_ -= std::min(bytes, used_);
  if (reserved_ > used_ + kChunk) {
    const std::uint64_t spare = reserved_ - used_ - kChunk;
    give_back_memory(spare);
    reserved_ -= spare;
  }
}

void MemoryCharge::give_back_reserved() {
  give_back_memory(reserved_);
  reserved_ = 0;
}

Status MemoryCharge::reserve(std::uint64_t added) {
  // Inside a request every allocation is counted where it is made: the
  // charge takes nothing more, asks whether the count was refused, and
  // makes room ahead for a large add.
  if (current_allocation_account() != nullptr && allocations_are_counted()) {
    if (auto refusal = current_request_refusal())
      return err(Error::memory_limit(std::move(*refusal)));
    if (added >= kRoomFirstFrom) return make_room_for(added);
    counted_to_ = used_ + kCountedAhead;
    return {};
  }
  const std::uint64_t needed = used_ - reserved_;
  // A whole chunk when there is room for it, else just what is needed, so
  // that the last bytes below the limit can still be used.
  const std::uint64_t chunk = std::max(needed, kChunk);
  if (take_memory(chunk)) {
    reserved_ += chunk;
    return {};
  }
  if (chunk > needed && take_memory(needed)) {
    reserved_ += needed;
    return {};
  }
  note_memory_refusal();
  return err(Error::memory_limit(memory_limit_message()));
}

}  // namespace marlix
