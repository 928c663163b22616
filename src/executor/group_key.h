// Equality and hashing of values and rows for grouping: GROUP BY keys,
// window partitions, DISTINCT, DISTINCT aggregates and the set operations.
// Two values are the same group when Value::compare finds them equal, when
// both are NULL, or when both are byte strings with equal bytes. Every pair
// that is the same group has the same hash (Int and Float hash by their
// numeric value), so a hash table finds exactly what a linear search finds.
// Comparisons in WHERE and ON do not use this rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/value.h"

namespace marlix::executor {

bool same_group(const catalog::Value& a, const catalog::Value& b);
// Same length and same_group at every position.
bool same_group(std::span<const catalog::Value> a, std::span<const catalog::Value> b);

std::uint64_t group_hash(const catalog::Value& v);
std::uint64_t group_hash(std::span<const catalog::Value> row);
// The hash of the row made of the pointed-to values (as group_hash of a row).
std::uint64_t group_hash(std::span<const catalog::Value* const> key);

// Assigns each distinct key a group number in order of first appearance.
// find_or_add returns the number of the first earlier key that is the same
// group (searched in order of appearance among equal hashes), or a new one.
// The index keeps a copy of every distinct key; a key given as pointers to
// values is only viewed, and copied when it starts a group.
//
// One flat table of (hash, group number) slots, linear probing, at most half
// full, never deleted from and refilled in group order when it grows: the
// keys of one hash lie along the probe path in order of appearance, so the
// first same_group key on the path is the first such earlier key. A slot
// holds 32 bits of the hash and a 32-bit group number (more groups than that
// would not fit in memory as keys anyway), so that many groups' slots stay
// in cache.
class GroupIndex {
 public:
  // (group number, true when it was added by this call).
  std::pair<std::size_t, bool> find_or_add(std::span<const catalog::Value> key);
  std::pair<std::size_t, bool> find_or_add(std::span<const catalog::Value* const> key);
  // The first group that is the same group as `key`, if any.
  std::optional<std::size_t> find(std::span<const catalog::Value> key) const;
  std::size_t size() const { return hashes_.size(); }

 private:
  struct Slot {
    std::uint32_t hash = 0;  // the hash's low half
    std::uint32_t group = kFree;
  };
  static constexpr std::uint32_t kFree = UINT32_MAX;

  // The slot holding the first group of hash `h` that `same` accepts, else
  // the free slot ending its probe path.
  template <class Same>
  const Slot* probe(std::uint64_t h, Same&& same) const;
  // Takes the free slot `at` for a new group of hash `h`, growing the table.
  std::size_t add(const Slot* at, std::uint64_t h);
  void grow();

  // Group g's key: key_values_[key_starts_[g], key_starts_[g + 1]).
  std::span<const catalog::Value> key(std::size_t g) const {
    return {key_values_.data() + key_starts_[g], key_starts_[g + 1] - key_starts_[g]};
  }

  std::vector<Slot> slots_;
  int shift_ = 64;  // 64 minus log2 of the slot count
  // Every key side by side, so that a lookup reads one run of memory rather
  // than a list of its own per group.
  std::vector<catalog::Value> key_values_;
  std::vector<std::size_t> key_starts_{0};
  std::vector<std::uint64_t> hashes_;  // of each group's key, for growing
};

// The rows without duplicates (same_group at every position), first
// occurrences kept in order.
std::vector<catalog::Row> dedup_rows(std::vector<catalog::Row> rows);
// Positions of the rows dedup_rows keeps.
std::vector<std::size_t> distinct_positions(const std::vector<catalog::Row>& rows);
// The values without duplicates (same_group), first occurrences kept in order.
std::vector<catalog::Value> dedup_values(std::vector<catalog::Value> values);

}  // namespace marlix::executor
