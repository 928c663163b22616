// The LIKE matcher against a plain backtracking reference on small inputs, the
// documented cases, and pathological patterns over long text.
#include "executor/like.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace marlix::executor {
namespace {

// The match, failing the test when the matcher failed (nothing stops here).
bool like(std::string_view text, std::string_view pattern) {
  Result<bool> r = sql_like_match(text, pattern);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() && *r;
}

// The definition itself, exponential but obviously right, over ASCII.
bool reference(const std::string& t, size_t i, const std::string& p, size_t j) {
  if (j == p.size()) return i == t.size();
  if (p[j] == '%') {
    for (size_t k = i; k <= t.size(); ++k)
      if (reference(t, k, p, j + 1)) return true;
    return false;
  }
  if (i == t.size()) return false;
  return (p[j] == '_' || p[j] == t[i]) && reference(t, i + 1, p, j + 1);
}

TEST(Like, DocumentedCases) {
  struct C {
    const char* text;
    const char* pattern;
    bool match;
  };
  const C cases[] = {
      {"abc", "a_c", true},
      {"abc", "A%", false},
      {"", "%", true},
      {"a", "", false},
      {"", "", true},
      {"50%", "50\\%", false},
      {"50\\%", "50\\%", true},
      {"[a]", "[a]", true},
      {"a", "[a]", false},
      {"abc", "%c", true},
      {"abc", "%b", false},
      {"abc", "a%%%c", true},
      {"ab", "a__", false},
      {"xaybz", "%a%b%", true},
      {"h\xC3\xA9llo", "h_llo", true},  // '_' takes one character, not one byte
      {"h\xC3\xA9llo", "h__llo", false},
      {"\xC3\xA9", "\xC3\x89", false},  // case-sensitive beyond ASCII too
  };
  for (const C& c : cases)
    EXPECT_EQ(like(c.text, c.pattern), c.match) << c.text << " LIKE " << c.pattern;
}

TEST(Like, AgreesWithBacktrackingDefinition) {
  std::mt19937 rng(20240507);
  const char alphabet[] = {'a', 'b', '%', '_'};
  for (int n = 0; n < 20000; ++n) {
    std::string text, pattern;
    for (int i = rng() % 7; i > 0; --i) text += "ab"[rng() % 2];
    for (int i = rng() % 7; i > 0; --i) pattern += alphabet[rng() % 4];
    ASSERT_EQ(like(text, pattern), reference(text, 0, pattern, 0))
        << "'" << text << "' LIKE '" << pattern << "'";
  }
}

TEST(Like, PathologicalPatternsFinish) {
  const std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 60; ++i) pattern += "%a";
  EXPECT_FALSE(like(text, pattern + "%b"));
  EXPECT_TRUE(like(text, pattern + "%"));
  EXPECT_TRUE(like(text + "b", pattern + "%b"));
  EXPECT_FALSE(like(text, std::string(5000, '%') + "b"));
  EXPECT_TRUE(like(text, std::string(20000, '_')));
}

}  // namespace
}  // namespace marlix::executor
