/*
 * Implements the grouping equality and hash declared in the header, and the GroupIndex table that
 * numbers distinct keys. find_or_add hashes a key with group_hash, then probe walks the slot array
 * from a position taken from the hash's top bits, comparing the stored low 32 bits before calling
 * same_group on the stored key. A miss ends at a free slot, which add fills once the caller has
 * appended the key's values, unless the table must first grow and refill from hashes_. The dedup
 * helpers run their input through a fresh index and keep what started a group.
 */
#include "executor/group_key.h"

#include <bit>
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
  // Order matters: mixing a then b differs from b then a, so a row's hash depends on the positions
  // of its values.
  h ^= v + kMix + (h << 6) + (h >> 2);
  return h;
}

std::uint64_t hash_double(double d) {
  if (std::isnan(d)) return 0x7ff8dead;
  // -0.0 == 0.0 is true, so this stores +0.0 and both zeros hash from the same bits, as compare
  // finds them equal.
  if (d == 0.0) d = 0.0;  // -0.0 and 0.0 are equal
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return std::hash<std::uint64_t>{}(bits);
}

}  // namespace

bool same_group(const Value& a, const Value& b) {
  // The common keys first, without the general comparison's call.
  if (a.kind() == b.kind()) {
    // Same-kind Int and Text are answered directly; same-kind Float, Bool and the rest fall
    // through to the general rules below.
    if (a.kind() == ValueKind::Int) return a.as_int() == b.as_int();
    if (a.kind() == ValueKind::Text) return a.as_text() == b.as_text();
  }
  // NULL matches only NULL here, which ordinary comparison would not give.
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.kind() == ValueKind::Bytes || b.kind() == ValueKind::Bytes)
    return a.kind() == b.kind() && a.as_bytes() == b.as_bytes();
  // Mixed kinds such as Int 5 and Float 5.0 meet here; compare finds them equivalent, and
  // group_hash gives both hash_double(5.0).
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
    case ValueKind::Null:
      return 0x11;
    // Int and Float meet as doubles in Value::compare, so they hash as doubles.
    case ValueKind::Int:
      return hash_double(static_cast<double>(v.as_int()));
    case ValueKind::Float:
      return hash_double(v.as_float());
    case ValueKind::Text:
      return std::hash<std::string_view>{}(v.as_text());
    case ValueKind::Bool:
      return v.as_bool() ? 0x23 : 0x29;
    case ValueKind::Bytes: {
      const auto& b = v.as_bytes();
      return mix(0x31, std::hash<std::string_view>{}(
                           std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
    }
  }
  return 0;
}

std::uint64_t group_hash(std::span<const Value> row) {
  // Seeding with the length makes rows of different lengths start from different values.
  std::uint64_t h = row.size();
  for (const Value& v : row) h = mix(h, group_hash(v));
  return h;
}

std::uint64_t group_hash(std::span<const Value* const> key) {
  // Same steps as the row version, so a key passed as pointers hashes like the same values passed
  // as a row and finds groups added either way.
  std::uint64_t h = key.size();
  for (const Value* v : key) h = mix(h, group_hash(*v));
  return h;
}

namespace {

bool same_key(std::span<const Value> a, std::span<const Value* const> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_group(a[i], *b[i])) return false;
  return true;
}

}  // namespace

template <class Same>
const GroupIndex::Slot* GroupIndex::probe(std::uint64_t h, Same&& same) const {
  // No slots before the first add; the null result tells add to grow, and the shift_ of 64 is
  // never used.
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  // The top bits of the hash times a large odd constant: the hashes of
  // numbers (their bits as doubles) differ mostly in their high bits.
  std::size_t i = static_cast<std::size_t>((h * kMix) >> shift_);
  const auto low = static_cast<std::uint32_t>(h);
  for (;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    // The 32-bit hash check filters out most keys before the full comparison. The loop ends
    // because the table stays at most half full, so a free slot always exists.
    if (s.group == kFree || (s.hash == low && same(key(s.group)))) return &s;
  }
}

std::size_t GroupIndex::add(const Slot* at, std::uint64_t h) {
  key_starts_.push_back(key_values_.size());  // the caller has stored the key's values
  const std::size_t g = hashes_.size();
  hashes_.push_back(h);
  // Example: with 16 slots, the 9th group makes 18 > 16 and the table grows to 32. grow places
  // every group, the new one included, so `at` is not filled then.
  if (at == nullptr || hashes_.size() * 2 > slots_.size()) {
    grow();
  } else {
    // probe gives a const pointer; its offset from the array's start gives the writable slot.
    Slot& s = slots_[static_cast<std::size_t>(at - slots_.data())];
    s.hash = static_cast<std::uint32_t>(h);
    s.group = static_cast<std::uint32_t>(g);
  }
  return g;
}

void GroupIndex::grow() {
  // Doubling keeps the count a power of two, so masking with count minus 1 wraps the probe.
  std::size_t capacity = slots_.empty() ? 16 : slots_.size() * 2;
  while (capacity < hashes_.size() * 2) capacity *= 2;
  slots_.assign(capacity, Slot{});
  shift_ = 64 - std::countr_zero(capacity);
  const std::size_t mask = capacity - 1;
  // In group order, so that each probe path keeps its order of appearance.
  for (std::size_t g = 0; g < hashes_.size(); ++g) {
    // The same start position probe uses; inserting in group order puts earlier groups first on
    // each path.
    std::size_t i = static_cast<std::size_t>((hashes_[g] * kMix) >> shift_);
    while (slots_[i].group != kFree) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<std::uint32_t>(hashes_[g]), static_cast<std::uint32_t>(g)};
  }
}

std::pair<std::size_t, bool> GroupIndex::find_or_add(std::span<const Value> key) {
  const std::uint64_t h = group_hash(key);
  const Slot* s = probe(h, [&](std::span<const Value> k) { return same_group(k, key); });
  if (s != nullptr && s->group != kFree) return {s->group, false};
  // add expects the key's values to be stored already, because it records where the next key
  // starts.
  key_values_.insert(key_values_.end(), key.begin(), key.end());
  return {add(s, h), true};
}

std::pair<std::size_t, bool> GroupIndex::find_or_add(std::span<const Value* const> key) {
  const std::uint64_t h = group_hash(key);
  const Slot* s = probe(h, [&](std::span<const Value> k) { return same_key(k, key); });
  if (s != nullptr && s->group != kFree) return {s->group, false};
  // A pointer key is copied only here, when it starts a new group.
  for (const Value* v : key) key_values_.push_back(*v);
  return {add(s, h), true};
}

std::optional<std::size_t> GroupIndex::find(std::span<const Value> key) const {
  const Slot* s =
      probe(group_hash(key), [&](std::span<const Value> k) { return same_group(k, key); });
  if (s == nullptr || s->group == kFree) return std::nullopt;
  return s->group;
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
  // The rows arrive by value, so the kept ones are moved out rather than copied.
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
