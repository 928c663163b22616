#include "common/utf8.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marlix {
namespace {

// A validator written from the definition, not the byte tables: a sequence
// is valid when its bit pattern decodes to a scalar value that needs exactly
// that many bytes.
bool reference_valid(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    size_t len;
    char32_t cp;
    if (b0 < 0x80)
      len = 1, cp = b0;
    else if ((b0 & 0xE0) == 0xC0)
      len = 2, cp = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0)
      len = 3, cp = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0)
      len = 4, cp = b0 & 0x07;
    else
      return false;
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<uint8_t>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (len != shortest || !is_scalar_value(cp)) return false;
    i += len;
  }
  return true;
}

// Every string of up to four bytes drawn from the boundaries of the lead and
// continuation ranges, alone and after an ASCII run long enough for the
// word-at-a-time path: the validator agrees with the definition, each
// well-formed sequence's length is reported, and lossy decoding leaves valid
// text as it is and changes every invalid text.
TEST(Utf8, ValidationAgreesWithTheDefinition) {
  const uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                           0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> inputs{""};
  for (size_t len = 1; len <= 4; ++len) {
    const size_t before = inputs.size();
    for (size_t i = 0; i < before; ++i)
      if (inputs[i].size() == len - 1)
        for (uint8_t b : edges) inputs.push_back(inputs[i] + static_cast<char>(b));
  }
  for (const std::string& tail : inputs) {
    for (const std::string& s :
         {tail, std::string("abcdefghi") + tail, tail + "abcdefghijklmnop"}) {
      const bool valid = reference_valid(s);
      ASSERT_EQ(is_valid_utf8(s), valid) << testing::PrintToString(s);
      ASSERT_EQ(utf8_from_bytes_lossy(s) == s, valid) << testing::PrintToString(s);
      if (!s.empty()) {
        size_t first = 1;
        while (first <= s.size() && !reference_valid(s.substr(0, first))) ++first;
        const size_t want = first <= 4 && first <= s.size() ? first : 0;
        ASSERT_EQ(utf8_sequence_length(s, 0), want) << testing::PrintToString(s);
      }
    }
  }
}

// Sequences at every offset from the start of the text and from its end,
// across the 8- and 16-byte blocks the validator checks ASCII in: it agrees
// with the definition wherever a sequence falls, so a block boundary never
// hides a bad byte nor splits a good sequence.
TEST(Utf8, ValidationAgreesAtEveryAlignment) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"highest scalar", "\xF4\x8F\xBF\xBF", true},
      {"below the surrogates", "\xED\x9F\xBF", true},
      {"mixed",
       "a\xC3\xA9\xE2\x82\xAC"
       "b\xF0\x9F\x98\x80",
       true},
      {"overlong two", "\xC0\xAF", false},
      {"overlong two, C1", "\xC1\xBF", false},
      {"overlong three", "\xE0\x80\xAF", false},
      {"overlong four", "\xF0\x80\x80\xAF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"truncated two", "\xC3", false},
      {"truncated three", "\xE2\x82", false},
      {"truncated four", "\xF0\x9F\x98", false},
      {"lone continuation", "\x80", false},
      {"continuation missing", "\xE2\x28\xA1", false},
      {"FF byte", "\xFF", false},
      {"ASCII high bit only in the last byte", "\x7F\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(reference_valid(c.bytes), c.valid);
    for (size_t before = 0; before <= 33; ++before) {
      for (size_t after = 0; after <= 33; ++after) {
        const std::string s = std::string(before, 'x') + c.bytes + std::string(after, 'y');
        ASSERT_EQ(is_valid_utf8(s), c.valid) << before << " before, " << after << " after";
        // A text cut inside the sequence is invalid unless the cut falls
        // between whole characters.
        for (size_t cut = before; cut < before + c.bytes.size(); ++cut) {
          const std::string part = s.substr(0, cut);
          ASSERT_EQ(is_valid_utf8(part), reference_valid(part)) << before << " before, cut " << cut;
        }
      }
    }
  }
}

// Every code point round-trips through encoding and decoding; a surrogate or
// a value past U+10FFFF is written as U+FFFD.
TEST(Utf8, EncodesEveryScalarValue) {
  for (char32_t c = 0; c <= 0x110000; ++c) {
    std::string s;
    utf8_append(s, c);
    const char32_t want = is_scalar_value(c) ? c : 0xFFFD;
    ASSERT_TRUE(is_valid_utf8(s)) << static_cast<uint32_t>(c);
    ASSERT_EQ(utf8_decode(s), std::vector<char32_t>{want}) << static_cast<uint32_t>(c);
    ASSERT_EQ(utf8_sequence_length(s, 0), s.size()) << static_cast<uint32_t>(c);
  }
}

// A broken sequence becomes one U+FFFD and decoding resumes at the first byte
// that could not continue it (the maximal subpart rule).
TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
    size_t chars;
  } cases[] = {
      {"abc", "abc", 3},
      {"a\xC3\xA9z", "a\xC3\xA9z", 3},
      {"\xE2\x82", r, 1},                      // cut short at the end
      {"\xE2\x82z", r + "z", 2},               // cut short by ASCII
      {"\xE0\x80\x80", r + r + r, 3},          // overlong: no valid second byte
      {"\xED\xA0\x80", r + r + r, 3},          // an encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, 4},  // past U+10FFFF
      {"\xF0\x9F\x98", r, 1},                  // a valid prefix is one character
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80" + r, 2},
      {"\xC0\xAF", r + r, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_from_bytes_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_length(c.in), c.chars) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_byte_offset(c.in, c.chars), c.in.size()) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_encode(utf8_decode(c.in)), c.out) << testing::PrintToString(c.in);
    // Stepping character by character meets the same characters.
    std::vector<char32_t> stepped;
    for (size_t i = 0; i < c.in.size();) {
      const Utf8Char ch = utf8_char_at(c.in, i);
      ASSERT_GT(ch.length, 0u);
      stepped.push_back(ch.value);
      i += ch.length;
    }
    EXPECT_EQ(stepped.size(), c.chars) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_encode(stepped), c.out) << testing::PrintToString(c.in);
  }
  EXPECT_EQ(utf8_byte_offset("a\xC3\xA9z", 2), 3u);
}

}  // namespace
}  // namespace marlix
