/*
 * Checks a password against length and character-class rules, splitting it into grapheme clusters
 * with ICU and classifying each cluster through ICU's properties and root-locale case mappings.
 * passwordRuleFailure counts clusters first, then tests every cluster against the four class
 * checks and reports the first missing class in the order lowercase, uppercase, digit, symbol.
 * Qt's UTF-16 view becomes an ICU string unit for unit, so boundaries found by ICU index the
 * original text directly.
 */
#include "app/core/password_rules.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace marlix::app {
namespace {

icu::UnicodeString toIcu(QStringView text) {
  return icu::UnicodeString(text.utf16(), static_cast<int32_t>(text.size()));
}

UChar32 firstScalar(QStringView character) { return toIcu(character).char32At(0); }

// Full (multi-character) case mappings in the root locale.
bool lowerCasingKeeps(const icu::UnicodeString& s) {
  icu::UnicodeString lower(s);
  return lower.toLower(icu::Locale::getRoot()) == s;
}

bool upperCasingKeeps(const icu::UnicodeString& s) {
  icu::UnicodeString upper(s);
  return upper.toUpper(icu::Locale::getRoot()) == s;
}

// True only for exactly one code point, so a surrogate pair counts as single while a letter plus a
// combining mark does not.
bool isSingleScalar(const icu::UnicodeString& s) { return s.length() > 0 && s.countChar32() == 1; }

}  // namespace

QStringList graphemeClusters(QStringView text) {
  QStringList clusters;
  if (text.isEmpty()) return clusters;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without ICU's break data every code point is its own character; the
    // rules then count more characters, never fewer than a cluster count.
    for (qsizetype i = 0; i < text.size();) {
      // A high surrogate followed by a low one is one code point of two units; a lone surrogate is
      // taken as one unit.
      const qsizetype n =
          (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                             : 1;
      clusters.append(text.mid(i, n).toString());
      i += n;
    }
    return clusters;
  }
  const icu::UnicodeString s = toIcu(text);
  it->setText(s);
  int32_t start = it->first();
  // Each boundary after the first closes a cluster begun at the previous one; ICU offsets are
  // UTF-16 units, the same as the QStringView's.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    clusters.append(text.mid(start, end - start).toString());
  }
  return clusters;
}

qsizetype graphemeClusterCount(QStringView text) { return graphemeClusters(text).size(); }

bool isLowercaseCharacter(QStringView character) {
  const icu::UnicodeString s = toIcu(character);
  if (s.isEmpty()) return false;
  // A single scalar with the property is enough; otherwise a cluster such as a letter with a
  // combining mark counts when lower-casing keeps it and upper-casing changes it.
  if (isSingleScalar(s) && u_hasBinaryProperty(s.char32At(0), UCHAR_LOWERCASE)) return true;
  return lowerCasingKeeps(s) && !upperCasingKeeps(s);
}

bool isUppercaseCharacter(QStringView character) {
  const icu::UnicodeString s = toIcu(character);
  if (s.isEmpty()) return false;
  if (isSingleScalar(s) && u_hasBinaryProperty(s.char32At(0), UCHAR_UPPERCASE)) return true;
  return upperCasingKeeps(s) && !lowerCasingKeeps(s);
}

bool isNumericCharacter(QStringView character) {
  if (character.isEmpty()) return false;
  // Only the first scalar is checked, so a digit followed by combining marks still counts.
  return u_getIntPropertyValue(firstScalar(character), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isSymbolCharacter(QStringView character) {
  if (character.isEmpty()) return false;
  const uint32_t mask = U_MASK(u_charType(firstScalar(character)));
  return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

std::optional<QString> passwordRuleFailure(QStringView password) {
  if (password.isEmpty()) return QStringLiteral("Password is required");
  const QStringList characters = graphemeClusters(password);
  if (characters.size() < kMinimumPasswordLength)
    return QStringLiteral("Password must be at least 12 characters");
  bool lower = false, upper = false, numeric = false, symbol = false;
  for (const QString& c : characters) {
    lower = lower || isLowercaseCharacter(c);
    upper = upper || isUppercaseCharacter(c);
    numeric = numeric || isNumericCharacter(c);
    symbol = symbol || isSymbolCharacter(c);
  }
  if (!lower) return QStringLiteral("Password must contain a lowercase letter");
  if (!upper) return QStringLiteral("Password must contain an uppercase letter");
  if (!numeric) return QStringLiteral("Password must contain a digit");
  if (!symbol) return QStringLiteral("Password must contain a symbol");
  return std::nullopt;
}

}  // namespace marlix::app
