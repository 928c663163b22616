// Token builders against byte strings worked out by hand from the protocol's
// token layouts, and every answer also walked by the independent reader.
#include "server/tds/codec/tokens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "catalog/value.h"
#include "common/memory_limit.h"
#include "common/reply_limit.h"
#include "common/request_memory.h"
#include "server/tds/hex.h"
#include "server/tds/token_reader.h"

namespace marlix::tds {
namespace {

using testing::cat;
using testing::hex;
using testing::read_tokens;
using testing::ucs2;

const Bytes kColumnPrefix =
    hex("00000000 0900 E7 401F 0904D00034");  // user type, flags, NVARCHAR(4000), collation

TEST(TdsTokens, DoneLayout) {
  EXPECT_EQ(tok_done(0x0011, 0x00C1, 3), hex("FD 1100 C100 0300000000000000"));
  EXPECT_EQ(tok_done(0x0021, 0, 0x0102030405060708), hex("FD 2100 0000 0807060504030201"));
  EXPECT_EQ(tok_done_kind(kTokDoneProc, 0, 0, 0), hex("FE 0000 0000 0000000000000000"));
}

TEST(TdsTokens, ErrorAndInfoLayout) {
  // Body: number, state, class, message (u16 units), server (u8 units),
  // empty procedure, line 0: 4+1+1+2+2*2+1+18+1+4 = 36 bytes.
  const Bytes expected = cat({hex("AA 2400 50C30000 10 10 0200"), ucs2("no"), hex("09"),
                              ucs2("MarlixSQL"), hex("00 00000000")});
  EXPECT_EQ(tok_error_or_info(kTokError, 50000, 16, "no"), expected);

  struct Case {
    uint8_t token;
    uint8_t state;
    uint8_t klass;
  };
  for (const Case& c : {Case{kTokError, 20, 20}, Case{kTokError, 1, 16}, Case{kTokError, 16, 16},
                        Case{kTokInfo, 0, 0}, Case{kTokInfo, 20, 0}}) {
    const Bytes t = tok_error_or_info(c.token, 1, c.state, "m");
    EXPECT_EQ(t[0], c.token);
    EXPECT_EQ(t[7], c.state) << int(c.token) << "/" << int(c.state);
    EXPECT_EQ(t[8], c.klass) << int(c.token) << "/" << int(c.state);
  }
}

TEST(TdsTokens, ErrorResponseForEmptyMessage) {
  const Bytes expected = cat({hex("AA 2000 50C30000 10 10 0000 09"), ucs2("MarlixSQL"),
                              hex("00 00000000"), hex("FD 0300 0000 0000000000000000")});
  EXPECT_EQ(build_error_response(""), expected);
}

TEST(TdsTokens, OverlongErrorMessageIsCutToFitItsLengthField) {
  const std::string message(40000, 'e');
  const Bytes t = tok_error_or_info(kTokError, 50000, 16, message);
  const size_t body = t[1] | (t[2] << 8);
  EXPECT_EQ(body + 3, t.size());
  const auto tokens = read_tokens(t);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_GT(tokens[0].message.size(), 32000u);
  EXPECT_EQ(tokens[0].message, message.substr(0, tokens[0].message.size()));
}

TEST(TdsTokens, ResultWithTwoColumnsAndNoRows) {
  const Bytes expected = cat({hex("81 0200"), kColumnPrefix, hex("01"), ucs2("a"), kColumnPrefix,
                              hex("02"), ucs2("bc"), hex("FD 1100 0000 0000000000000000")});
  EXPECT_EQ(build_result_set({"a", "bc"}, {}, 0, kCmdInsert), expected);
}

TEST(TdsTokens, ResultWithoutColumnsIsOnlyDoneWithItsCommand) {
  EXPECT_EQ(build_result_set({}, {{std::string("ignored")}}, 3, kCmdInsert),
            hex("FD 1100 C100 0300000000000000"));
}

TEST(TdsTokens, RowsKeepNullDistinctFromEmptyAndCountSurrogatePairs) {
  // U+1F600 is the pair D83D DE00: 4 bytes.
  const Bytes out = build_result_set(
      {"v"}, {{std::nullopt}, {std::string()}, {std::string("\xF0\x9F\x98\x80")}}, 9, kCmdNone);
  const Bytes expected =
      cat({hex("81 0100"), kColumnPrefix, hex("01"), ucs2("v"), hex("D1 FFFF"), hex("D1 0000"),
           hex("D1 0400 3DD8 00DE"), hex("FD 1100 0000 0300000000000000")});
  EXPECT_EQ(out, expected);
}

TEST(TdsTokens, LongValueMakesItsColumnMaxWithChunkedValues) {
  const std::string long_text(4001, 'x');  // 8002 bytes: past NVARCHAR(4000)
  const Bytes out = build_result_set(
      {"short", "long"}, {{std::string("s"), long_text}, {std::string("t"), std::nullopt}}, 0,
      kCmdNone);
  const auto tokens = read_tokens(out);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].max_lengths, (std::vector<uint16_t>{8000, 0xFFFF}));
  EXPECT_EQ(tokens[1].values[1], long_text);
  EXPECT_EQ(tokens[2].values[0], "t");
  EXPECT_EQ(tokens[2].values[1], std::nullopt);
  // First long value: total length, then chunks and the zero terminator.
  const Bytes total = hex("421F000000000000");
  EXPECT_NE(std::search(out.begin(), out.end(), total.begin(), total.end()), out.end());
  // A NULL in a MAX column is the all-ones total length.
  const Bytes plp_null = hex("FFFFFFFFFFFFFFFF FD");
  EXPECT_NE(std::search(out.begin(), out.end(), plp_null.begin(), plp_null.end()), out.end());
}

