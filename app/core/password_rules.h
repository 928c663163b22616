// The client's password rules, shared by the login operations and the login
// sheets. A character is a user-perceived character (an extended grapheme
// cluster found by ICU's break iterator), and the letter, number and symbol
// classes come from ICU's Unicode data, not QChar's (which differs on real
// characters: titlecase letters, ordinal indicators, Han numerals). Pure.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QStringView>

namespace marlix::app {

// The extended grapheme clusters of `text`, in order.
QStringList graphemeClusters(QStringView text);
qsizetype graphemeClusterCount(QStringView text);

// The classes of one character (a grapheme cluster):
// lowercase: one scalar with the Lowercase property, or full lower-casing
//   leaves it unchanged while full upper-casing changes it;
// uppercase: the same with the cases swapped;
// numeric: its first scalar has a Numeric_Type other than None (7, ½, Ⅳ, 五);
// symbol: its first scalar is punctuation (P*) or a symbol (S*: +, $, ^).
bool isLowercaseCharacter(QStringView character);
bool isUppercaseCharacter(QStringView character);
bool isNumericCharacter(QStringView character);
bool isSymbolCharacter(QStringView character);

// The minimum password length in grapheme clusters.
inline constexpr qsizetype kMinimumPasswordLength = 12;

// The first rule `password` breaks, as its user-facing message ("Password is
// required", "Password must be at least 12 characters", "Password must
// contain a lowercase letter", ... an uppercase letter, a digit, a symbol),
// or none when it keeps them all.
std::optional<QString> passwordRuleFailure(QStringView password);

}  // namespace marlix::app
