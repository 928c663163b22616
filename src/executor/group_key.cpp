#include "executor/group_key.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

namespace marlix::executor {

using catalog::Row;
using catalog::Value;
using catalog::ValueKind;

namespace {

constexpr std::uint64_t kMix = 0x9e3779b97f4a7c15ULL;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + kMix + (h << 6) + (h >> 2);
  return h;
}

std::uint64_t hash_double(double d) {
  if (std::isnan(d)) return 0x7ff8dead;
  if (d == 0.0) d = 0.0;  // -0.0 and 0.0 are equal
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return std::hash<std::uint64_t>{}(bits);
}

}  // namespace

bool same_group(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.kind() == ValueKind::Bytes || b.kind() == ValueKind::Bytes)
    return a.kind() == b.kind() && a.as_bytes() == b.as_bytes();
  return a.compare(b) == std::partial_ordering::equivalent;
}

bool same_group(std::span<const Value> a, std::span<const Value> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_group(a[i], b[i])) return false;
  return true;
}

std::uint64_t group_hash(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return 0x11;
    // Int and Float meet as doubles in Value::compare, so they hash as doubles.
    case ValueKind::Int: return hash_double(static_cast<double>(v.as_int()));
    case ValueKind::Float: return hash_double(v.as_float());
    case ValueKind::Text: return std::hash<std::string_view>{}(v.as_text());
    case ValueKind::Bool: return v.as_bool() ? 0x23 : 0x29;
    case ValueKind::Bytes: {
      const auto& b = v.as_bytes();
      return mix(0x31, std::hash<std::string_view>{}(
                           std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
    }
  }
  return 0;
}

std::uint64_t group_hash(std::span<const Value> row) {
  std::uint64_t h = row.size();
  for (const Value& v : row) h = mix(h, group_hash(v));
  return h;
}

std::pair<std::size_t, bool> GroupIndex::find_or_add(std::span<const Value> key) {
  auto& bucket = buckets_[group_hash(key)];
  for (std::size_t g : bucket)
    if (same_group(keys_[g], key)) return {g, false};
  bucket.push_back(keys_.size());
  keys_.emplace_back(key.begin(), key.end());
  return {keys_.size() - 1, true};
}

std::optional<std::size_t> GroupIndex::find(std::span<const Value> key) const {
  auto it = buckets_.find(group_hash(key));
  if (it == buckets_.end()) return std::nullopt;
  for (std::size_t g : it->second)
    if (same_group(keys_[g], key)) return g;
  return std::nullopt;
}

std::vector<std::size_t> distinct_positions(const std::vector<Row>& rows) {
  GroupIndex index;
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (index.find_or_add(rows[i]).second) keep.push_back(i);
  return keep;
}

std::vector<Row> dedup_rows(std::vector<Row> rows) {
  std::vector<Row> out;
  for (std::size_t i : distinct_positions(rows)) out.push_back(std::move(rows[i]));
  return out;
}

std::vector<Value> dedup_values(std::vector<Value> values) {
  GroupIndex index;
  std::vector<Value> out;
  for (Value& v : values)
    if (index.find_or_add(std::span<const Value>(&v, 1)).second) out.push_back(std::move(v));
  return out;
}

}  // namespace marlix::executor
