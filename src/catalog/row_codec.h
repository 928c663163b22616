// Row codec: a row (ordered list of values, no names or types) to and from the
// bytes a heap slot and the row log records hold: a little-endian u16 count,
// then each value's tagged encoding. An encoded row is never empty (at least
// the two count bytes). Decoding never reads past its input and either
// returns every value or one fixed error text. A decode that keeps only
// some values checks the others as a whole decode does, so it fails on
// exactly the rows a whole decode fails on, with the same text.
#pragma once

#include <cstddef>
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

// Which values of a row a reader keeps: value i when i is past the mask's
// end or mask[i] holds. A reader given a mask may leave the other values
// NULL; none (nullptr) keeps every value.
using ValueMask = std::vector<bool>;
// deserialize_row_into keeping only the values `keep` names, the others
// NULL: the row has as many values as the bytes hold, as a whole decode's.
Status deserialize_row_into(std::span<const uint8_t> bytes, Row& out, const ValueMask* keep);
// deserialize_row_into with one mask for row after row (a scan's): the
// mask is laid out once for a lookup per value that costs no bit work.
class RowDecoder {
 public:
  // None keeps every value.
  explicit RowDecoder(const ValueMask* keep);
  // deserialize_row_into(bytes, out, keep): the same values, the same errors.
  Status decode(std::span<const uint8_t> bytes, Row& out) const;

 private:
  std::vector<std::uint8_t> passed_over_;  // 1 for a value left out
};

// Sets to NULL the values of `row` that `keep` leaves out.
void drop_unkept(Row& row, const ValueMask* keep);
// `keep` keeping value `i` too: `keep` itself when it does, else `scratch`
// made so.
const ValueMask* keeping(const ValueMask* keep, std::size_t i, ValueMask& scratch);

}  // namespace marlix::catalog
