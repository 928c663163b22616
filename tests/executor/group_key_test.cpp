// GroupIndex against a linear search: each key gets the number of the first
// earlier key that is the same group, or the next new number, whichever way
// the key is given (values or pointers to values) and however often the
// table grows. The keys mix what grouping must keep apart or together: Int
// and Float of one value, -0.0 and 0.0, NULLs (one group), NaNs (each its
// own group, all of one hash), texts differing in case, equal byte strings,
// and 2^53 + 1, which is the same group as the Float 2^53 but not as the
// Int 2^53. Keys of one, of two, and of one to three values in one index
// (a key never matches a key of another width, whose values follow it in
// the index's one array of key values).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/value.h"
#include "executor/group_key.h"

namespace marlix::executor {
namespace {

using catalog::Row;
using catalog::Value;

Value key_value(std::uint64_t r) {
  const std::int64_t p53 = std::int64_t{1} << 53;
  switch (r % 11) {
    case 0:
      return Value::Int(static_cast<std::int64_t>(r / 11 % 700));
    case 1:
      return Value::Float(static_cast<double>(r / 11 % 700));
    case 2:
      return Value();
    case 3:
      return Value::Float(std::nan(""));
    case 4:
      return Value::Text(r / 11 % 2 ? "abc" : "ABC");
    case 5:
      return Value::Bytes({1, static_cast<std::uint8_t>(r / 11 % 3)});
    case 6:
      return Value::Float(r / 11 % 2 ? 0.0 : -0.0);
    case 7:
      return Value::Int(p53 + static_cast<std::int64_t>(r / 11 % 3));
    case 8:
      return Value::Float(static_cast<double>(p53));
    case 9:
      return Value::Bool(r / 11 % 2 == 0);
    default:
      return Value::Text("t" + std::to_string(r / 11 % 900));
  }
}

// The number of the first earlier key that is the same group, if any.
std::optional<std::size_t> linear(const std::vector<Row>& distinct, const Row& key) {
  for (std::size_t g = 0; g < distinct.size(); ++g)
    if (same_group(distinct[g], key)) return g;
  return std::nullopt;
}

TEST(GroupIndexTest, SameNumbersAsALinearSearch) {
  for (std::size_t width : {1u, 2u, 0u}) {  // 0: one to three values
    std::vector<Row> distinct;
    GroupIndex by_values, by_pointers;
    std::uint64_t r = 88172645463325252ULL;
    std::vector<Row> keys;
    for (int i = 0; i < 6000; ++i) {
      Row key;
      const std::size_t n = width != 0 ? width : 1 + static_cast<std::size_t>(i) % 3;
      for (std::size_t c = 0; c < n; ++c) {
        r ^= r << 13, r ^= r >> 7, r ^= r << 17;
        key.push_back(key_value(r % 100000));
      }
      const std::optional<std::size_t> earlier = linear(distinct, key);
      const std::size_t want = earlier.value_or(distinct.size());
      if (!earlier) distinct.push_back(key);
      auto [g1, added1] = by_values.find_or_add(key);
      std::vector<const Value*> view;
      for (const Value& v : key) view.push_back(&v);
      auto [g2, added2] = by_pointers.find_or_add(std::span<const Value* const>(view));
      ASSERT_EQ(g1, want) << i;
      ASSERT_EQ(g2, want) << i;
      EXPECT_EQ(added1, !earlier) << i;
      EXPECT_EQ(added2, !earlier) << i;
      keys.push_back(std::move(key));
    }
    EXPECT_EQ(by_values.size(), distinct.size());
    EXPECT_GT(distinct.size(), 1000u);  // the table grew many times
    // find() agrees with the numbers given, and finds nothing new.
    for (const Row& key : keys) EXPECT_EQ(by_values.find(key), linear(distinct, key));
    EXPECT_EQ(by_values.find(Row(width != 0 ? width : 2, Value::Text("never"))), std::nullopt);
  }
}

}  // namespace
}  // namespace marlix::executor
