// Result<T, E>: a value or an error, returned in place of exceptions across
// module boundaries. E defaults to Error, a message with its cause; the
// storage layer uses its own error enumerations. Invariant: exactly one of value or error is held.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error.h"

namespace marlix {

template <class E>
struct Err {
  E error;
};

// Err<std::string>{"..."} is verbose; err("...") reads better at call sites.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}
inline Err<std::string> err(const char* e) { return Err<std::string>{e}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result<void, E>: success or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> e) : e_(E(std::move(e.error))) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;  // an error type need not have an empty value
};

using Status = Result<void>;

}  // namespace marlix

// Propagates an error from an expression returning a Result.
#define MARLIX_TRY(expr)                                                             \
  do {                                                                               \
    auto marlix_try_r_ = (expr);                                                     \
    if (!marlix_try_r_.ok()) return ::marlix::err(std::move(marlix_try_r_).error()); \
  } while (0)

// Declares `var` from a Result-returning expression, or returns its error.
#define MARLIX_ASSIGN_OR_RETURN(var, expr)                                         \
  auto var##_result_ = (expr);                                                     \
  if (!var##_result_.ok()) return ::marlix::err(std::move(var##_result_).error()); \
  auto var = std::move(var##_result_).value()
