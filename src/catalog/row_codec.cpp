#include "catalog/row_codec.h"

#include <algorithm>

namespace marlix::catalog {

std::vector<uint8_t> serialize_row(const Row& values) {
  std::vector<uint8_t> out;
  uint16_t n = static_cast<uint16_t>(values.size());
  out.push_back(static_cast<uint8_t>(n & 0xFF));
  out.push_back(static_cast<uint8_t>(n >> 8));
  for (const Value& v : values) v.serialize_into(out);
  return out;
}

Result<Row> deserialize_row(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return err("row data too short");
  uint16_t n = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  std::span<const uint8_t> rest = bytes.subspan(2);
  Row row;
  row.reserve(std::min<size_t>(n, rest.size()));  // every value takes at least one byte
  for (uint16_t i = 0; i < n; ++i) {
    auto r = Value::deserialize(rest);
    if (!r.ok()) return err(std::move(r).error());
    row.push_back(std::move(r.value().first));
    rest = r.value().second;
  }
  return row;
}

Status deserialize_row_into(std::span<const uint8_t> bytes, Row& out) {
  if (bytes.size() < 2) return err("row data too short");
  uint16_t n = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  std::span<const uint8_t> rest = bytes.subspan(2);
  // A row reused for row after row has room already; every value takes at
  // least one byte.
  if (out.capacity() < n) out.reserve(std::min<size_t>(n, rest.size()));
  for (uint16_t i = 0; i < n; ++i) {
    if (i == out.size()) out.emplace_back();
    MARLIX_TRY(Value::decode_into(rest, out[i]));
  }
  out.resize(n);
  return {};
}

Status deserialize_row_into(std::span<const uint8_t> bytes, Row& out, const ValueMask* keep) {
  if (keep == nullptr) return deserialize_row_into(bytes, out);
  if (bytes.size() < 2) return err("row data too short");
  uint16_t n = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  std::span<const uint8_t> rest = bytes.subspan(2);
  const std::size_t masked = std::min<std::size_t>(n, keep->size());
  if (out.capacity() < n) out.reserve(std::min<size_t>(n, rest.size()));
  for (uint16_t i = 0; i < n; ++i) {
    if (i == out.size()) out.emplace_back();
    if (i < masked && !(*keep)[i]) {
      MARLIX_TRY(Value::skip(rest));
      // A value left out stays NULL row after row: nothing to free or copy.
      if (!out[i].is_null()) out[i] = Value();
      continue;
    }
    MARLIX_TRY(Value::decode_into(rest, out[i]));
  }
  out.resize(n);
  return {};
}

const ValueMask* keeping(const ValueMask* keep, std::size_t i, ValueMask& scratch) {
  if (keep == nullptr || i >= keep->size() || (*keep)[i]) return keep;
  scratch = *keep;
  scratch[i] = true;
  return &scratch;
}

void drop_unkept(Row& row, const ValueMask* keep) {
  if (keep == nullptr) return;
  for (std::size_t i = 0; i < row.size() && i < keep->size(); ++i)
    if (!(*keep)[i]) row[i] = Value();
}

}  // namespace marlix::catalog
