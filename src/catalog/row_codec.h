// Row codec: a row (ordered list of values, no names or types) to and from the
// bytes a heap slot and the row log records hold: a little-endian u16 count,
// then each value's tagged encoding. An encoded row is never empty (at least
// the two count bytes). Decoding never reads past its input and either
// returns every value or one fixed error text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "catalog/value.h"
#include "common/result.h"

namespace marlix::catalog {

using Row = std::vector<Value>;

std::vector<uint8_t> serialize_row(const Row& values);

// Bytes after the last value are ignored.
Result<Row> deserialize_row(std::span<const uint8_t> bytes);
// The same into `out`, whose values and capacity are reused (a scan decodes
// row after row into one); `out` is unspecified after an error.
Status deserialize_row_into(std::span<const uint8_t> bytes, Row& out);

}  // namespace marlix::catalog
