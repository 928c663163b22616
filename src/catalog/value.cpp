/*
 * Implements Value's comparison, display text and tagged byte encoding. Each value is one tag byte
 * and a little-endian payload: eight bytes for Int and Float, one byte for Bool, and a four-byte
 * length followed by the bytes for Text and Bytes. Decoding checks the remaining length before
 * each read and advances the caller's span past what it consumed. skip_other repeats
 * decode_other_into check for check, so a row can be walked without copying its texts.
 */
#include "catalog/value.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "common/float_text.h"
#include "common/utf8.h"

namespace marlix::catalog {

namespace {

// On-disk tags; Bool is 1 although it is the fifth variant. Value::decode_into
// (value.h) and the row decoder read the Int tag themselves.
enum Tag : uint8_t {
  kTagNull = 0,
  kTagBool = 1,
  kTagInt = 2,
  kTagFloat = 3,
  kTagText = 4,
  kTagBytes = 5
};
// decode_into and skip in value.h test kIntTag inline before falling back here, so the two
// constants must agree.
static_assert(kTagInt == Value::kIntTag);

// `tag`, then the N low bytes of `v`, little-endian, with one growth of
// `out` (a row of Ints is encoded for every row a statement writes).
template <int N>
void put_tagged(std::vector<uint8_t>& out, uint8_t tag, uint64_t v) {
  // For example, put_tagged<4>(out, kTagText, 3) on an empty out gives 04 03 00 00 00.
  const std::size_t at = out.size();
  out.resize(at + 1 + N);
  uint8_t* p = out.data() + at;
  p[0] = tag;
  for (int i = 0; i < N; ++i) p[1 + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get_u64(const uint8_t* p) {
  uint64_t v = 0;
  // Reads from the last byte down so p[0] ends up lowest: 01 followed by seven 00 bytes reads as
  // 1.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint32_t get_u32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::partial_ordering compare_doubles(double a, double b) {
  // operator<=> on doubles already yields unordered for NaN.
  return a <=> b;
}

}  // namespace

std::partial_ordering Value::compare(const Value& other) const {
  ValueKind a = kind(), b = other.kind();
  // Two Ints compare exactly, whereas going through double would make 2^53 and 2^53+1 equivalent.
  if (a == ValueKind::Int && b == ValueKind::Int) return as_int() <=> other.as_int();
  bool a_num = a == ValueKind::Int || a == ValueKind::Float;
  bool b_num = b == ValueKind::Int || b == ValueKind::Float;
  if (a_num && b_num) {
    // An Int against a Float is compared after the Int becomes a double, so Int 2^53+1 against
    // Float 2^53 is equivalent.
    double x = a == ValueKind::Int ? static_cast<double>(as_int()) : as_float();
    double y = b == ValueKind::Int ? static_cast<double>(other.as_int()) : other.as_float();
    return compare_doubles(x, y);
  }
  if (a == ValueKind::Text && b == ValueKind::Text) {
    // std::string compares through char_traits<char>, which orders as unsigned bytes.
    int c = as_text().compare(other.as_text());
    return c < 0   ? std::partial_ordering::less
           : c > 0 ? std::partial_ordering::greater
                   : std::partial_ordering::equivalent;
  }
  if (a == ValueKind::Bool && b == ValueKind::Bool) return as_bool() <=> other.as_bool();
  // Null, Bytes and every pairing not handled above, such as Text against Int or Bool against Int,
  // end here.
  return std::partial_ordering::unordered;
}

std::string float_to_display(double d) { return float_text(d); }

std::string Value::to_string() const {
  switch (kind()) {
    case ValueKind::Null:
      return "NULL";
    case ValueKind::Int:
      return std::to_string(as_int());
    case ValueKind::Float:
      return float_to_display(as_float());
    case ValueKind::Text:
      return as_text();
    case ValueKind::Bool:
      return as_bool() ? "true" : "false";
    case ValueKind::Bytes: {
      // Appended, not "<" + text: GCC 12 at -O3 takes the insert at the
      // front for an overlapping copy (-Wrestrict).
      std::string text(1, '<');
      text += std::to_string(as_bytes().size());
      text += " bytes>";
      return text;
    }
  }
  return {};
}

void Value::serialize_into(std::vector<uint8_t>& out) const {
  switch (kind()) {
    case ValueKind::Null:
      out.push_back(kTagNull);
      break;
    case ValueKind::Bool:
      out.push_back(kTagBool);
      out.push_back(as_bool() ? 1 : 0);
      break;
    case ValueKind::Int:
      // The cast writes the two's-complement bits, so -1 encodes as eight FF bytes.
      put_tagged<8>(out, kTagInt, static_cast<uint64_t>(as_int()));
      break;
    case ValueKind::Float:
      // The bit pattern goes out unchanged, so -0 and NaN payloads survive a round trip.
      put_tagged<8>(out, kTagFloat, std::bit_cast<uint64_t>(as_float()));
      break;
    case ValueKind::Text:
      // For example, "ab" gives 04 02 00 00 00 61 62.
      put_tagged<4>(out, kTagText, static_cast<uint32_t>(as_text().size()));
      out.insert(out.end(), as_text().begin(), as_text().end());
      break;
    case ValueKind::Bytes:
      put_tagged<4>(out, kTagBytes, static_cast<uint32_t>(as_bytes().size()));
      out.insert(out.end(), as_bytes().begin(), as_bytes().end());
      break;
  }
}

std::vector<uint8_t> Value::serialize() const {
  std::vector<uint8_t> out;
  serialize_into(out);
  return out;
}

Result<std::pair<Value, std::span<const uint8_t>>> Value::deserialize(std::span<const uint8_t> in) {
  Value v;
  // decode_into advances this local copy of `in`, so the returned span starts at the next value.
  MARLIX_TRY(decode_into(in, v));
  return std::pair<Value, std::span<const uint8_t>>{std::move(v), in};
}

Status Value::decode_other_into(std::span<const uint8_t>& in, Value& out) {
  if (in.empty()) return err("unknown value type tag");
  const uint8_t* p = in.data();
  const size_t n = in.size();
  switch (p[0]) {
    case kTagNull:
      out.v_.emplace<0>();
      in = in.subspan(1);
      return {};
    case kTagBool:
      // Each case checks n against the tag plus its whole payload before reading, so short input
      // yields an error instead of a read past the end.
      if (n < 2) return err("truncated bool");
      out.set_bool(p[1] != 0);
      in = in.subspan(2);
      return {};
    case kTagInt:
      if (n < 9) return err("truncated int");
      out.set_int(static_cast<int64_t>(get_u64(p + 1)));
      in = in.subspan(9);
      return {};
    case kTagFloat:
      if (n < 9) return err("truncated float");
      out.v_.emplace<2>(std::bit_cast<double>(get_u64(p + 1)));
      in = in.subspan(9);
      return {};
    case kTagText: {
      if (n < 5) return err("truncated text len");
      uint32_t len = get_u32(p + 1);
      // After the check above, n - 5 cannot wrap. For example, n = 7 with len = 3 fails because 2
      // < 3.
      if (n - 5 < len) return err("truncated text");
      const std::string_view text(reinterpret_cast<const char*>(p + 5), len);
      // Stored text must be valid UTF-8, whereas Bytes payloads get no such check.
      if (!is_valid_utf8(text)) return err("invalid utf8");
      // A Text value keeps its string's capacity for the next row's text.
      if (auto* s = std::get_if<3>(&out.v_)) {
        s->assign(text);
      } else {
        out.v_.emplace<3>(text);
      }
      in = in.subspan(5 + static_cast<size_t>(len));
      return {};
    }
    case kTagBytes: {
      if (n < 5) return err("truncated bytes len");
      uint32_t len = get_u32(p + 1);
      if (n - 5 < len) return err("truncated bytes");
      // Bytes always builds a new vector, unlike Text, which reuses its string.
      out.v_.emplace<5>(p + 5, p + 5 + len);
      in = in.subspan(5 + static_cast<size_t>(len));
      return {};
    }
    default:
      return err("unknown value type tag");
  }
}

Status Value::skip_other(std::span<const uint8_t>& in) {
  if (in.empty()) return err("unknown value type tag");
  const uint8_t* p = in.data();
  const size_t n = in.size();
  switch (p[0]) {
    case kTagNull:
      in = in.subspan(1);
      return {};
    case kTagBool:
      if (n < 2) return err("truncated bool");
      in = in.subspan(2);
      return {};
    case kTagInt:
      if (n < 9) return err("truncated int");
      in = in.subspan(9);
      return {};
    case kTagFloat:
      if (n < 9) return err("truncated float");
      in = in.subspan(9);
      return {};
    case kTagText: {
      if (n < 5) return err("truncated text len");
      uint32_t len = get_u32(p + 1);
      if (n - 5 < len) return err("truncated text");
      // The text is validated even though it is not kept, so skipping fails wherever decoding
      // would.
      if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p + 5), len)))
        return err("invalid utf8");
      in = in.subspan(5 + static_cast<size_t>(len));
      return {};
    }
    case kTagBytes: {
      if (n < 5) return err("truncated bytes len");
      uint32_t len = get_u32(p + 1);
      if (n - 5 < len) return err("truncated bytes");
      in = in.subspan(5 + static_cast<size_t>(len));
      return {};
    }
    default:
      return err("unknown value type tag");
  }
}

bool operator==(const Value& a, const Value& b) {
  // kind() maps a shared text to Text, so owned and shared texts reach the content comparison
  // below, whereas comparing v_ alone would see different variant indices.
  if (a.kind() != b.kind()) return false;
  // Comparing bits makes a NaN equal to an identical NaN and keeps 0.0 and -0.0 apart, unlike
  // compare().
  if (a.kind() == ValueKind::Float)
    return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
  if (a.kind() == ValueKind::Text) return a.as_text() == b.as_text();  // owned or shared
  return a.v_ == b.v_;
}

}  // namespace marlix::catalog
