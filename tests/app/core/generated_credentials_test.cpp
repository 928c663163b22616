// Generated passwords and tokens: the draw itself over scripted values,
// the shapes over the system source, and uniformity over a seeded source.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <deque>
#include <limits>
#include <map>

#include "tests/app/harness/qt_printers.h"

#include "app/core/generated_credentials.h"

namespace marlix::app {
namespace {

// Hands out the given values in order and counts what was read; running
// dry is a test failure and then gives the top value, which every alphabet
// accepts, so a faulty draw cannot loop for ever.
class ScriptedSource final : public RandomSource {
 public:
  explicit ScriptedSource(std::deque<quint64> values) : values_(std::move(values)) {}
  quint64 next64() override {
    ++draws;
    if (values_.empty()) {
      ADD_FAILURE() << "the scripted source ran dry";
      return std::numeric_limits<quint64>::max();
    }
    quint64 v = values_.front();
    values_.pop_front();
    return v;
  }
  int draws = 0;
  size_t left() const { return values_.size(); }

 private:
  std::deque<quint64> values_;
};

// SplitMix64: a fixed seed gives the same well-mixed sequence every run.
class SeededSource final : public RandomSource {
 public:
  explicit SeededSource(quint64 seed) : state_(seed) {}
  quint64 next64() override {
    quint64 z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  quint64 state_;
};

constexpr quint64 kMax = std::numeric_limits<quint64>::max();

TEST(RandomCharacters, CountZeroEmptyAndSingleCharacterAlphabets) {
  ScriptedSource none({});
  EXPECT_EQ(randomCharacters(0, kTokenAlphabet, none), QString());
  EXPECT_EQ(randomCharacters(-3, kTokenAlphabet, none), QString());
  EXPECT_EQ(randomCharacters(5, QStringView(), none), QStringLiteral("00000"));
  EXPECT_EQ(none.draws, 0);

  // With one character every product is accepted at once, even r = 0.
  ScriptedSource one({0, kMax, 1, 12345});
  EXPECT_EQ(randomCharacters(4, u"x", one), QStringLiteral("xxxx"));
  EXPECT_EQ(one.draws, 4);
}

TEST(RandomCharacters, TheHighHalfOfTheProductPicksTheCharacter) {
  // r * 16 >> 64 is r's top four bits.
  ScriptedSource source(
      {0x0000000000000001ull, 0xA000000000000000ull, kMax, 0x7FFFFFFFFFFFFFFFull});
  EXPECT_EQ(randomCharacters(4, kTokenAlphabet, source), QStringLiteral("0af7"));
  EXPECT_EQ(source.draws, 4);
}

TEST(RandomCharacters, RedrawsOnlyTheBiasedProducts) {
  // n = 24: 2^64 mod 24 = 16. r = 0 and r = 2^63 give a low half of 0,
  // below 16, so both are redrawn; kMax gives the last letter.
  ScriptedSource rejected({0, 0x8000000000000000ull, kMax});
  EXPECT_EQ(randomCharacters(1, kPasswordUpperAlphabet, rejected), QStringLiteral("Z"));
  EXPECT_EQ(rejected.draws, 3);

  // A low half below n but not below the threshold is kept: with
  // r = (2^67 + 16) / 24 the product is 8 * 2^64 + 16, so index 8.
  const quint64 r = static_cast<quint64>(((static_cast<unsigned __int128>(1) << 67) + 16) / 24);
  ScriptedSource kept({r});
  EXPECT_EQ(randomCharacters(1, kPasswordUpperAlphabet, kept), QStringLiteral("J"));
  EXPECT_EQ(kept.draws, 1);

  // n = 8 divides 2^64: nothing is ever redrawn, not even r = 0.
  ScriptedSource digits({0, kMax});
  EXPECT_EQ(randomCharacters(2, kPasswordDigitAlphabet, digits), QStringLiteral("29"));
  EXPECT_EQ(digits.draws, 2);
}

TEST(GeneratedCredentials, PasswordsAndTokensHaveTheirShape) {
  const QRegularExpression password(QStringLiteral("^[A-HJ-NP-Z]{6}-[a-km-z]{8}-[2-9]{4}!$"));
  const QRegularExpression token(QStringLiteral("^[0-9a-f]{48}$"));
  QSet<QString> passwords;
  QSet<QString> tokens;
  for (int i = 0; i < 1000; ++i) {
    const QString p = randomPassword();
    ASSERT_EQ(p.size(), 21);
    ASSERT_TRUE(password.match(p).hasMatch()) << p.toStdString();
    for (QChar c : QStringLiteral("IOl01")) ASSERT_FALSE(p.contains(c)) << p.toStdString();
    passwords.insert(p);
    const QString t = randomToken();
    ASSERT_TRUE(token.match(t).hasMatch()) << t.toStdString();
    tokens.insert(t);
  }
  // Not a uniformity test: a stuck or reused source shows up as repeats.
  EXPECT_EQ(passwords.size(), 1000);
  EXPECT_EQ(tokens.size(), 1000);
}

TEST(GeneratedCredentials, PasswordTakesItsGroupsInOrder) {
  // The upper group (n = 24) redraws r = 0 and then takes kMax's "Z"; the
  // lower group takes kMax's "z"; the digits (n = 8) take r = 0's "2".
  std::deque<quint64> values;
  for (int i = 0; i < 6; ++i) values.insert(values.end(), {0, kMax});
  for (int i = 0; i < 8; ++i) values.push_back(kMax);
  for (int i = 0; i < 4; ++i) values.push_back(0);
  ScriptedSource source(values);
  EXPECT_EQ(randomPassword(source), QStringLiteral("ZZZZZZ-zzzzzzzz-2222!"));
  EXPECT_EQ(source.left(), 0u);
}

TEST(GeneratedCredentials, EveryCharacterIsEquallyLikely) {
  // 240,000 draws per alphabet from a seeded source; the chi-square
  // statistic must stay under the 0.1% critical value of its degrees of
  // freedom. The seed is fixed, so the result never changes run to run.
  const std::map<int, double> critical = {{7, 24.32}, {15, 37.70}, {23, 49.73}, {24, 51.18}};
  for (QStringView alphabet :
       {kPasswordUpperAlphabet, kPasswordLowerAlphabet, kPasswordDigitAlphabet, kTokenAlphabet}) {
    SeededSource source(0x5EED0000u + static_cast<quint64>(alphabet.size()));
    const int draws = 240000;
    const QString text = randomCharacters(draws, alphabet, source);
    std::map<QChar, int> counts;
    for (QChar c : text) ++counts[c];
    ASSERT_EQ(static_cast<qsizetype>(counts.size()), alphabet.size());
    const double expected = static_cast<double>(draws) / static_cast<double>(alphabet.size());
    double chi = 0;
    for (const auto& [c, n] : counts) {
      ASSERT_TRUE(alphabet.contains(c));
      chi += (n - expected) * (n - expected) / expected;
    }
    EXPECT_LT(chi, critical.at(static_cast<int>(alphabet.size()) - 1))
        << alphabet.toString().toStdString();
  }
}

}  // namespace
}  // namespace marlix::app
