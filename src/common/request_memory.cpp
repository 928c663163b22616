#include "common/request_memory.h"

#include "common/memory_limit.h"

namespace marlix {
namespace {

thread_local RequestMemory* t_current = nullptr;

}  // namespace

RequestMemory::RequestMemory(MemoryShare* share) : account_(share), outer_(t_current) {
  t_current = this;
}

RequestMemory::~RequestMemory() { t_current = outer_; }

std::string RequestMemory::refusal_message() const {
  if (auto refusal = account_.refusal()) return *refusal;
  return memory_limit_message();
}

MemoryCharge* current_request_memory() {
  return t_current != nullptr ? &t_current->charge() : nullptr;
}

}  // namespace marlix
