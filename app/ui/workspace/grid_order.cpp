#include "app/ui/workspace/grid_order.h"

#include <algorithm>
#include <numeric>

#include "app/core/c_number.h"

namespace marlix::app {

GridKey::GridKey(const QString& text)
    : number(parseCDouble(text)),
      codePoints(text.normalized(QString::NormalizationForm_C).toStdString()) {}

bool gridKeyLess(const GridKey& a, const GridKey& b) {
  if (a.number && b.number) return *a.number < *b.number;
  // UTF-8 byte order is code point order; QString::compare would be UTF-16
  // order, which puts astral characters before U+E000..U+FFFF.
  return a.codePoints < b.codePoints;
}

std::vector<int> gridOrder(const ResultRows& rows, int column, bool ascending) {
  std::vector<GridKey> keys;
  keys.reserve(static_cast<size_t>(rows.size()));
  for (qsizetype r = 0; r < rows.size(); ++r) keys.emplace_back(rows.cell(r, column));
  std::vector<int> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort, never sort: the comparison is no strict weak order, and
  // std::sort's unguarded partition may then run off the range.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return ascending ? gridKeyLess(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)])
                     : gridKeyLess(keys[static_cast<size_t>(b)], keys[static_cast<size_t>(a)]);
  });
  return order;
}

}  // namespace marlix::app
