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
#include <utility>
#include <span>
#include <unordered_map>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/value.h"

namespace marlix::executor {

bool same_group(const catalog::Value& a, const catalog::Value& b);
// Same length and same_group at every position.
bool same_group(std::span<const catalog::Value> a, std::span<const catalog::Value> b);

std::uint64_t group_hash(const catalog::Value& v);
std::uint64_t group_hash(std::span<const catalog::Value> row);

// Assigns each distinct key a group number in order of first appearance.
// find_or_add returns the number of the first earlier key that is the same
// group (searched in order of appearance among equal hashes), or a new one.
// The index keeps a copy of every distinct key.
class GroupIndex {
 public:
  // (group number, true when it was added by this call).
  std::pair<std::size_t, bool> find_or_add(std::span<const catalog::Value> key);
  // The first group that is the same group as `key`, if any.
  std::optional<std::size_t> find(std::span<const catalog::Value> key) const;
  std::size_t size() const { return keys_.size(); }

 private:
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets_;
  std::vector<catalog::Row> keys_;
};

// The rows without duplicates (same_group at every position), first
// occurrences kept in order.
std::vector<catalog::Row> dedup_rows(std::vector<catalog::Row> rows);
// Positions of the rows dedup_rows keeps.
std::vector<std::size_t> distinct_positions(const std::vector<catalog::Row>& rows);
// The values without duplicates (same_group), first occurrences kept in order.
std::vector<catalog::Value> dedup_values(std::vector<catalog::Value> values);

}  // namespace marlix::executor
