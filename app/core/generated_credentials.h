// Generated credentials: the passwords and access tokens first-run setup
// fills in for the user. Every character is an independent, unbiased,
// uniform choice from its alphabet (multiply-and-reject, never a modulo).
#pragma once

#include <QString>
#include <QStringView>

#include "app/core/random_source.h"

namespace marlix::app {

// Upper-case letters without I and O.
inline constexpr QStringView kPasswordUpperAlphabet = u"ABCDEFGHJKLMNPQRSTUVWXYZ";
// Lower-case letters without l.
inline constexpr QStringView kPasswordLowerAlphabet = u"abcdefghijkmnopqrstuvwxyz";
// Digits without 0 and 1.
inline constexpr QStringView kPasswordDigitAlphabet = u"23456789";
// Lower-case hexadecimal digits, the alphabet of wire and admin tokens.
inline constexpr QStringView kTokenAlphabet = u"0123456789abcdef";
inline constexpr int kTokenLength = 48;

// An index in [0, n) from `source` without bias; n must be positive.
quint64 uniformIndex(quint64 n, RandomSource& source);

// `count` characters, each drawn from `alphabet`; an empty alphabet gives
// `count` copies of "0". A negative count gives the empty text.
QString randomCharacters(int count, QStringView alphabet,
                         RandomSource& source = systemRandomSource());

// Six upper-case letters, "-", eight lower-case letters, "-", four digits
// and "!": 21 characters, never any of I, O, l, 0 or 1.
QString randomPassword(RandomSource& source = systemRandomSource());

// 48 lower-case hexadecimal digits, no separators.
QString randomToken(RandomSource& source = systemRandomSource());

}  // namespace marlix::app
