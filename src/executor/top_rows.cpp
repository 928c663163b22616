#include "executor/top_rows.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <utility>

#include "executor/row_memory.h"
#include "executor/sort.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;

namespace {

const Value kNull;

// Blocks no smaller than this: sorting a block has a fixed cost.
constexpr std::uint64_t kMinBlock = 32;

}  // namespace

TopRows::TopRows(std::uint64_t limit, std::vector<bool> ascending,
                 std::vector<std::size_t> key_columns, MemoryCharge& memory)
    : limit_(limit),
      ascending_(std::move(ascending)),
      key_columns_(std::move(key_columns)),
      width_(ascending_.size()),
      block_(std::max(std::bit_ceil(std::max<std::uint64_t>(limit, 1)), kMinBlock)),
      memory_(memory) {}

const Value& TopRows::key(std::uint32_t slot, std::size_t k) const {
  if (key_columns_.empty()) return keys_[slot * width_ + k];
  const Row& row = rows_[slot];
  return key_columns_[k] < row.size() ? row[key_columns_[k]] : kNull;
}

bool TopRows::before(std::uint32_t b, std::uint32_t a) const {
  // compare_sort_keys over the two slots' keys.
  for (std::size_t k = 0; k < width_; ++k) {
    const std::partial_ordering c = key(b, k).compare(key(a, k));
    if (c == std::partial_ordering::less) return ascending_[k];
    if (c == std::partial_ordering::greater) return !ascending_[k];
  }
  return false;
}

std::uint32_t TopRows::new_slot() {
  if (!free_.empty()) {
    const std::uint32_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  const auto slot = static_cast<std::uint32_t>(rows_.size());
  rows_.emplace_back();
  if (key_columns_.empty()) keys_.resize(keys_.size() + width_);
  bytes_.push_back(0);
  return slot;
}

void TopRows::free_slot(std::uint32_t slot) {
  memory_.drop(bytes_[slot]);
  bytes_[slot] = 0;
  free_.push_back(slot);
}

Status TopRows::charge(std::uint32_t slot) {
  std::uint64_t bytes = row_bytes(rows_[slot]);
  if (key_columns_.empty()) bytes += values_bytes(keys_.data() + slot * width_, width_);
  bytes_[slot] = bytes;
  return memory_.add(bytes);
}

Status TopRows::offer(const Row& row) {
  if (limit_ == 0) return {};
  const std::uint32_t slot = new_slot();
  rows_[slot] = row;  // into the slot's own capacity, when it had some
  pending_.push_back(slot);
  MARLIX_TRY(charge(slot));
  return settle();
}

Status TopRows::offer(Row& row, std::vector<Value>& keys) {
  if (limit_ == 0) return {};
  const std::uint32_t slot = new_slot();
  rows_[slot].swap(row);
  for (std::size_t k = 0; k < width_ && k < keys.size(); ++k)
    std::swap(keys_[slot * width_ + k], keys[k]);
  pending_.push_back(slot);
  MARLIX_TRY(charge(slot));
  return settle();
}

TopRows::Run TopRows::sort_pending() {
  flat_.clear();
  for (std::uint32_t slot : pending_)
    for (std::size_t k = 0; k < width_; ++k) flat_.push_back(key(slot, k));
  Run run;
  if (width_ == 0) {
    run = pending_;
  } else {
    const std::vector<std::size_t> order = sorted_positions(flat_, width_, ascending_);
    run.reserve(order.size());
    for (std::size_t i : order) run.push_back(pending_[i]);
  }
  pending_.clear();
  while (run.size() > limit_) {
    free_slot(run.back());
    run.pop_back();
  }
  return run;
}

TopRows::Run TopRows::merge(Run left, Run right) {
  Run out;
  out.reserve(std::min<std::uint64_t>(limit_, left.size() + right.size()));
  std::size_t i = 0, j = 0;
  // As the merge sort merges: the right row goes first only when it sorts
  // before the left one, so ties keep their order.
  while (out.size() < limit_ && i < left.size() && j < right.size()) {
    if (before(right[j], left[i]))
      out.push_back(right[j++]);
    else
      out.push_back(left[i++]);
  }
  while (out.size() < limit_ && i < left.size()) out.push_back(left[i++]);
  while (out.size() < limit_ && j < right.size()) out.push_back(right[j++]);
  for (; i < left.size(); ++i) free_slot(left[i]);
  for (; j < right.size(); ++j) free_slot(right[j]);
  return out;
}

Status TopRows::settle() {
  if (pending_.size() < block_) return {};
  levels_.push_back(Level{sort_pending(), block_});
  // A binary counter: two runs of as many rows are the two halves the
  // merge sort merges next.
  while (levels_.size() >= 2 && levels_[levels_.size() - 2].rows == levels_.back().rows) {
    Level right = std::move(levels_.back());
    levels_.pop_back();
    Level& left = levels_.back();
    left.run = merge(std::move(left.run), std::move(right.run));
    left.rows += right.rows;
  }
  return {};
}

std::vector<Row> TopRows::take(std::uint64_t skip) {
  // The rows short of a block are the merge sort's last, partly filled
  // run; then each larger run merges it in from the left.
  Run run = sort_pending();
  while (!levels_.empty()) {
    run = merge(std::move(levels_.back().run), std::move(run));
    levels_.pop_back();
  }
  std::vector<Row> out;
  for (std::size_t i = 0; i < run.size(); ++i)
    if (i >= skip) out.push_back(std::move(rows_[run[i]]));
  return out;
}

}  // namespace marlix::executor
