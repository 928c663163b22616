// The displayed order of the results grid: a stable sort of row positions by
// one column's cells. Two keys that both read as numbers (the whole text, as
// C-locale strtod reads it) compare as numbers; otherwise they compare as
// texts, by code points after canonical composition (NFC), case-sensitive.
// That mix is no strict weak order (9 < 10 < "1a" < 9, and nan ties with
// every number), so only a merge-based stable sort is safe on it: it never
// reads outside the range and always yields a permutation.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "app/net/result_rows.h"

namespace marlix::app {

// One cell read as a sort key, prepared once per sort.
struct GridKey {
  std::optional<double> number;  // the whole text as a C-locale number
  std::string codePoints;        // NFC, as UTF-8: byte order is code point order

  explicit GridKey(const QString& text);
};

// Whether a comes before b in ascending order.
bool gridKeyLess(const GridKey& a, const GridKey& b);

// The positions of `rows` in displayed order when sorted by `column`
// (a row without that cell sorts as the empty text); rows whose keys tie
// keep their order in both directions.
std::vector<int> gridOrder(const ResultRows& rows, int column, bool ascending);

}  // namespace marlix::app
