#include "catalog/shared_schema.h"

#include <cstddef>

#include "common/allocation_account.h"

namespace marlix::catalog {
namespace {

// Every byte of a copy, its control block included, made and freed outside
// any request's count: the catalog keeps it for all of them.
template <class T>
struct EngineAllocator {
  using value_type = T;
  EngineAllocator() = default;
  template <class U>
  EngineAllocator(const EngineAllocator<U>&) {}

  T* allocate(std::size_t n) {
    UncountedAllocations engine;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    UncountedAllocations engine;
    std::allocator<T>().deallocate(p, n);
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    UncountedAllocations engine;
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  void destroy(U* p) {
    UncountedAllocations engine;
    p->~U();
  }
  template <class U>
  bool operator==(const EngineAllocator<U>&) const {
    return true;
  }
};

}  // namespace

std::shared_ptr<const TableSchema> SharedSchema::get(const TableSchema& schema) const {
  if (made_.load(std::memory_order_acquire)) return copy_;
  std::lock_guard<std::mutex> lock(mu_);
  // Readers at once may each come here; the first one makes the copy.
  if (!made_.load(std::memory_order_relaxed)) {
    copy_ = std::allocate_shared<TableSchema>(EngineAllocator<TableSchema>(), schema);
    made_.store(true, std::memory_order_release);
  }
  return copy_;
}

void SharedSchema::reset() {
  std::shared_ptr<const TableSchema> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    made_.store(false, std::memory_order_relaxed);
    dropped.swap(copy_);
  }
}

}  // namespace marlix::catalog
