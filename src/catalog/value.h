// Value: one SQL value (Null, Int, Float, Text, Bool or Bytes), its three-way
// comparison, its text form and its tagged byte encoding. A value owns its text
// or bytes and copying a value copies them, except a shared text (SharedText),
// whose immutable bytes every copy shares. Comparing and formatting never fail;
// decoding never reads past the end of its input.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace marlix::catalog {

// The variants in declared order (not the on-disk tag order).
enum class ValueKind : uint8_t { Null, Int, Float, Text, Bool, Bytes };

class Value {
 public:
  // Default-constructed values are Null.
  Value() = default;

  static Value Null() { return Value(); }
  static Value Int(int64_t v) { return Value(Storage(std::in_place_index<1>, v)); }
  static Value Float(double v) { return Value(Storage(std::in_place_index<2>, v)); }
  static Value Text(std::string v) { return Value(Storage(std::in_place_index<3>, std::move(v))); }
  // A Text whose bytes are shared with `v`'s other holders, never copied:
  // for a long value used in many places. `v` must not be null.
  static Value SharedText(std::shared_ptr<const std::string> v) {
    return Value(Storage(std::in_place_index<6>, std::move(v)));
  }
  static Value Bool(bool v) { return Value(Storage(std::in_place_index<4>, v)); }
  static Value Bytes(std::vector<uint8_t> v) {
    return Value(Storage(std::in_place_index<5>, std::move(v)));
  }

  // Replace the value in place: cheaper than assigning a new Value when it
  // already holds one of the same kind (as a value reused row after row does).
  void set_int(int64_t v) {
    if (auto* p = std::get_if<1>(&v_))
      *p = v;
    else
      v_.emplace<1>(v);
  }
  // The same for a text, keeping the string's capacity when it holds one.
  void set_text(std::string_view v) {
    if (auto* p = std::get_if<3>(&v_))
      p->assign(v);
    else
      v_.emplace<3>(v);
  }
  void set_bool(bool v) {
    if (auto* p = std::get_if<4>(&v_))
      *p = v;
    else
      v_.emplace<4>(v);
  }

  ValueKind kind() const {
    const std::size_t i = v_.index();
    return static_cast<ValueKind>(i == kShared ? 3 : i);
  }
  bool is_null() const { return kind() == ValueKind::Null; }

  // Accessors; the caller must have checked kind() first.
  int64_t as_int() const { return std::get<1>(v_); }
  double as_float() const { return std::get<2>(v_); }
  const std::string& as_text() const {
    if (const auto* p = std::get_if<3>(&v_)) return *p;
    return *std::get<kShared>(v_);
  }
  bool as_bool() const { return std::get<4>(v_); }
  const std::vector<uint8_t>& as_bytes() const { return std::get<5>(v_); }

  // SQL ordering of *this relative to other: less, equivalent or greater, or
  // unordered when the two are incomparable (any Null, NaN, Bytes, or kinds
  // that do not meet). Int and Float compare numerically; Text by bytes.
  std::partial_ordering compare(const Value& other) const;

  // Display text: "NULL", decimal integers, shortest round-trip floats in
  // positional notation ("3", "0.1", "NaN", "inf"), raw text, "true"/"false",
  // "<N bytes>".
  std::string to_string() const;

  // Encoded bytes of this value: tag byte then payload, little-endian.
  std::vector<uint8_t> serialize() const;
  void serialize_into(std::vector<uint8_t>& out) const;

  // Decodes one value from the front of `in`; returns it with the bytes after it.
  static Result<std::pair<Value, std::span<const uint8_t>>> deserialize(
      std::span<const uint8_t> in);
  // The same into `out`, advancing `in` past the value: for decoding rows
  // into values that are reused. After an error both are unspecified.
  static Status decode_into(std::span<const uint8_t>& in, Value& out) {
    // An Int inline: stored rows are mostly Ints, and a scan decodes every
    // value of every row.
    if (in.size() >= 9 && in[0] == kIntTag) {
      out.set_int(int_payload(in.data() + 1));
      in = in.subspan(9);
      return {};
    }
    return decode_other_into(in, out);
  }
  // An encoded Int: this tag, then eight little-endian bytes.
  static constexpr uint8_t kIntTag = 2;
  // The Int whose eight little-endian bytes start at `p`.
  static int64_t int_payload(const uint8_t* p) {
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, p, 8);  // one load, not eight
    } else {
      for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    }
    return static_cast<int64_t>(v);
  }
  // Passes over one value at the front of `in` without keeping it: the
  // checks and error texts of decode_into, no copy of a text or bytes.
  static Status skip(std::span<const uint8_t>& in) {
    if (in.size() >= 9 && in[0] == kIntTag) {
      in = in.subspan(9);
      return {};
    }
    return skip_other(in);
  }

  // Structural identity (not SQL equality): same kind and same payload, floats
  // compared bit for bit. For tests and for comparing stored records; SQL
  // equality is compare() == equivalent.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // The kinds in ValueKind's order, then a shared Text.
  using Storage = std::variant<std::monostate, int64_t, double, std::string, bool,
                               std::vector<uint8_t>, std::shared_ptr<const std::string>>;
  static constexpr std::size_t kShared = 6;
  explicit Value(Storage v) : v_(std::move(v)) {}
  // decode_into for every tag (the inline part takes Ints).
  static Status decode_other_into(std::span<const uint8_t>& in, Value& out);
  // skip for every tag.
  static Status skip_other(std::span<const uint8_t>& in);

  Storage v_;
};

// Shortest decimal that reads back as `d`, in positional notation without
// exponent, no fraction when whole; "NaN", "inf", "-inf"; "-0" for negative zero.
std::string float_to_display(double d);

}  // namespace marlix::catalog