TEST(TdsTokens, ValueOfExactlyDeclaredLengthStaysInline) {
  const Bytes out = build_result_set({"v"}, {{std::string(4000, 'y')}}, 0, kCmdNone);
  const auto tokens = read_tokens(out);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].max_lengths, (std::vector<uint16_t>{8000}));
  EXPECT_EQ(tokens[1].values[0]->size(), 4000u);
}

TEST(TdsTokens, LongNamesAreCutWithoutSplittingAPair) {
  const std::string pair = "\xF0\x9F\x98\x80";
  struct Case {
    std::string name;
    size_t units;
  };
  for (const Case& c : {Case{std::string(300, 'n'), 255}, Case{std::string(254, 'n') + pair, 254},
                        Case{std::string(253, 'n') + pair, 255}}) {
    const Bytes out = build_result_set({c.name}, {}, 0, kCmdNone);
    EXPECT_EQ(out[3 + kColumnPrefix.size()], c.units);
    const auto tokens = read_tokens(out);
    ASSERT_EQ(tokens.size(), 2u);
  }
}

TEST(TdsTokens, ExecutorResultUsesDisplayTexts) {
  executor::ResultSet rs;
  rs.columns = {"i", "f", "b", "n", "t"};
  rs.rows.push_back({catalog::Value::Int(-7), catalog::Value::Float(0.5),
                     catalog::Value::Bool(true), catalog::Value::Null(),
                     catalog::Value::Text("hé")});
  const auto tokens = read_tokens(result_set_to_tds(rs, kCmdInsert));
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].values,
            (std::vector<std::optional<std::string>>{"-7", "0.5", "true", std::nullopt, "hé"}));
  EXPECT_EQ(tokens[2].command, 0);
  EXPECT_EQ(tokens[2].count, 1u);

  executor::ResultSet changed;
  changed.rows_affected = 4;
  EXPECT_EQ(result_set_to_tds(changed, kCmdDelete), hex("FD 1100 C400 0400000000000000"));
}

// Rows are encoded straight from the values; the bytes are those of the
// display texts through build_result_set, also when a long value makes its
// column NVARCHAR(MAX) and in cells past the declared columns.
TEST(TdsTokens, ExecutorResultMatchesItsDisplayTexts) {
  using catalog::Value;
  const std::string long_text(4001, 'x');
  const std::vector<std::vector<Value>> rows_of[] = {
      {{Value::Int(1), Value::Text("a\xC3\xA9\xF0\x9F\x98\x80")}, {Value::Null(), Value::Text("")}},
      {{Value::Int(2), Value::Text(long_text)}, {Value::Null(), Value::Text("short")}},
      {{Value::Int(3), Value::Text("b"), Value::Text(long_text)}},
      {},
      // Every kind of value, integers at their extremes.
      {{Value::Int(INT64_MIN), Value::Float(-2.5)},
       {Value::Int(INT64_MAX), Value::Bool(true)},
       {Value::Int(0), Value::Bytes({1, 2})},
       {Value::Int(-7), Value::Float(1e300)}},
  };
  for (const auto& rows : rows_of) {
    executor::ResultSet rs;
    rs.columns = {"id", "v"};
    rs.rows = rows;
    std::vector<TextRow> texts;
    for (const auto& row : rows) {
      TextRow& t = texts.emplace_back();
      for (const auto& v : row)
        t.push_back(v.is_null() ? std::nullopt : std::optional<std::string>(v.to_string()));
    }
    EXPECT_EQ(result_set_to_tds(rs, kCmdNone), build_result_set(rs.columns, texts, 0, kCmdNone));
  }
}

