#include "app/core/generated_credentials.h"

namespace marlix::app {

quint64 uniformIndex(quint64 n, RandomSource& source) {
  // Lemire: the high half of r * n is the index; products whose low half
  // falls below 2^64 mod n are the surplus that would bias it, so redraw.
  unsigned __int128 product = static_cast<unsigned __int128>(source.next64()) * n;
  auto low = static_cast<quint64>(product);
  if (low < n) {
    const quint64 threshold = (0 - n) % n;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(source.next64()) * n;
      low = static_cast<quint64>(product);
    }
  }
  return static_cast<quint64>(product >> 64);
}

QString randomCharacters(int count, QStringView alphabet, RandomSource& source) {
  QString text;
  if (count <= 0) return text;
  text.reserve(count);
  for (int i = 0; i < count; ++i) {
    if (alphabet.isEmpty()) {
      text.append(QLatin1Char('0'));
    } else {
      text.append(alphabet.at(
          static_cast<qsizetype>(uniformIndex(static_cast<quint64>(alphabet.size()), source))));
    }
  }
  return text;
}

QString randomPassword(RandomSource& source) {
  // One statement per group: the operands of a + chain may be evaluated in
  // any order, and the groups must take their draws in sequence.
  QString password = randomCharacters(6, kPasswordUpperAlphabet, source);
  password += QLatin1Char('-');
  password += randomCharacters(8, kPasswordLowerAlphabet, source);
  password += QLatin1Char('-');
  password += randomCharacters(4, kPasswordDigitAlphabet, source);
  password += QLatin1Char('!');
  return password;
}

QString randomToken(RandomSource& source) {
  return randomCharacters(kTokenLength, kTokenAlphabet, source);
}

}  // namespace marlix::app
