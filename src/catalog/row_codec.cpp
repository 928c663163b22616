#include "catalog/row_codec.h"

#include <algorithm>

namespace marlix::catalog {

namespace {

// The bytes `v` encodes to: its tag and payload.
std::size_t encoded_size(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return 1;
    case ValueKind::Bool:
      return 2;
    case ValueKind::Int:
    case ValueKind::Float:
      return 9;
    case ValueKind::Text:
      return 5 + v.as_text().size();
    case ValueKind::Bytes:
      return 5 + v.as_bytes().size();
  }
  return 1;
}

}  // namespace

std::vector<uint8_t> serialize_row(const Row& values) {
  std::vector<uint8_t> out;
  std::size_t bytes = 2;
  for (const Value& v : values) bytes += encoded_size(v);
  out.reserve(bytes);  // one allocation for the row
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
  for (uint16_t i = 0; i < n; ++i) MARLIX_TRY(Value::decode_into(rest, row.emplace_back()));
  return row;
}

namespace {

// The value at the front of `rest` (not an Int in full, which decode_int
// reads) into `v`, or passed over and `v` left NULL when not `kept`; `rest`
// is advanced past it. Out of line, and given its own span, so that the
// loop over a row's Ints keeps its pointer in a register.
[[gnu::noinline]] Status decode_other(std::span<const uint8_t>& rest, Value& v, bool kept) {
  if (kept) return Value::decode_into(rest, v);
  MARLIX_TRY(Value::skip(rest));
  // A value left out stays NULL row after row: nothing to free or copy.
  if (!v.is_null()) v = Value();
  return {};
}

// An Int at `p` into `v` (or passed over, `v` left NULL, when not `kept`),
// `p` advanced past it; false, with nothing done, for any other value.
// Ints, most stored values, are read from the pointer with no status made.
[[gnu::always_inline]] inline bool decode_int(const uint8_t*& p, const uint8_t* end, Value& v,
                                              bool kept) {
  if (end - p < 9 || *p != Value::kIntTag) [[unlikely]]
    return false;
  if (kept) {
    v.set_int(Value::int_payload(p + 1));
  } else if (!v.is_null()) {
    v = Value();
  }
  p += 9;
  return true;
}

// Any value at `p` into `v` as decode_int or decode_other does, `p` advanced
// past it.
[[gnu::always_inline]] inline Status decode_value(const uint8_t*& p, const uint8_t* end, Value& v,
                                                  bool kept) {
  if (decode_int(p, end, v, kept)) [[likely]]
    return {};
  std::span<const uint8_t> rest(p, end);
  MARLIX_TRY(decode_other(rest, v, kept));
  p = rest.data();
  return {};
}

// The values of `bytes` into `out`, those for which kept(i) is false
// passed over and left NULL. A template: a scan's decoder asks its own
// flags inline.
template <class Kept>
Status decode_row(std::span<const uint8_t> bytes, Row& out, const Kept& kept) {
  if (bytes.size() < 2) return err("row data too short");
  const uint16_t n = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  const uint8_t* p = bytes.data() + 2;
  const uint8_t* const end = bytes.data() + bytes.size();
  // Every value takes at least one byte. A row whose bytes can hold its
  // count, as every sound row's do, is sized at once: a scan decodes row
  // after row into one reused row.
  if (n <= static_cast<std::size_t>(end - p)) {
    if (out.size() != n) out.resize(n);
    Value* v = out.data();
    for (std::size_t i = 0; i < n; ++i) MARLIX_TRY(decode_value(p, end, v[i], kept(i)));
    return {};
  }
  // A count past the bytes fails on a missing value, with the row grown only
  // as far as the values found.
  const std::size_t room = static_cast<std::size_t>(end - p);
  if (out.capacity() < room) out.reserve(room);
  for (std::size_t i = 0; i < n; ++i) {
    if (i == out.size()) out.emplace_back();
    MARLIX_TRY(decode_value(p, end, out[i], kept(i)));
  }
  out.resize(n);
  return {};
}

Status decode_masked(std::span<const uint8_t> bytes, Row& out, const ValueMask* keep) {
  if (keep == nullptr) return decode_row(bytes, out, [](std::size_t) { return true; });
  return decode_row(bytes, out, [keep](std::size_t i) { return i >= keep->size() || (*keep)[i]; });
}

}  // namespace

RowDecoder::RowDecoder(const ValueMask* keep) {
  if (keep == nullptr) return;
  passed_over_.reserve(keep->size());
  for (bool k : *keep) passed_over_.push_back(k ? 0 : 1);
}

Status RowDecoder::decode(std::span<const uint8_t> bytes, Row& out) const {
  const std::uint8_t* flags = passed_over_.data();
  const std::size_t size = passed_over_.size();
  return decode_row(bytes, out,
                    [flags, size](std::size_t i) { return i >= size || flags[i] == 0; });
}

Status deserialize_row_into(std::span<const uint8_t> bytes, Row& out) {
  return decode_masked(bytes, out, nullptr);
}

Status deserialize_row_into(std::span<const uint8_t> bytes, Row& out, const ValueMask* keep) {
  return decode_masked(bytes, out, keep);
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
