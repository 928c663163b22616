// The grid's displayed order: numbers against texts, code point order after
// NFC, stability, and a comparison that is no strict weak order.
#include "app/ui/workspace/grid_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

QList<QStringList> column(const QStringList& keys) {
  QList<QStringList> rows;
  for (const QString& k : keys) rows.append(QStringList{k});
  return rows;
}

QStringList sortedKeys(const QStringList& keys, bool ascending) {
  const auto rows = column(keys);
  QStringList out;
  for (int i : gridOrder(rows, 0, ascending)) out.append(rows[i][0]);
  return out;
}

TEST(GridOrder, ComparesNumbersAsNumbersAndEverythingElseAsText) {
  struct Case {
    QStringList keys;
    QStringList ascending;
  };
  const QString nfd = QStringLiteral("e\u0301");  // e + combining acute
  const QString nfc = QStringLiteral("\u00e9");   // é
  const QString astral = QStringLiteral("\U0001F600");
  const QString replacement = QStringLiteral("\uFFFD");
  const Case cases[] = {
      {{"10", "9", "100"}, {"9", "10", "100"}},
      {{"10", "9a"}, {"10", "9a"}},      // 9a is no number: text order
      {{"-10", " 5"}, {" 5", "-10"}},    // a leading blank is no number: " " < "-"
      {{"5 ", "40"}, {"40", "5 "}},      // nor a trailing one
      {{"0x1p3", "7"}, {"7", "0x1p3"}},  // hexadecimal 8
      {{"1e3", "999"}, {"999", "1e3"}},
      {{"-inf", "Infinity", "-5", "7"}, {"-inf", "-5", "7", "Infinity"}},
      {{"-1", "-10"}, {"-10", "-1"}},
      {{"b", "B", "a"}, {"B", "a", "b"}},  // case-sensitive code points
      {{nfd, "f"}, {"f", nfd}},            // composed, U+00E9 comes after f
      {{astral, replacement}, {replacement, astral}},
      {{"", "0", "a"}, {"", "0", "a"}},  // the empty text is no number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.join(u'|').toStdString());
    const QStringList& expected = c.ascending;
    EXPECT_EQ(sortedKeys(c.keys, true), expected);
    QStringList descending = expected;
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(sortedKeys(c.keys, false), descending);
  }
  // Canonically equal texts tie and so keep their order.
  EXPECT_EQ(sortedKeys({nfd, nfc}, true), (QStringList{nfd, nfc}));
  EXPECT_EQ(sortedKeys({nfc, nfd}, false), (QStringList{nfc, nfd}));
}

TEST(GridOrder, TiesKeepTheResultOrderInBothDirections) {
  const QList<QStringList> rows = {
      {"2", "first"}, {"1", "x"}, {"2", "second"}, {"nan", "n"}, {"2", "third"}};
  // nan ties with every number, so it stays where it stands among the 2s.
  auto names = [&](bool ascending) {
    QStringList out;
    for (int i : gridOrder(rows, 0, ascending)) out.append(rows[i][1]);
    return out;
  };
  EXPECT_EQ(names(true), (QStringList{"x", "first", "second", "n", "third"}));
  EXPECT_EQ(names(false), (QStringList{"first", "second", "n", "third", "x"}));
}

TEST(GridOrder, AMissingCellSortsAsTheEmptyText) {
  const QList<QStringList> rows = {{"b", "2"}, {"a"}, {"c", "1"}, {}};
  EXPECT_EQ(gridOrder(rows, 1, true), (std::vector<int>{1, 3, 2, 0}));
  EXPECT_EQ(gridOrder(rows, 5, true), (std::vector<int>{0, 1, 2, 3}));
}

TEST(GridOrder, ACyclicColumnStillSortsToAPermutation) {
  // 9 < 10 (numbers), 10 < "1a" and "1a" < 9 (texts): a cycle, plus nan
  // ties, repeated across enough rows for the merge steps to meet them.
  const QStringList pool = {"9", "10", "1a", "nan", "-0", "0", "x", " 1", "0x10", "inf"};
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    QList<QStringList> rows;
    for (int i = 0; i < 300; ++i)
      rows.append(QStringList{pool[static_cast<int>(random() % pool.size())]});
    for (bool ascending : {true, false}) {
      std::vector<int> order = gridOrder(rows, 0, ascending);
      ASSERT_EQ(order.size(), 300u);
      std::sort(order.begin(), order.end());
      for (int i = 0; i < 300; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
    }
  }
}

}  // namespace
}  // namespace marlix::app
