// Values and the row codec: comparison table, display text, byte layout
// against an independently produced encoding, and decoder failure texts.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/row_codec.h"
#include "catalog/value.h"

namespace marlix::catalog {
namespace {

// Turns each pair of hex digits into a byte. An empty string gives no bytes, an odd last digit is
// dropped, and a non-hex pair makes std::stoi throw.
std::vector<uint8_t> hex(std::string_view h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Int and Float compare by numeric value. NaN and Null are unordered against anything, themselves
// included. Texts compare as unsigned bytes, so B (0x42) sorts below a (0x61), and the lead byte
// 0xC3 sorts above z. Values of unrelated kinds, and even equal Bytes, are unordered.
TEST(ValueCompare, Table) {
  using PO = std::partial_ordering;
  struct Case {
    Value a, b;
    PO want;
  };
  const Case cases[] = {
      {Value::Int(2), Value::Float(2.0), PO::equivalent},
      {Value::Int(2), Value::Float(kNaN), PO::unordered},
      {Value::Float(kNaN), Value::Float(kNaN), PO::unordered},
      {Value::Null(), Value::Null(), PO::unordered},
      {Value::Null(), Value::Int(1), PO::unordered},
      {Value::Text("ab"), Value::Text("abc"), PO::less},
      {Value::Text("B"), Value::Text("a"), PO::less},
      {Value::Text("\xC3\xA9"), Value::Text("z"), PO::greater},  // unsigned bytes
      {Value::Int(1), Value::Text("1"), PO::unordered},
      {Value::Bool(false), Value::Bool(true), PO::less},
      {Value::Bool(true), Value::Int(1), PO::unordered},
      {Value::Bytes({1}), Value::Bytes({1}), PO::unordered},
      {Value::Int(-5), Value::Int(3), PO::less},
      {Value::Int(INT64_MAX), Value::Int(INT64_MAX - 1), PO::greater},
      {Value::Float(1.5), Value::Int(1), PO::greater},
      {Value::Float(-0.0), Value::Float(0.0), PO::equivalent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.compare(c.b), c.want) << c.a.to_string() << " vs " << c.b.to_string();
    // Swapping the operands mirrors the answer.
    PO mirrored = c.want == PO::less ? PO::greater : c.want == PO::greater ? PO::less : c.want;
    EXPECT_EQ(c.b.compare(c.a), mirrored) << c.b.to_string() << " vs " << c.a.to_string();
  }
}

// A shared text is a Text in every way a reader sees: kind, comparison,
// identity, display and encoding; its copies share the bytes, and setting
// a new text leaves the others alone.
TEST(ValueSharedText, ReadsAsTextAndCopiesShare) {
  // The same string object backs shared and, through copying, copy below.
  auto bytes = std::make_shared<const std::string>("abc");
  const Value shared = Value::SharedText(bytes);
  const Value owned = Value::Text("abc");
  EXPECT_EQ(shared.kind(), ValueKind::Text);
  EXPECT_EQ(shared, owned);
  EXPECT_EQ(owned, shared);
  EXPECT_NE(shared, Value::Text("abd"));
  EXPECT_EQ(shared.compare(owned), std::partial_ordering::equivalent);
  EXPECT_EQ(shared.compare(Value::Text("abd")), std::partial_ordering::less);
  EXPECT_EQ(shared.to_string(), "abc");
  EXPECT_EQ(shared.serialize(), owned.serialize());
  Value copy = shared;
  // Copying keeps the pointer: copy's text is the very string made above.
  EXPECT_EQ(&copy.as_text(), bytes.get());
  // set_text replaces only this value's text; the shared string and shared itself still read abc.
  copy.set_text("xyz");
  EXPECT_EQ(copy.as_text(), "xyz");
  EXPECT_EQ(shared.as_text(), "abc");
  EXPECT_EQ(*bytes, "abc");
}

// Float text is the shortest form that reads back, without a trailing .0 or an exponent, so 1e21
// prints all 22 digits. NaN and the infinities have fixed spellings, and Bytes show only their
// count.
TEST(ValueText, Table) {
  struct Case {
    Value v;
    std::string want;
  };
  const Case cases[] = {
      {Value::Null(), "NULL"},
      {Value::Int(-7), "-7"},
      {Value::Int(INT64_MIN), "-9223372036854775808"},
      {Value::Float(3.0), "3"},
      {Value::Float(0.1), "0.1"},
      {Value::Float(-2.5), "-2.5"},
      {Value::Float(1e21), "1000000000000000000000"},
      {Value::Float(-0.0), "-0"},
      {Value::Float(kNaN), "NaN"},
      {Value::Float(kInf), "inf"},
      {Value::Float(-kInf), "-inf"},
      {Value::Float(1.0 / 3), "0.3333333333333333"},
      {Value::Text("it's"), "it's"},
      {Value::Bool(false), "false"},
      {Value::Bool(true), "true"},
      {Value::Bytes({1, 2, 3}), "<3 bytes>"},
      {Value::Bytes({}), "<0 bytes>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_string(), c.want);
}

// The layout these cases fix: a two-byte little-endian count, then a tag byte per value. Null is
// the tag alone, Bool adds one byte, Int and Float add eight little-endian bytes, and Text and
// Bytes add a four-byte little-endian length and the raw bytes. Each row must encode to exactly
// these bytes and decode back to an equal row.
TEST(RowCodec, KnownLayouts) {
  // Expected bytes produced independently with Python's struct module.
  struct Case {
    Row row;
    std::string hex;
  };
  const Case cases[] = {
      {{}, "0000"},
      {{Value::Int(1), Value::Text("ab"), Value::Null(), Value::Bool(true)},
       "04000201000000000000000402000000616200"
       "0101"},
      {{Value::Int(-1), Value::Int(INT64_MAX), Value::Int(INT64_MIN)},
       "030002ffffffffffffffff02ffffffffffffff7f020000000000000080"},
      {{Value::Float(-0.0), Value::Float(1.5), Value::Float(kInf), Value::Float(5e-324)},
       "040003000000000000008003000000000000f83f03000000000000f07f030100000000000000"},
      {{Value::Text(""), Value::Text("h\xC3\xA9llo \xE2\x9C\x93"), Value::Bytes({}),
        Value::Bytes({0, 255, 128})},
       "04000400000000040a00000068c3a96c6c6f20e29c930500000000050300000000ff80"},
      {{Value::Bool(false), Value::Bool(true), Value::Null(), Value::Int(0)},
       "04000100010100020000000000000000"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> want = hex(c.hex);
    EXPECT_EQ(serialize_row(c.row), want) << c.hex;
    auto back = deserialize_row(want);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.row);
  }
  // A 300-byte text: the length field needs two bytes.
  std::vector<uint8_t> want = hex("0100042c010000");
  want.insert(want.end(), 300, 'x');
  EXPECT_EQ(serialize_row({Value::Text(std::string(300, 'x'))}), want);
}

// Value::deserialize reads one value and returns it together with the input that remains after it.
TEST(RowCodec, SingleValueEncodings) {
  EXPECT_EQ(Value::Bytes({1, 2, 3}).serialize(), hex("0503000000010203"));
  auto r = Value::deserialize(hex("05030000000102030a"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->first, Value::Bytes({1, 2, 3}));
  EXPECT_EQ(r->second.size(), 1u);  // the trailing byte is left for the caller
}

// Bits are compared rather than values, because NaN never equals itself. NaN payload and sign,
// negative zero and the smallest subnormal must all survive.
TEST(RowCodec, RoundTripKeepsFloatBits) {
  const double quiet_nan_with_payload = std::bit_cast<double>(uint64_t{0x7ff8000000000123});
  const double negative_nan = std::bit_cast<double>(uint64_t{0xfff0000000000001});
  Row row = {Value::Float(quiet_nan_with_payload), Value::Float(negative_nan), Value::Float(-0.0),
             Value::Float(std::numeric_limits<double>::denorm_min())};
  auto back = deserialize_row(serialize_row(row));
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), row.size());
  for (size_t i = 0; i < row.size(); ++i)
    EXPECT_EQ(std::bit_cast<uint64_t>((*back)[i].as_float()),
              std::bit_cast<uint64_t>(row[i].as_float()));
}

// Each hex text is split into count, tag and payload; an empty error means the row must decode.
TEST(RowCodec, DecodeOutcomes) {
  struct Case {
    std::string hex;
    std::string error;
  };  // empty error: decodes
  // Lengths are checked before contents: a two-byte text with one byte present gives truncated
  // text, not invalid utf8, and a length of 4294967295 is reported as truncation too. A count of
  // two with one value fails on the missing second tag as an unknown tag.
  const Case cases[] = {
      {"", "row data too short"},
      {"00", "row data too short"},
      {"0200"
       "00",
       "unknown value type tag"},  // count 2, one value
      {"0100"
       "02"
       "01020304050607",
       "truncated int"},
      {"0100"
       "03"
       "0102030405060708",
       ""},
      {"0100"
       "03"
       "01020304050607",
       "truncated float"},
      {"0100"
       "04"
       "010000",
       "truncated text len"},
      {"0100"
       "04"
       "01000000"
       "ff",
       "invalid utf8"},
      {"0100"
       "04"
       "02000000"
       "c3",
       "truncated text"},
      {"0100"
       "04"
       "ffffffff"
       "61",
       "truncated text"},
      {"0100"
       "06",
       "unknown value type tag"},
      {"0100"
       "ff",
       "unknown value type tag"},
      {"0100"
       "01",
       "truncated bool"},
      {"0100"
       "0102",
       ""},
      {"0100"
       "05"
       "0300",
       "truncated bytes len"},
      {"0100"
       "05"
       "03000000"
       "0102",
       "truncated bytes"},
      {"0100"
       "05"
       "00000000",
       ""},
      {"0000"
       "ffff",
       ""},  // bytes after the last value are ignored
  };
  for (const auto& c : cases) {
    auto r = deserialize_row(hex(c.hex));
    // Decoding into a row that holds other values gives the same outcome.
    Row reused = {Value::Text("a longer text than fits in place"), Value::Int(5), Value::Null()};
    // deserialize_row_into must replace the reused row's three values, the long text included,
    // with exactly the decoded row.
    Status into = deserialize_row_into(hex(c.hex), reused);
    // Keeping some values or none: the others are checked all the same.
    const ValueMask none(4, false), first = {true, false, false, false};
    for (const ValueMask* keep : {&none, &first}) {
      Row kept = {Value::Text("a longer text than fits in place"), Value::Int(5)};
      Status s = deserialize_row_into(hex(c.hex), kept, keep);
      // Errors carry the same text under either mask, so values that are not kept are still read
      // and checked.
      if (!c.error.empty()) {
        EXPECT_EQ(s.ok() ? std::string() : std::string(s.error()), c.error) << c.hex;
        continue;
      }
      ASSERT_TRUE(s.ok() && r.ok()) << c.hex;
      ASSERT_EQ(kept.size(), r->size()) << c.hex;
      // A position the mask marks false must hold Value(); positions at or past the mask's four
      // entries compare with the full decode.
      for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], i < keep->size() && !(*keep)[i] ? Value() : (*r)[i])
            << c.hex << " value " << i;
    }
    // On success both entry points give the same row, and on failure both report the same error
    // text.
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.hex << ": " << r.error();
      ASSERT_TRUE(into.ok()) << c.hex << ": " << into.error();
      if (r.ok()) {
        EXPECT_EQ(reused, *r) << c.hex;
      }
    } else {
      ASSERT_FALSE(r.ok()) << c.hex;
      EXPECT_EQ(r.error(), c.error) << c.hex;
      ASSERT_FALSE(into.ok()) << c.hex;
      EXPECT_EQ(into.error(), c.error) << c.hex;
    }
  }
  // Encoded surrogates and overlong forms are not UTF-8.
  for (const char* bad : {"0100"
                          "04"
                          "03000000"
                          "eda080",
                          "0100"
                          "04"
                          "02000000"
                          "c0af",
                          "0100"
                          "04"
                          "04000000"
                          "f4908080"}) {
    // The three inputs are an encoded surrogate (ED A0 80), an overlong slash (C0 AF) and a code
    // point above U+10FFFF (F4 90 80 80).
    auto r = deserialize_row(hex(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "invalid utf8") << bad;
  }
  // A bool byte of 2 decodes as true, so the decoder accepts more than 0 and 1.
  auto b =
      deserialize_row(hex("0100"
                          "0102"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*b)[0], Value::Bool(true));
}

// One row is reused for rows that grow, shrink to empty and change kind at each position, and it
// must equal the source row after every decode.
TEST(RowCodec, RowsDecodedIntoOneRowInTurn) {
  const Row rows[] = {
      {Value::Text("first text, longer than a short string"), Value::Int(1), Value::Float(0.5)},
      {Value::Int(2), Value::Text("x"), Value::Null(), Value::Bytes({1, 2}), Value::Bool(false)},
      {},
      {Value::Text("short"), Value::Text(""), Value::Float(-0.0)},
      {Value::Text("again a text longer than a short string"), Value::Null()},
  };
  Row reused;
  for (const Row& row : rows) {
    ASSERT_TRUE(deserialize_row_into(serialize_row(row), reused).ok());
    EXPECT_EQ(reused, row);
  }
}

TEST(RowCodec, DecoderStaysInsideItsInput) {
  // Every strict prefix of a valid row fails cleanly; ASan catches any overread.
  Row row = {Value::Int(1),     Value::Float(2.5),    Value::Text("abc"),
             Value::Bool(true), Value::Bytes({9, 8}), Value::Null()};
  std::vector<uint8_t> full = serialize_row(row);
  // Every length from 0 up to one byte short of the full encoding is tried.
  for (size_t len = 0; len < full.size(); ++len) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(len));
    EXPECT_FALSE(deserialize_row(cut).ok()) << "prefix length " << len;
  }
}

}  // namespace
}  // namespace marlix::catalog
