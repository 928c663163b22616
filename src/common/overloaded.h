// A visitor built from lambdas, one per alternative of a variant.
#pragma once

namespace marlix {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace marlix
