#include "executor/top_rows.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <utility>

#include "executor/merge_order.h"
#include "executor/row_memory.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;

namespace {

const Value kNull;

// Blocks no smaller than this: sorting a block has a fixed cost.
constexpr std::uint64_t kMinBlock = 32;

}  // namespace

TopRows::TopRows(std::uint64_t limit, std::vector<bool> ascending,
                 std::vector<std::size_t> kept_columns, std::vector<std::size_t> key_columns,
                 MemoryCharge& memory)
    : limit_(limit),
      ascending_(std::move(ascending)),
      kept_columns_(std::move(kept_columns)),
      key_columns_(std::move(key_columns)),
      width_(ascending_.size()),
      block_(std::max(std::bit_ceil(std::max<std::uint64_t>(limit, 1)), kMinBlock)),
      memory_(memory) {
  for (bool asc : ascending_) flip_.push_back(asc ? 0 : ~std::uint64_t{0});
}

const Value& TopRows::key(std::uint32_t slot, std::size_t k) const {
  if (kept_columns_.empty()) return keys_[slot * width_ + k];
  const Row& row = rows_[slot];
  return key_columns_[k] < row.size() ? row[key_columns_[k]] : kNull;
}

bool TopRows::int_before(std::uint32_t b, std::uint32_t a) const {
  for (std::size_t k = 0; k < width_; ++k) {
    const std::uint64_t x = int_keys_[b * width_ + k], y = int_keys_[a * width_ + k];
    if (x != y) return x < y;
  }
  return false;
}

bool TopRows::before(std::uint32_t b, std::uint32_t a) const {
  if (int_keyed_[b] && int_keyed_[a]) return int_before(b, a);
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
  if (kept_columns_.empty()) keys_.resize(keys_.size() + width_);
  int_keys_.resize(int_keys_.size() + width_);
  int_keyed_.push_back(0);
  bytes_.push_back(0);
  return slot;
}

void TopRows::free_slot(std::uint32_t slot) {
  memory_.drop(bytes_[slot]);
  bytes_[slot] = 0;
  free_.push_back(slot);
}

Status TopRows::offer(const Row& row) {
  if (limit_ == 0) return {};
  const std::uint32_t slot = new_slot();
  // Into the slot's own values, which keep their capacity from the row it
  // held before: every row offered is copied, most of them over a row let go.
  Row& kept = rows_[slot];
  kept.resize(kept_columns_.size());
  std::uint64_t bytes = sizeof(Row) + kHeapBlockBytes + kept.size() * sizeof(Value);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::size_t at = kept_columns_[i];
    const Value& v = at < row.size() ? row[at] : kNull;
    switch (v.kind()) {
      case catalog::ValueKind::Int:
        kept[i].set_int(v.as_int());
        break;
      case catalog::ValueKind::Text: {
        const std::size_t n = v.as_text().size();
        kept[i].set_text(v.as_text());
        if (n > 15) bytes += n + 1 + kHeapBlockBytes;
        break;
      }
      default:
        kept[i] = v;
        bytes += value_heap_bytes(v);
    }
  }
  return settle(slot, bytes);
}

Status TopRows::offer(Row& row, std::vector<Value>& keys) {
  if (limit_ == 0) return {};
  const std::uint32_t slot = new_slot();
  rows_[slot].swap(row);
  for (std::size_t k = 0; k < width_ && k < keys.size(); ++k)
    std::swap(keys_[slot * width_ + k], keys[k]);
  return settle(slot, row_bytes(rows_[slot]) + values_bytes(keys_.data() + slot * width_, width_));
}

TopRows::Run TopRows::sort_pending() {
  // The merge sort over the block alone, as sorted_positions sorts: integer
  // keys as integers (the same order), others by the slots' keys in place.
  const std::size_t n = pending_.size();
  bool ints = true;
  for (std::size_t i = 0; i < n && ints; ++i) ints = int_keyed_[pending_[i]] != 0;
  std::vector<std::size_t> order;
  if (ints) {
    const std::size_t w = width_;
    block_keys_.resize(n * w);
    for (std::size_t i = 0; i < n; ++i)
      std::copy_n(int_keys_.data() + pending_[i] * w, w, block_keys_.data() + i * w);
    const std::uint64_t* keys = block_keys_.data();
    if (w == 1) {
      order = merge_order(n, [keys](std::size_t b, std::size_t a) { return keys[b] < keys[a]; });
    } else if (w == 2) {
      order = merge_order(n, [keys](std::size_t b, std::size_t a) {
        return keys[2 * b] != keys[2 * a] ? keys[2 * b] < keys[2 * a]
                                          : keys[2 * b + 1] < keys[2 * a + 1];
      });
    } else {
      order = merge_order(n, [keys, w](std::size_t b, std::size_t a) {
        for (std::size_t k = 0; k < w; ++k)
          if (keys[b * w + k] != keys[a * w + k]) return keys[b * w + k] < keys[a * w + k];
        return false;
      });
    }
  } else {
    order = merge_order(
        n, [&](std::size_t b, std::size_t a) { return before(pending_[b], pending_[a]); });
  }
  Run run;
  run.reserve(n);
  for (std::size_t i : order) run.push_back(pending_[i]);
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

Status TopRows::settle(std::uint32_t slot, std::uint64_t bytes) {
  // Its keys as integers, when they are: order-preserving as unsigned, a
  // descending key's order reversed.
  const Value* keys = kept_columns_.empty() ? keys_.data() + slot * width_ : nullptr;
  const Row& kept = rows_[slot];
  std::uint64_t* ints = int_keys_.data() + slot * width_;
  unsigned char all_int = 1;
  for (std::size_t k = 0; k < width_; ++k) {
    const Value& v = keys != nullptr ? keys[k] : kept[key_columns_[k]];
    if (v.kind() != catalog::ValueKind::Int) {
      all_int = 0;
      break;
    }
    ints[k] = (static_cast<std::uint64_t>(v.as_int()) ^ (std::uint64_t{1} << 63)) ^ flip_[k];
  }
  int_keyed_[slot] = all_int;
  bytes_[slot] = bytes;
  pending_.push_back(slot);
  MARLIX_TRY(memory_.add(bytes));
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
