// The bytes a row is charged against the server's memory limit
// (common/memory_charge.h): an estimate of what it holds on the heap, its
// values and the text outside them, cheap enough to take for every row kept.
#pragma once

#include <cstdint>

#include "catalog/row_codec.h"
#include "catalog/value.h"

namespace marlix::executor {

// What a heap block costs beyond its bytes (the allocator's header).
inline constexpr std::uint64_t kHeapBlockBytes = 16;

// A value's bytes outside itself: text longer than the string's own buffer,
// and byte strings.
inline std::uint64_t value_heap_bytes(const catalog::Value& v) {
  if (v.kind() == catalog::ValueKind::Text) {
    const std::uint64_t n = v.as_text().size();
    return n > 15 ? n + 1 + kHeapBlockBytes : 0;
  }
  if (v.kind() == catalog::ValueKind::Bytes) {
    const std::uint64_t n = v.as_bytes().size();
    return n > 0 ? n + kHeapBlockBytes : 0;
  }
  return 0;
}

// Values of a row held side by side (sort keys, group rows): their slots
// and their heap bytes.
inline std::uint64_t values_bytes(const catalog::Value* values, std::size_t n) {
  std::uint64_t bytes = n * sizeof(catalog::Value);
  for (std::size_t i = 0; i < n; ++i) bytes += value_heap_bytes(values[i]);
  return bytes;
}

// A row kept in a list of rows: its vector, its block and its values.
inline std::uint64_t row_bytes(const catalog::Row& row) {
  return sizeof(catalog::Row) + kHeapBlockBytes + values_bytes(row.data(), row.size());
}

// Rows a full sort or a list of output rows charges at a time: their bytes
// are summed over the block and counted in one add, so that a limit is
// passed at most a block's rows late.
inline constexpr std::size_t kChargeBlockRows = 64;

// Rows [from, to) of a list, each with its `width` sort keys (row i's at
// keys + i * width).
inline std::uint64_t rows_and_keys_bytes(const catalog::Row* rows, const catalog::Value* keys,
                                         std::size_t width, std::size_t from, std::size_t to) {
  std::uint64_t bytes = values_bytes(keys + from * width, (to - from) * width);
  for (std::size_t i = from; i < to; ++i) bytes += row_bytes(rows[i]);
  return bytes;
}

}  // namespace marlix::executor
