// RowFrame: the evaluation context of one stage of a SELECT, laid out once
// and refilled per row. A frame is a list of parts (the input row, output
// row, aggregate values, window values ...), each a list of keys of fixed
// width, followed by the keys and values of the enclosing query's row when
// the query is a correlated subquery. Filling copies each part into place,
// padding a short part with NULL so that later parts keep their positions.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "catalog/value.h"
#include "executor/eval_context.h"

namespace marlix::executor {

// The row of the enclosing query that a subquery runs for.
struct OuterRow {
  std::span<const std::string> keys;
  std::span<const catalog::Value> values;
};

class RowFrame {
 public:
  // Parts are added in the order their values are later given to fill().
  RowFrame& add_part(const std::vector<std::string>& keys) {
    if (parts_ < kInlineParts)
      inline_widths_[parts_] = keys.size();
    else
      more_widths_.push_back(keys.size());
    ++parts_;
    keys_.insert(keys_.end(), keys.begin(), keys.end());
    return *this;
  }
  RowFrame& add_outer(const OuterRow* outer) {
    if (outer) {
      outer_ = outer;
      keys_.insert(keys_.end(), outer->keys.begin(), outer->keys.end());
    }
    return *this;
  }

  const std::vector<std::string>& keys() const { return keys_; }

  // The context over the given part values, one span per part in order.
  // The returned context views this frame: valid until the next fill().
  RowContext fill(std::initializer_list<std::span<const catalog::Value>> parts) {
    // One part and no outer row: the caller's row is viewed, not copied
    // (inline: a filter fills its frame once per row).
    if (parts_ == 1 && outer_ == nullptr && parts.size() == 1)
      return RowContext(std::span<const std::string>(keys_), *parts.begin());
    return fill_copied(parts);
  }

 private:
  // Out of line, so that fill() stays small enough to inline.
  [[gnu::noinline]] RowContext fill_copied(
      std::initializer_list<std::span<const catalog::Value>> parts) {
    values_.clear();
    std::size_t p = 0;
    for (std::span<const catalog::Value> part : parts) {
      std::size_t w = p < parts_ ? width(p) : 0;
      for (std::size_t i = 0; i < w; ++i)
        values_.push_back(i < part.size() ? part[i] : catalog::Value());
      ++p;
    }
    for (; p < parts_; ++p) values_.resize(values_.size() + width(p));
    if (outer_) values_.insert(values_.end(), outer_->values.begin(), outer_->values.end());
    return RowContext(std::span<const std::string>(keys_),
                      std::span<const catalog::Value>(values_));
  }

  // Part p's width: the first parts' kept in place (a frame is laid out for
  // every statement, and has a few parts).
  std::size_t width(std::size_t p) const {
    return p < kInlineParts ? inline_widths_[p] : more_widths_[p - kInlineParts];
  }
  static constexpr std::size_t kInlineParts = 4;

  std::vector<std::string> keys_;
  std::size_t parts_ = 0;
  std::size_t inline_widths_[kInlineParts] = {};
  std::vector<std::size_t> more_widths_;  // of parts past kInlineParts
  const OuterRow* outer_ = nullptr;
  std::vector<catalog::Value> values_;
};

}  // namespace marlix::executor
