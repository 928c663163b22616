// Name folding: Unicode lower-casing for table keys, ASCII folding elsewhere.
#include <gtest/gtest.h>

#include "catalog/names.h"

namespace marlix::catalog {
namespace {

TEST(Names, TableKeyUsesFullUnicodeLowerCase) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"Orders", "orders"},
      {"oRdErS", "orders"},
      {"\xC3\x84PFEL", "\xC3\xA4pfel"},                          // ÄPFEL -> äpfel
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
      {"\xC4\xB0x", "i\xCC\x87x"},  // İ -> i + combining dot (full mapping)
      {"t_1$", "t_1$"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_key(c.in), c.want) << c.in;
  }
}

TEST(Names, AsciiFoldingLeavesOtherBytesAlone) {
  EXPECT_EQ(ascii_lower("AbC_\xC3\x84"), "abc_\xC3\x84");
  EXPECT_TRUE(ascii_iequals("Name", "nAME"));
  EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ under ASCII folding
  EXPECT_FALSE(ascii_iequals("a", "ab"));
  EXPECT_FALSE(ascii_iequals("[", "{"));  // only letters fold
}

}  // namespace
}  // namespace marlix::catalog