// An answer past what one reply may carry is the error in its place, on the
// straight path (values that fit NVARCHAR(4000)) and on the NVARCHAR(MAX)
// one; the bound counts the UTF-16 bytes the rows take, not their UTF-8.
TEST(TdsTokens, ExecutorResultPastOneReplyIsTheError) {
  using catalog::Value;
  struct Case {
    const char* what;
    std::size_t rows, chars;
  };
  const Case cases[] = {
      // 4,003 bytes a row: 272 MB.
      {"many rows of 2,000 characters", 68000, 2000},
      {"9 values of 16 MiB", 9, 16 << 20},
  };
  for (const Case& c : cases) {
    executor::ResultSet rs;
    rs.columns = {"v"};
    rs.rows.assign(c.rows, {Value::Text(std::string(c.chars, 'x'))});
    EXPECT_EQ(result_set_to_tds(rs, kCmdNone), build_error_response(kReplyTooLarge)) << c.what;
  }
}

// The tokens of a result count against the memory limit for the request
// that builds them, from before they are built until the request ends: an
// answer the limit cannot cover is the limit's error in its place, on both
// paths, and one that fits leaves its bytes counted.
TEST(TdsTokens, ExecutorResultPastTheMemoryLimitIsTheLimitsError) {
  using catalog::Value;
  set_memory_limit(8 << 20);
  struct Case {
    const char* what;
    std::size_t rows, chars;
    bool fits;
  };
  const Case cases[] = {
      {"rows of short texts, 10 MB of tokens", 2500, 2000, false},
      {"long texts, 10 MB of tokens", 5, 1 << 20, false},
      {"rows of short texts, 2 MB of tokens", 500, 2000, true},
      {"long texts, 2 MB of tokens", 1, 1 << 20, true},
  };
  for (const Case& c : cases) {
    executor::ResultSet rs;
    rs.columns = {"v"};
    rs.rows.assign(c.rows, {Value::Text(std::string(c.chars, 'x'))});
    RequestMemory request;
    const Bytes answer = result_set_to_tds(rs, kCmdNone);
    if (c.fits) {
      ASSERT_FALSE(answer.empty());
      EXPECT_EQ(answer.front(), kTokColMetadata) << c.what;
      EXPECT_GE(request.charge().used(), answer.size()) << c.what;
    } else {
      EXPECT_EQ(answer, build_error_response(memory_limit_message())) << c.what;
    }
  }
  EXPECT_EQ(memory_in_use(), 0u);
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
}

TEST(TdsTokens, LoginResponse) {
  const Bytes expected = cat({
      hex("E3 1700 01 04"),
      ucs2("main"),
      hex("06"),
      ucs2("master"),
      // INFO: 4+1+1+2+2*37+1+18+1+4 = 106 bytes
      hex("AB 6A00 45160000 00 00 2500"),
      ucs2("Changed database context to MarlixSQL"),
      hex("09"),
      ucs2("MarlixSQL"),
      hex("00 00000000"),
      // LOGINACK: 1+4+1+18+4 = 28 bytes
      hex("AD 1C00 01 74000004 09"),
      ucs2("MarlixSQL"),
      hex("01000000"),
      // The answer's last DONE: "more" clear.
      hex("FD 0000 0000 0000000000000000"),
  });
  EXPECT_EQ(build_login_response("main"), expected);
}

TEST(TdsTokens, PreloginResponse) {
  const Bytes expected =
      hex("00 001A 0006 | 01 0020 0001 | 02 0021 0001 | 03 0022 0004 | 04 0026 0001 | FF"
          "| 0C000BB80000 | 02 | 00 | 00000001 | 00");
  const Bytes out = build_prelogin_response_with_encryption(2);
  ASSERT_EQ(out.size(), 39u);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out[25], 0xFF);
  EXPECT_EQ(build_prelogin_response_with_encryption(1)[32], 1);
}

TEST(TdsTokens, ReturnValueInt) {
  EXPECT_EQ(build_return_value_int("", 1, 42),
            hex("AC 0100 00 01 00000000 0000 26 04 04 2A000000"));
  EXPECT_EQ(build_return_value_int("@h", 2, -1),
            cat({hex("AC 0200 02"), ucs2("@h"), hex("01 00000000 0000 26 04 04 FFFFFFFF")}));
}

TEST(TdsTokens, EndAnswerClearsOnlyTheLastDonesMoreBit) {
  Bytes answer = build_result_set({}, {}, 1, kCmdInsert);
  append(answer, build_error_response("bad"));
  end_answer(answer);
  const auto tokens = read_tokens(answer);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].status, 0x0011);
  EXPECT_EQ(tokens[2].status, 0x0002);

  Bytes proc = tok_done_kind(kTokDoneProc, 0x0011, 0, 0);
  end_answer(proc);
  EXPECT_EQ(proc[1], 0x10);

  Bytes not_done = tok_return_status(1);
  end_answer(not_done);
  EXPECT_EQ(not_done, hex("79 01000000"));
}

}  // namespace
}  // namespace marlix::tds
