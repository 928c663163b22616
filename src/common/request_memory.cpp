#include "common/request_memory.h"

#include "common/memory_limit.h"

namespace marlix {
namespace {

thread_local RequestMemory* t_current = nullptr;

}  // namespace

RequestMemory::RequestMemory(MemoryShare* share, KeptMemory* kept)
    : account_(share), outer_(t_current), share_(share), kept_(kept) {
  t_current = this;
}

RequestMemory::~RequestMemory() {
  t_current = outer_;
  if (kept_ == nullptr) return;
  // Kept bytes count within the share and the limit, not in the
  // overdraft; those they cannot take move there all the same (at most a
  // chunk).
  (void)account_.hold_within_limit();
  kept_->hand_over(account_.net(), share_);
}

std::string RequestMemory::refusal_message() const {
  if (auto refusal = account_.refusal()) return *refusal;
  return memory_limit_message();
}

MemoryCharge* current_request_memory() {
  return t_current != nullptr ? &t_current->charge() : nullptr;
}

}  // namespace marlix
