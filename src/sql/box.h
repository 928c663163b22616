// Box<T>: a value-semantic owning pointer. Copying a Box copies the pointee
// (deep copy), moving it moves ownership. Invariant: a Box holds a value
// unless it has been moved from or emptied with take().
#pragma once

#include <memory>
#include <utility>

namespace marlix::sql {

template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  bool empty() const { return p_ == nullptr; }

  // Releases the pointee, leaving the box empty; used to tear trees down
  // without recursion.
  std::unique_ptr<T> take() { return std::move(p_); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace marlix::sql
