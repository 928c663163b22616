// UTF-16LE conversions, including pairs and malformed input on both sides.
#include "server/tds/codec/utf16.h"

#include <gtest/gtest.h>

#include "server/tds/hex.h"

namespace marlix::tds {
namespace {

using testing::hex;

TEST(TdsUtf16, EncodeTable) {
  struct Case {
    std::string text;
    Bytes utf16;
  };
  for (const Case& c : {
           Case{"", {}},
           Case{"A", hex("4100")},
           Case{"\xC3\xA9", hex("E900")},               // é
           Case{"\xE2\x82\xAC", hex("AC20")},           // €
           Case{"\xF0\x9F\x98\x80", hex("3DD8 00DE")},  // U+1F600
           Case{"\xF4\x8F\xBF\xBF", hex("FFDB FFDF")},  // U+10FFFF
           Case{"a\xFF"
                "b",
                hex("6100 FDFF 6200")},                  // a stray byte
           Case{"\xC0\x80", hex("FDFF FDFF")},           // overlong NUL
           Case{"\xED\xA0\x80", hex("FDFF FDFF FDFF")},  // an encoded surrogate
           Case{"\xF0\x9F\x98", hex("FDFF")},            // cut sequence: one replacement
           // ASCII between other characters and cut sequences
           Case{"\xE2\x82"
                "A\xC3\xA9z\xF0\x9F\x98\x80!",
                hex("FDFF 4100 E900 7A00 3DD8 00DE 2100")},
       }) {
    EXPECT_EQ(str_to_utf16le(c.text), c.utf16) << c.text;
  }
}

TEST(TdsUtf16, DecodeTable) {
  struct Case {
    Bytes utf16;
    std::string text;
  };
  for (const Case& c : {
           Case{{}, ""},
           Case{hex("4100 E900"), "A\xC3\xA9"},
           Case{hex("3DD8 00DE"), "\xF0\x9F\x98\x80"},
           Case{hex("3DD8 4100"),
                "\xEF\xBF\xBD"
                "A"},                                           // high surrogate alone
           Case{hex("00DE 3DD8"), "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
           Case{hex("3DD8"), "\xEF\xBF\xBD"},                   // high surrogate at the end
           Case{hex("4100 42"), "AB"},                          // odd last byte: high byte 0
           Case{hex("0000"), std::string(1, '\0')},
           // an ASCII run, then the rest unit by unit
           Case{hex("4100 4200 E900 4300 3DD8 00DE 44"),
                "AB\xC3\xA9"
                "C\xF0\x9F\x98\x80"
                "D"},
       }) {
    EXPECT_EQ(utf16le_to_string_lossy(c.utf16), c.text);
  }
}

TEST(TdsUtf16, RoundTripOfEveryPlane) {
  const std::string text = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF0\x90\x80\x80";
  EXPECT_EQ(utf16le_to_string_lossy(str_to_utf16le(text)), text);
}

}  // namespace
}  // namespace marlix::tds
