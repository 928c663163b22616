// Decoding of what TDS clients send: PRELOGIN encryption, LOGIN7 fields,
// SQL batch text, RPC calls and every parameter value type, including the
// failure texts of cut-off or malformed input.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/tds/codec/login7.h"
#include "server/tds/codec/prelogin.h"
#include "server/tds/codec/rpc_request.h"
#include "server/tds/codec/rpc_values.h"
#include "server/tds/codec/sql_batch.h"
#include "server/tds/codec/transaction_request.h"
#include "server/tds/codec/utf16.h"
#include "server/tds/request_bytes.h"

namespace marlix::tds {
namespace {

using B = std::vector<uint8_t>;
using testing::all_headers;
using testing::cat;
using testing::intn;
using testing::kCollation;
using testing::login7;
using testing::named_proc;
using testing::nvarchar;
using testing::param;
using testing::u16;
using testing::u32;
using testing::u64;
using testing::w;

// ---------------------------------------------------------------- PRELOGIN

TEST(Prelogin, EncryptionOptionWalk) {
  // Each option is a token byte followed by a big-endian 2-byte offset and a 2-byte length, and
  // 0xFF ends the list; token 0x01 is ENCRYPTION. In the first case the list ends at byte 10, the
  // version byte sits at offset 11 and encryption at offset 12, whose value 1 is returned.
  struct Case {
    const char* what;
    B payload;
    std::optional<uint8_t> expected;
  };
  // Offsets count from the payload start. An entry whose offset lies past the end, or whose length
  // is 0, is passed over. An entry too short to hold its five bytes stops the search, and so does
  // a terminator.
  const std::vector<Case> cases = {
      {"version then encryption on", {0x00, 0, 11, 0, 1, 0x01, 0, 12, 0, 1, 0xFF, 9, 1}, 1},
      {"required", {0x01, 0, 6, 0, 1, 0xFF, 3}, 3},
      {"off", {0x01, 0, 6, 0, 1, 0xFF, 0}, 0},
      {"no encryption entry", {0x00, 0, 6, 0, 1, 0xFF, 9}, std::nullopt},
      {"entry past the payload is skipped, the next one counts",
       {0x01, 0, 200, 0, 1, 0x01, 0, 11, 0, 1, 0xFF, 1},
       1},
      {"zero-length entry is skipped", {0x01, 0, 10, 0, 0, 0x01, 0, 11, 0, 1, 0xFF, 3}, 3},
      {"entry cut short ends the walk", {0x00, 0, 6, 0, 1, 0x01, 0, 6}, std::nullopt},
      {"terminator first", {0xFF, 0x01, 0, 6, 0, 1, 1}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(prelogin_encryption(c.payload), c.expected) << c.what;
}

// ---------------------------------------------------------------- LOGIN7

TEST(Login7, FieldsAndDefaults) {
  // login7() scrambles the password with a nibble swap and XOR 0xA5. It decodes back to the typed
  // text, non-ASCII character included.
  auto full = parse_login7(login7("alice", "p\xC3\xA4ss!", "sales"));
  EXPECT_EQ(full.user, "alice");
  EXPECT_EQ(full.password, "p\xC3\xA4ss!");
  EXPECT_EQ(full.database, "sales");

  // An empty user and database fall back to sa and master; an empty password stays empty.
  auto empty = parse_login7(login7("", "", ""));
  EXPECT_EQ(empty.user, "sa");
  EXPECT_EQ(empty.password, "");
  EXPECT_EQ(empty.database, "master");

  // A payload shorter than the 94-byte fixed part yields the same defaults.
  auto shorter = parse_login7(B(91, 0));
  EXPECT_EQ(shorter.user, "sa");
  EXPECT_EQ(shorter.database, "master");
}

TEST(Login7, FieldsOutsideThePayloadReadEmpty) {
  B p = login7("bob", "secret", "db1");
  // User name length made to run past the end: only that field is lost.
  p[42] = 0xFF;
  p[43] = 0x7F;
  // The user's length word at bytes 42 to 43 becomes 0x7FFF characters, past the end, so only the
  // user falls back to its default.
  auto l = parse_login7(p);
  EXPECT_EQ(l.user, "sa");
  EXPECT_EQ(l.password, "secret");
  EXPECT_EQ(l.database, "db1");
  // Offset beyond the payload, and the largest offset and length together.
  p[68] = 0xFF;
  p[69] = 0xFF;
  // read_bvl_string takes the positions of the offset word and the length word; the database
  // offset 0xFFFF lies past the payload.
  EXPECT_EQ(read_bvl_string(p, 68, 70), "");
  p[70] = 0xFF;
  p[71] = 0xFF;
  // With the length also 0xFFFF, the largest offset and length together still read as empty.
  EXPECT_EQ(read_bvl_string(p, 68, 70), "");
  // Positions of the fields themselves beyond the payload.
  EXPECT_EQ(read_bvl_string(B(10, 0), 40, 42), "");
  // The password's offset and length words at bytes 44 to 47 run past a 45-byte payload, so the
  // result is empty.
  EXPECT_EQ(read_bvl_password(B(45, 0)), "");
}

// ---------------------------------------------------------------- SQL batch

TEST(SqlBatch, HeadersAndEncoding) {
  // ALL_HEADERS has a total length of 22. It holds one 18-byte header: a 4-byte length, a 2-byte
  // type (2, transaction descriptor), an 8-byte descriptor and a 4-byte outstanding count. 22 is
  // that header plus the 4-byte total.
  const B headers = cat({u32(22), u32(18), u16(2), B(8, 0), u32(1)});
  EXPECT_EQ(parse_sql_batch(cat({headers, w("SELECT 1")})), "SELECT 1");
  // Without headers, the whole even-length payload is read as UTF-16LE.
  EXPECT_EQ(parse_sql_batch(w("SELECT 2")), "SELECT 2");
  // Odd length without headers: UTF-8, invalid bytes replaced.
  EXPECT_EQ(parse_sql_batch(B{'a', 'b', 0xFF}), "ab\xEF\xBF\xBD");
  // A first number above the payload length skips nothing.
  const B big = cat({u32(200), B{'x', 0}});
  // 200 exceeds the 6-byte payload, so nothing is skipped and all six bytes decode as UTF-16LE: C8
  // 00 gives U+00C8, 00 00 gives a NUL, and 78 00 gives the x.
  EXPECT_EQ(parse_sql_batch(big), std::string("\xC3\x88\0x", 4));
  // Headers and nothing after them: an empty batch, not the headers as text.
  EXPECT_EQ(parse_sql_batch(headers), "");
  EXPECT_EQ(parse_sql_batch(B{}), "");
}

// ---------------------------------------------------------------- RPC values

struct ValueCase {
  const char* what;
  B bytes;  // type code, TYPE_INFO and value
  // nullopt expects a SQL NULL.
  std::optional<std::string> text;
  std::string error;  // empty when the value decodes
};

// Starts the reader at index 1, past the type code, and passes that code to read_param_value. A
// success must also leave the reader at its end, so a decoder that leaves bytes unread fails the
// case.
void check_values(const std::vector<ValueCase>& cases) {
  for (const auto& c : cases) {
    ByteReader in(c.bytes, 1);
    auto r = read_param_value(in, c.bytes[0]);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(*r, c.text) << c.what;
    EXPECT_TRUE(in.at_end()) << c.what << ": value not read to its end";
  }
}

// Fixed-width types carry no length byte. bit 0x02 prints 1, so any nonzero byte is true. money is
// the high 32 bits then the low 32, divided by 10000: 12345678 gives 1234.5678. datetime is a day
// count from 1900-01-01 plus 1/300-second ticks, so 300*3661+1 ticks is 01:01:01 and one tick,
// shown as .003.
TEST(RpcValues, FixedWidthTypes) {
  // smalldatetime is a 2-byte day count and 2-byte minutes, so 1 and 61 give 1900-01-02 01:01.
  // real 0x3DCCCCCD prints as 0.1, and float 1e20 prints every digit with no exponent.
  check_values({
      {"null type", {0x1F}, std::nullopt, ""},
      {"tinyint", {0x30, 0xFF}, "255", ""},
      {"bit", {0x32, 0x02}, "1", ""},
      {"smallint", {0x34, 0xFE, 0xFF}, "-2", ""},
      {"int", cat({{0x38}, u32(0x80000000)}), "-2147483648", ""},
      {"bigint", cat({{0x7F}, u64(0x8000000000000000ull)}), "-9223372036854775808", ""},
      {"real", cat({{0x3B}, u32(0x3DCCCCCD)}), "0.1", ""},
      {"float", cat({{0x3E}, u64(0x4415AF1D78B58C40ull)}), "100000000000000000000", ""},
      {"smallmoney", cat({{0x7A}, u32(static_cast<uint32_t>(-5000))}), "-0.5000", ""},
      {"money", cat({{0x3C}, u32(0), u32(12345678)}), "1234.5678", ""},
      {"money extreme", cat({{0x3C}, u32(0x80000000), u32(0)}), "-922337203685477.5808", ""},
      {"datetime day 0", cat({{0x3D}, u32(0), u32(0)}), "1900-01-01 00:00:00.000", ""},
      {"datetime day -1", cat({{0x3D}, u32(0xFFFFFFFF), u32(0)}), "1899-12-31 00:00:00.000", ""},
      {"datetime ticks", cat({{0x3D}, u32(45000), u32(300 * 3661 + 1)}), "2023-03-17 01:01:01.003",
       ""},
      {"smalldatetime", cat({{0x3A}, u16(1), u16(61)}), "1900-01-02 01:01:00", ""},
      {"truncated int", {0x38, 1, 2}, std::nullopt, "truncated 4-byte value"},
  });
}

// Nullable types are the type code, max length, actual length and value. Actual length 0 is NULL,
// and a length the type cannot have is an error. A 1-byte INTN is read unsigned (0xC8 is 200),
// while 2 bytes are signed (0x8000 is -32768).
TEST(RpcValues, NullableFixedTypes) {
  // DATETIMN of length 4 uses the smalldatetime layout (day 0 and 90 minutes give 01:30:00);
  // length 8 uses the datetime layout.
  check_values({
      {"intn 1 byte is unsigned", {0x26, 1, 1, 0xC8}, "200", ""},
      {"intn 2", {0x26, 2, 2, 0x00, 0x80}, "-32768", ""},
      {"intn 8", cat({{0x26, 8, 8}, u64(1234567890123ull)}), "1234567890123", ""},
      {"intn null", {0x26, 4, 0}, std::nullopt, ""},
      {"intn length 3", {0x26, 4, 3, 1, 2, 3}, std::nullopt, "unexpected INTN len 3"},
      {"intn value cut", {0x26, 4, 4, 1}, std::nullopt, "truncated vartype value"},
      {"intn header cut", {0x26, 4}, std::nullopt, "truncated vartype header"},
      {"bitn", {0x68, 1, 1, 0x00}, "0", ""},
      {"bitn null", {0x68, 1, 0}, std::nullopt, ""},
      {"fltn 8", cat({{0x6D, 8, 8}, u64(0xC004000000000000ull)}), "-2.5", ""},
      {"fltn 4", cat({{0x6D, 4, 4}, u32(0x3F800000)}), "1", ""},
      {"fltn length 2", {0x6D, 8, 2, 0, 0}, std::nullopt, "unexpected FLTN len 2"},
      {"moneyn 4", cat({{0x6E, 4, 4}, u32(10000)}), "1.0000", ""},
      {"moneyn length 5", {0x6E, 8, 5, 0, 0, 0, 0, 0}, std::nullopt, "unexpected MONEYN len 5"},
      {"datetimn 8 is decoded", cat({{0x6F, 8, 8}, u32(1), u32(300)}), "1900-01-02 00:00:01.000",
       ""},
      {"datetimn 4 is decoded", cat({{0x6F, 4, 4}, u16(0), u16(90)}), "1900-01-01 01:30:00", ""},
      {"datetimn null", {0x6F, 8, 0}, std::nullopt, ""},
      {"datetimn length 5", {0x6F, 8, 5, 0, 0, 0, 0, 0}, std::nullopt, "unexpected DATETIMN len 5"},
      {"datetimn value cut", {0x6F, 8, 8, 0, 0}, std::nullopt, "truncated DATETIMEN value"},
      {"datetimn header cut", {0x6F}, std::nullopt, "truncated DATETIMEN header"},
  });
}

// After the type come the max length, precision, scale and actual length, then a sign byte (0
// negative, 1 positive) and a little-endian magnitude; actual length 5 is the sign plus 4 bytes.
// 12345 at scale 2 with sign 0 is -123.45, and 16 bytes of 0xFF give 2^128-1 with all 39 digits.
TEST(RpcValues, Decimals) {
  // A scale over 38 is still applied as written: 7 at scale 40 prints with 39 zeros after the
  // point. Zero with sign 0 keeps its minus.
  check_values({
      {"negative scale 2", cat({{0x6A, 17, 18, 2, 5, 0}, u32(12345)}), "-123.45", ""},
      {"small fraction", cat({{0x6A, 17, 18, 3, 5, 1}, u32(5)}), "0.005", ""},
      {"scale 0", cat({{0x6C, 17, 18, 0, 5, 0}, u32(42)}), "-42", ""},
      {"negative zero keeps its sign", cat({{0x6A, 17, 18, 1, 5, 0}, u32(0)}), "-0.0", ""},
      {"38 digits", cat({{0x6A, 17, 38, 0, 17, 1}, B(16, 0xFF)}),
       "340282366920938463463374607431768211455", ""},
      {"scale beyond 38", cat({{0x6A, 17, 38, 40, 5, 1}, u32(7)}),
       "0.0000000000000000000000000000000000000007", ""},
      {"null", {0x6A, 17, 18, 2, 0}, std::nullopt, ""},
      {"header cut", {0x6A, 17, 18}, std::nullopt, "truncated DECIMALN header"},
      {"length missing", {0x6A, 17, 18, 2}, std::nullopt, "truncated DECIMALN actualLen"},
      {"value cut", {0x6A, 17, 18, 2, 5, 1, 0}, std::nullopt, "truncated DECIMALN value"},
  });
}

TEST(RpcValues, GuidDateAndTimeTypes) {
  // The first four bytes, the next two and the next two are each reversed, and the last eight
  // print in order, so 78 56 34 12 gives 12345678; the hex is lowercase.
  const B guid = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x9A, 0xBC, 1, 2, 3, 4, 5, 0xEF};
  // DATE is a 3-byte day count from 0001-01-01 (0x0B2443 = 730179 days gives 2000-03-01). TIME at
  // scale 7 counts 100 ns units, so 0x989680 = 10,000,000 is one second; scale 0 uses 3 bytes, so
  // 0x0E10 = 3600 s. DATETIME2 is time then date: 3+3 bytes at scale 0 and 5+3 at scale 7, so
  // lengths 3 and 12 are refused. DATETIMEOFFSET adds a signed 2-byte minute offset, and -330
  // prints as -05:30.
  check_values({
      {"guid", cat({{0x24, 0x10, 0x10}, guid}), "12345678-1234-5678-9abc-0102030405ef", ""},
      {"guid null", {0x24, 0x10, 0}, std::nullopt, ""},
      {"guid length 4", {0x24, 0x10, 4, 1, 2, 3, 4}, std::nullopt, "unexpected GUID len 4"},
      {"guid without max length", {0x24}, std::nullopt, "truncated byte-length value"},
      {"date 0001-01-01", {0x28, 3, 0, 0, 0}, "0001-01-01", ""},
      {"date 2000-03-01", {0x28, 3, 0x43, 0x24, 0x0B}, "2000-03-01", ""},
      {"date length 2", {0x28, 2, 0, 0}, std::nullopt, "unexpected DATE len 2"},
      {"date payload cut", {0x28, 3, 0}, std::nullopt, "truncated byte-length payload"},
      {"time scale 7", {0x29, 7, 5, 0x80, 0x96, 0x98, 0x00, 0x00}, "00:00:01.0000000", ""},
      {"time scale 0", {0x29, 0, 3, 0x10, 0x0E, 0x00}, "01:00:00", ""},
      {"time scale 3 fraction", {0x29, 3, 3, 0x05, 0x00, 0x00}, "00:00:00.005", ""},
      {"time scale missing", {0x29}, std::nullopt, "truncated temporal scale"},
      {"time scale 8", {0x29, 8, 3, 0, 0, 0}, std::nullopt, "unsupported temporal scale 8"},
      {"time null", {0x29, 7, 0}, std::nullopt, ""},
      {"datetime2", {0x2A, 0, 6, 0x0F, 0x00, 0x00, 0x43, 0x24, 0x0B}, "2000-03-01 00:00:15", ""},
      {"datetime2 too short", {0x2A, 0, 3, 0, 0, 0}, std::nullopt, "unexpected DATETIME2 len 3"},
      {"datetime2 time too long", cat({{0x2A, 7, 12}, B(12, 0)}), std::nullopt,
       "unexpected DATETIME2 len 12"},
      {"datetimeoffset negative",
       cat({{0x2B, 0, 8, 0, 0, 0, 0x43, 0x24, 0x0B}, u16(static_cast<uint16_t>(-330))}),
       "2000-03-01 00:00:00-05:30", ""},
      {"datetimeoffset positive", cat({{0x2B, 0, 8, 0, 0, 0, 0, 0, 0}, u16(60)}),
       "0001-01-01 00:00:00+01:00", ""},
      {"datetimeoffset too short",
       {0x2B, 0, 5, 0, 0, 0, 0, 0},
       std::nullopt,
       "unexpected DATETIMEOFFSET len 5"},
  });
}

// Old byte-length types have a 1-byte max and actual length. BIGVAR types use 2-byte lengths with
// 0xFFFF meaning NULL, and character types add the 5-byte collation. Binary prints as 0x plus
// uppercase hex, even when empty. A max length of 0xFFFF switches to PLP: an 8-byte total, then
// chunks each led by a 4-byte length and ended by a zero length. An all-ones total is NULL, and a
// missing terminator is accepted.
TEST(RpcValues, BinaryAndCharacterTypes) {
  // ntext, text and image use a 4-byte max length and a 4-byte actual length, with 0xFFFFFFFF as
  // NULL; image carries no collation. xml takes one schema byte of 0 and then a PLP body.
  check_values({
      {"varbinary", {0x25, 10, 2, 0xAB, 0x01}, "0xAB01", ""},
      {"binary null", {0x2D, 10, 0}, std::nullopt, ""},
      {"varchar", {0x27, 10, 2, 'h', 'i'}, "hi", ""},
      {"char without max length", {0x2F}, std::nullopt, "truncated byte-length value"},
      {"bigvarbinary", cat({{0xA5}, u16(100), u16(3), {1, 2, 0xFF}}), "0x0102FF", ""},
      {"bigvarbinary empty", cat({{0xA5}, u16(100), u16(0)}), "0x", ""},
      {"bigvarbinary null", cat({{0xA5}, u16(100), u16(0xFFFF)}), std::nullopt, ""},
      {"bigvarbinary max", cat({{0xA5}, u16(0xFFFF), u64(3), u32(2), {1, 2}, u32(1), {3}, u32(0)}),
       "0x010203", ""},
      {"bigvarbinary maxlen cut", {0xA5, 1}, std::nullopt, "truncated VARBINARY maxlen"},
      {"bigvarbinary length cut", cat({{0xA5}, u16(10), {1}}), std::nullopt,
       "truncated VARBINARY actualLen"},
      {"bigvarbinary value cut", cat({{0xA5}, u16(10), u16(5), {1}}), std::nullopt,
       "truncated VARBINARY value"},
      {"bigvarchar invalid utf8", cat({{0xA7}, u16(10), kCollation, u16(2), {'a', 0xC3}}),
       "a\xEF\xBF\xBD", ""},
      {"bigvarchar collation cut", cat({{0xA7}, u16(10), {9, 4}}), std::nullopt,
       "truncated VARCHAR collation"},
      {"bigvarchar max", cat({{0xA7}, u16(0xFFFF), kCollation, u64(2), u32(2), {'o', 'k'}, u32(0)}),
       "ok", ""},
      {"nvarchar", cat({{0xE7}, u16(20), kCollation, u16(4), w("\xC3\xA9t")}), "\xC3\xA9t", ""},
      {"nchar null", cat({{0xEF}, u16(20), kCollation, u16(0xFFFF)}), std::nullopt, ""},
      {"nvarchar maxlen cut", {0xE7}, std::nullopt, "truncated NVARCHAR maxlen"},
      {"nvarchar value cut", cat({{0xE7}, u16(20), kCollation, u16(4), {'a'}}), std::nullopt,
       "truncated NVARCHAR value"},
      {"nvarchar max in two chunks",
       cat({{0xE7}, u16(0xFFFF), kCollation, u64(6), u32(4), w("ab"), u32(2), w("c"), u32(0)}),
       "abc", ""},
      {"nvarchar max null", cat({{0xE7}, u16(0xFFFF), kCollation, u64(~0ull)}), std::nullopt, ""},
      {"nvarchar max without terminator",
       cat({{0xE7}, u16(0xFFFF), kCollation, u64(2), u32(2), w("z")}), "z", ""},
      {"nvarchar max length cut", cat({{0xE7}, u16(0xFFFF), kCollation, {1, 2}}), std::nullopt,
       "truncated PLP length"},
      {"nvarchar max chunk cut",
       cat({{0xE7}, u16(0xFFFF), kCollation, u64(9), u32(0xFFFFFFFF), {1}}), std::nullopt,
       "truncated PLP chunk"},
      {"ntext", cat({{0x63}, u32(0x7FFFFFFE), kCollation, u32(4), w("hi")}), "hi", ""},
      {"ntext null", cat({{0x63}, u32(0x7FFFFFFE), kCollation, u32(0xFFFFFFFF)}), std::nullopt, ""},
      {"text", cat({{0x23}, u32(100), kCollation, u32(2), {'o', 'k'}}), "ok", ""},
      {"image", cat({{0x22}, u32(100), u32(1), {0x7F}}), "0x7F", ""},
      {"ntext header cut", {0x63, 1, 2, 3}, std::nullopt, "truncated long-length value"},
      {"ntext payload cut", cat({{0x63}, u32(100), kCollation, u32(0x7FFFFFFF), {1}}), std::nullopt,
       "truncated long-length payload"},
      {"xml", cat({{0xF1, 0}, u64(4), u32(4), w("<a"), u32(0)}), "<a", ""},
      {"unknown type", {0xF0}, std::nullopt, "unsupported RPC parameter type 0xF0"},
  });
}

// format_real and format_float print without exponents. format_datetime drops partial
// milliseconds: 25919999 ticks leave 299 ticks, or 996.67 ms, printed as .996, on day 2958463,
// which is 9999-12-31.
TEST(RpcValues, Formatters) {
  EXPECT_EQ(format_hex({}), "0x");
  EXPECT_EQ(format_real(3.4028235e38f), "340282350000000000000000000000000000000");
  EXPECT_EQ(format_float(1e-7), "0.0000001");
  EXPECT_EQ(format_money(0), "0.0000");
  EXPECT_EQ(format_datetime(cat({u32(2958463), u32(25919999)})), "9999-12-31 23:59:59.996");
}

// ---------------------------------------------------------------- RPC packets

TEST(RpcPacket, ProcedureByNameAndById) {
  // Names match ignoring case, square brackets, a schema prefix and trailing spaces, and map to
  // the standard procedure ids, sp_executesql 10 up to sp_unprepare 15. Any other name keeps id 0.
  struct Case {
    std::string name;
    uint16_t id;
  };
  for (const auto& c : std::vector<Case>{{"[sys].[SP_EXECUTESQL]", 10},
                                         {"sp_prepare", 11},
                                         {"dbo.sp_execute ", 12},
                                         {"Sp_PrepExec", 13},
                                         {"sp_unprepare", 15},
                                         {"sp_tables", 0}}) {
    // Each name is sent after ALL_HEADERS with no parameters.
    auto r = parse_rpc_packet(cat({all_headers(), named_proc(c.name)}));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->proc_id, c.id) << c.name;
    EXPECT_TRUE(r->params.empty());
  }
  // Without ALL_HEADERS the packet still parses, and the stored name is lowercased.
  auto lowered = parse_rpc_packet(named_proc("SP_Tables"));
  ASSERT_TRUE(lowered.ok());
  EXPECT_EQ(lowered->proc_name, "sp_tables");

  // By id, after ALL_HEADERS: the parameters follow the id and the flags.
  auto by_id =
      parse_rpc_packet(cat({all_headers(), u16(0xFFFF), u16(13), u16(0), param("", intn(5))}));
  ASSERT_TRUE(by_id.ok()) << by_id.error();
  EXPECT_EQ(by_id->proc_id, 13);
  EXPECT_EQ(by_id->proc_name, "");
  ASSERT_EQ(by_id->params.size(), 1u);
  EXPECT_EQ(by_id->params[0], (RpcParam{"", "5"}));
}

TEST(RpcPacket, Parameters) {
  // Leading @ signs are stripped from parameter names, so @@@stmt becomes stmt and @@ becomes
  // empty. Status 1 on @p leaves its value unchanged, and an INTN of actual length 0 arrives as
  // NULL.
  auto r = parse_rpc_packet(cat(
      {named_proc("sp_executesql"), param("@@@stmt", nvarchar("SELECT @p")),
       param("@params", nvarchar("@p int")), param("@p", intn(-7), 1), param("@@", {0x26, 4, 0})}));
  ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<RpcParam> expected = {
      {"stmt", "SELECT @p"}, {"params", "@p int"}, {"p", "-7"}, {"", std::nullopt}};
  EXPECT_EQ(r->params, expected);
}

TEST(RpcPacket, CutOffAndMalformedMessages) {
  // head and first are a valid procedure and one complete parameter that the cut cases build on.
  const B head = named_proc("sp_executesql");
  const B first = param("a", intn(1));
  struct Case {
    const char* what;
    B payload;
    std::string error;  // empty: decodes, keeping `kept` parameters
    size_t kept = 0;
  };
  // A payload of only a few bytes, with or without headers, is too short, and a cut name or
  // missing flags fail. A trailing parameter cut inside its name or before its status byte is
  // dropped and the earlier ones are kept. A cut after the status byte fails with unexpected end.
  // Declared lengths near the 32-bit limit must report truncation.
  const std::vector<Case> cases = {
      {"empty", {}, "RPC payload too short"},
      {"three bytes", {1, 0, 0}, "RPC payload too short"},
      {"headers and two bytes", cat({all_headers(), {1, 0}}), "RPC payload too short"},
      {"id without flags", cat({u16(0xFFFF), u16(10)}), "truncated option flags"},
      {"name cut", cat({u16(20), w("sp_")}), "truncated proc name"},
      {"name without flags", cat({u16(2), w("sp")}), "truncated option flags"},
      {"name cut keeps earlier parameters", cat({head, first, {5, 'x', 0}}), "", 1},
      {"no status byte keeps earlier parameters", cat({head, first, {1, 'x', 0}}), "", 1},
      {"cut after the status byte", cat({head, first, {1, 'x', 0, 0}}), "unexpected end"},
      {"bad value", cat({head, param("b", {0x26, 4, 3, 1, 2, 3})}), "unexpected INTN len 3"},
      {"huge declared lengths",
       cat({head, param("c", cat({{0x63}, u32(~0u), kCollation, u32(0xFFFFFFFE)}))}),
       "truncated long-length payload"},
  };
  for (const auto& c : cases) {
    auto r = parse_rpc_packet(c.payload);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(r->params.size(), c.kept) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

// ---------------------------------------------------------------- transactions

TEST(TransactionRequest, KindsAndFlags) {
  // The request type is a 2-byte code after optional ALL_HEADERS, and this begin request is
  // followed by two zero bytes.
  auto begin = parse_transaction_request(cat({all_headers(), u16(kTmBegin), {0}, {0}}));
  ASSERT_TRUE(begin.ok()) << begin.error();
  EXPECT_EQ(begin->type, kTmBegin);

  // Commit carries a name length in bytes (4 for the UTF-16 tx), the name, and a flag byte of 0,
  // so begin_again stays false.
  auto commit = parse_transaction_request(cat({all_headers(), u16(kTmCommit), {4}, w("tx"), {0}}));
  ASSERT_TRUE(commit.ok()) << commit.error();
  EXPECT_EQ(commit->type, kTmCommit);
  EXPECT_FALSE(commit->begin_again);

  // Rollback with an empty name and flag byte 1 sets begin_again; this packet has no ALL_HEADERS,
  // which the parser also accepts.
  auto again = parse_transaction_request(cat({u16(kTmRollback), {0}, {1}, {2, 0}}));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->type, kTmRollback);
  EXPECT_TRUE(again->begin_again);

  // A single byte cannot hold the type code; a name length of 9 with one byte after it is a cut
  // name.
  EXPECT_EQ(parse_transaction_request(B{5}).error(), "transaction request too short");
  EXPECT_EQ(parse_transaction_request(cat({u16(kTmCommit), {9, 'a'}})).error(),
            "truncated transaction name");
}

TEST(TransactionRequest, EnvChangeCarriesTheDescriptor) {
  // ENVCHANGE token 0xE3 has a 2-byte length of 11: a type byte, two 1-byte lengths and the 8-byte
  // descriptor. Begin (type 8) gives the little-endian descriptor as the new value with an empty
  // old value. Commit (type 9) has an empty new value and the descriptor as the old one.
  EXPECT_EQ(tok_envchange_transaction(kEnvBeginTransaction, 0x0807060504030201ull),
            (B{0xE3, 11, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
  EXPECT_EQ(tok_envchange_transaction(kEnvCommitTransaction, 1),
            (B{0xE3, 11, 0, 9, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace marlix::tds
