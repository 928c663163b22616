#include "common/request_memory.h"

namespace marlix {
namespace {

thread_local RequestMemory* t_current = nullptr;

}  // namespace

RequestMemory::RequestMemory() : outer_(t_current) { t_current = this; }

RequestMemory::~RequestMemory() { t_current = outer_; }

MemoryCharge* current_request_memory() {
  return t_current != nullptr ? &t_current->charge() : nullptr;
}

}  // namespace marlix
