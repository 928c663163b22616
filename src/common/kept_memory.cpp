/*
 * Keeps a session's retained bytes counted in the process limit and, when given, in a login's
 * share. It moves them between shares and grows or shrinks them after each request. Destruction
 * returns both counts.
 */
#include "common/kept_memory.h"

#include "common/memory_limit.h"
#include "common/memory_share.h"

namespace marlix {

KeptMemory::~KeptMemory() {
  if (bytes_ == 0) return;
  give_back_memory(bytes_);
  if (share_ != nullptr) share_->give_back(bytes_);
}

void KeptMemory::move_to(MemoryShare* share) {
  // Only the share side moves; the process limit's count stays as it was.
  if (share == share_) return;
  if (bytes_ > 0) {
    if (share_ != nullptr) share_->give_back(bytes_);
    if (share != nullptr) share->force(bytes_);
  }
  share_ = share;
}

void KeptMemory::hand_over(std::int64_t net, MemoryShare* share) {
  move_to(share);
  if (net > 0) {
    const auto more = static_cast<std::uint64_t>(net);
    force_take_memory(more);
    if (share_ != nullptr) share_->force(more);
    bytes_ += more;
  } else if (net < 0) {
    const std::uint64_t freed = static_cast<std::uint64_t>(-net);
    // A release beyond what is kept is clipped: net -500 with 300 kept gives back 300 and leaves
    // none.
    const std::uint64_t back = freed < bytes_ ? freed : bytes_;
    give_back_memory(back);
    if (share_ != nullptr) share_->give_back(back);
    bytes_ -= back;
  }
}

}  // namespace marlix
