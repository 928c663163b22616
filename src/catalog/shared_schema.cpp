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
  std::shared_ptr<const TableSchema> copy = copy_.load(std::memory_order_acquire);
  if (copy) return copy;
  std::shared_ptr<const TableSchema> made =
      std::allocate_shared<TableSchema>(EngineAllocator<TableSchema>(), schema);
  // Readers at once may each make one; the first stored is the one kept.
  if (copy_.compare_exchange_strong(copy, made, std::memory_order_acq_rel)) return made;
  return copy;
}

}  // namespace marlix::catalog
