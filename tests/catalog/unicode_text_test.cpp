// The White_Space property and trimming: the ASCII shortcut agrees with the
// Unicode tables, and trimming stops at the first other character.
#include "catalog/unicode_text.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

namespace marlix::catalog {
namespace {

TEST(UnicodeWhiteSpace, AgreesWithTheTablesForEveryCodePointOfTheFirstPlanes) {
  for (char32_t c = 0; c < 0x30000; ++c)
    ASSERT_EQ(is_unicode_white_space(c),
              static_cast<bool>(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)))
        << static_cast<uint32_t>(c);
}

TEST(UnicodeWhiteSpace, TrimsBothEndsOnly) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {" \t\n\v\f\r x y \r\n", "x y"},
      {"\x1c\x1d\x1ex\x1f", "\x1c\x1d\x1ex\x1f"},  // separators that are not White_Space
      {"\u00a0\u2003x\u3000\u0085", "x"},
      {"\u200bx", "\u200bx"},  // zero width space is not White_Space
      {" \xff ", "\xff"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace marlix::catalog
