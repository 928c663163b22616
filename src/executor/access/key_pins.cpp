/*
 * Turns a WHERE's AND chain into per-column pins and the pins of one column into Int key ranges.
 * and_terms flattens the chain. pin_of recognises one term shape: IN, BETWEEN, or a comparison
 * with a known value, either way round. pins_of applies pin_of to every term. Pins keep pointers
 * into the caller's expression tree, so the tree must outlive them. key_ranges later evaluates
 * those pointers through ValueOf and folds them into one range or a sorted key list, and key_count
 * sizes the result.
 */
#include "executor/access/key_pins.h"

#include <algorithm>
#include <limits>

namespace marlix::executor {

using catalog::Value;
using catalog::ValueKind;
using sql::BinaryOp;
using sql::Expr;

namespace {

// These bound an open range, and strict bounds cannot step past them without overflow.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Mirrors a comparison so that v op col reads as col op' v; for example, 5 < c becomes c > 5. Eq,
// NotEq and other operators are returned unchanged.
BinaryOp turned_round(BinaryOp op) {
  switch (op) {
    case BinaryOp::Lt:
      return BinaryOp::Gt;
    case BinaryOp::LtEq:
      return BinaryOp::GtEq;
    case BinaryOp::Gt:
      return BinaryOp::Lt;
    case BinaryOp::GtEq:
      return BinaryOp::LtEq;
    default:
      return op;
  }
}

// One known value as a key: an Int, none for NULL (equal to nothing), a
// failure for any other kind (the caller reads the table instead).
enum class Known { kKey, kNothing, kUnusable };
// A failure from value_of ends the call and is passed on to the caller.
Result<std::pair<Known, std::int64_t>> known_key(const Expr& e, const ValueOf& value_of) {
  MARLIX_ASSIGN_OR_RETURN(v, value_of(e));
  if (v.kind() == ValueKind::Int) return std::pair{Known::kKey, v.as_int()};
  if (v.kind() == ValueKind::Null) return std::pair{Known::kNothing, std::int64_t{0}};
  return std::pair{Known::kUnusable, std::int64_t{0}};
}

}  // namespace

// Walks the left spine of nested ANDs in a loop, then emits the leftmost operand and each right
// operand from the bottom up. So ((a AND b) AND c) gives a, b, c. Only right operands recurse, and
// a right operand that is itself an AND is flattened the same way.
void and_terms(const Expr& e, std::vector<const Expr*>& out) {
  const auto* b = e.get_if<Expr::Binary>();
  if (b == nullptr || b->op != BinaryOp::And) {
    out.push_back(&e);
    return;
  }
  std::vector<const Expr::Binary*> spine{b};
  for (;;) {
    const auto* next = spine.back()->left->get_if<Expr::Binary>();
    if (next == nullptr || next->op != BinaryOp::And) break;
    spine.push_back(next);
  }
  out.push_back(spine.back()->left.get());
  // The spine is taken in reverse, deepest AND first, so the terms come out left to right.
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) and_terms(*(*it)->right, out);
}

std::optional<std::int64_t> int_literal(const Expr& e) {
  if (const auto* lit = e.get_if<Expr::Literal>()) {
    if (const auto* i = std::get_if<std::int64_t>(&lit->value)) return *i;
    return std::nullopt;
  }
  // A negative number is a minus sign around a literal.
  const auto* u = e.get_if<Expr::Unary>();
  if (u == nullptr || u->op != sql::UnaryOp::Neg) return std::nullopt;
  const auto* lit = u->expr->get_if<Expr::Literal>();
  if (lit == nullptr) return std::nullopt;
  const auto* i = std::get_if<std::int64_t>(&lit->value);
  // The smallest Int has no positive counterpart, so negating it would overflow; that case gives
  // none.
  if (i == nullptr || *i == kMin) return std::nullopt;
  return -*i;
}

std::optional<KeyPin> pin_of(const Expr& term, const ColumnOf& column_of, const IsKnown& is_known) {
  if (const auto* in = term.get_if<Expr::InList>()) {
    auto col = column_of(*in->expr);
    // NOT IN pins nothing, since it allows every key but a few.
    if (in->negated || !col) return std::nullopt;
    KeyPin pin;
    pin.column = *col;
    pin.is_list = true;
    for (const Expr& item : in->list) {
      // The list pins only when every item is known before the table is read.
      if (!is_known(item)) return std::nullopt;
      pin.keys.push_back(&item);
    }
    return pin;
  }
  if (const auto* bt = term.get_if<Expr::Between>()) {
    auto col = column_of(*bt->expr);
    if (bt->negated || !col || !is_known(*bt->low) || !is_known(*bt->high)) return std::nullopt;
    KeyPin pin;
    pin.column = *col;
    pin.low = bt->low.get();
    pin.high = bt->high.get();
    return pin;
  }
  const auto* b = term.get_if<Expr::Binary>();
  if (b == nullptr) return std::nullopt;
  BinaryOp op = b->op;
  std::optional<std::size_t> col = column_of(*b->left);
  const Expr* value = b->right.get();
  // The column-on-the-left form is tried first. Only if it fails is the term read the other way
  // round.
  if (!col || !is_known(*value)) {
    // v op col reads as col op' v with the comparison turned round.
    col = column_of(*b->right);
    value = b->left.get();
    if (!col || !is_known(*value)) return std::nullopt;
    op = turned_round(op);
  }
  KeyPin pin;
  pin.column = *col;
  // An equality becomes a one-key list. Each inequality sets one bound, strict for < and >.
  switch (op) {
    case BinaryOp::Eq:
      pin.is_list = true;
      pin.keys.push_back(value);
      return pin;
    case BinaryOp::Lt:
    case BinaryOp::LtEq:
      pin.high = value;
      pin.high_strict = op == BinaryOp::Lt;
      return pin;
    case BinaryOp::Gt:
    case BinaryOp::GtEq:
      pin.low = value;
      pin.low_strict = op == BinaryOp::Gt;
      return pin;
    // <>, AND, OR and every other operator pin nothing.
    default:
      return std::nullopt;
  }
}

// Pins of all columns come back together in term order. Terms that pin nothing are dropped.
std::vector<KeyPin> pins_of(const Expr& where, const ColumnOf& column_of, const IsKnown& is_known) {
  std::vector<const Expr*> terms;
  and_terms(where, terms);
  std::vector<KeyPin> pins;
  for (const Expr* t : terms)
    if (auto p = pin_of(*t, column_of, is_known)) pins.push_back(std::move(*p));
  return pins;
}

// Folds every bound into one [low, high] and every list into one sorted intersection. A NULL value
// anywhere means no ranges. The answer is the list's keys within the bounds, or else the single
// range. Example: col > 3 AND col <= 10 AND col IN (5, 20, 5) gives low 4, high 10 and keys {5,
// 20}, so the result is [5, 5].
Result<std::optional<std::vector<KeyRange>>> key_ranges(std::span<const KeyPin* const> pins,
                                                        const ValueOf& value_of) {
  using Out = std::optional<std::vector<KeyRange>>;
  std::int64_t low = kMin, high = kMax;
  // Once set, no row can match, but the loop still runs so that a later unusable value can abandon
  // the ranges.
  bool empty = false;
  // None until a list of other than one key is met; after that it is the running intersection.
  std::optional<std::vector<std::int64_t>> keys;
  for (const KeyPin* p : pins) {
    if (p->is_list && p->keys.size() == 1) {
      // One key (col = v) is the range [v, v]: both bound the same key, so
      // the answer is the list's, without a list built and sorted for it.
      MARLIX_ASSIGN_OR_RETURN(k, known_key(*p->keys.front(), value_of));
      if (k.first == Known::kUnusable) return Out();
      if (k.first == Known::kNothing) {
        empty = true;
      } else {
        // Two different equalities, such as 3 and 5, leave low 5 above high 3, which is an empty
        // range.
        low = std::max(low, k.second);
        high = std::min(high, k.second);
      }
      continue;
    }
    if (p->is_list) {
      std::vector<std::int64_t> mine;
      for (const Expr* e : p->keys) {
        MARLIX_ASSIGN_OR_RETURN(k, known_key(*e, value_of));
        if (k.first == Known::kUnusable) return Out();
        // A NULL item equals nothing and is left out, so a list of only NULLs allows no key.
        if (k.first == Known::kKey) mine.push_back(k.second);
      }
      // set_intersection needs both inputs sorted and free of duplicates.
      std::sort(mine.begin(), mine.end());
      mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
      if (keys) {
        std::vector<std::int64_t> both;
        std::set_intersection(keys->begin(), keys->end(), mine.begin(), mine.end(),
                              std::back_inserter(both));
        mine = std::move(both);
      }
      keys = std::move(mine);
      continue;
    }
    if (p->low != nullptr) {
      MARLIX_ASSIGN_OR_RETURN(k, known_key(*p->low, value_of));
      if (k.first == Known::kUnusable) return Out();
      // col > the largest Int allows no Int key, and the check keeps k.second + 1 from
      // overflowing.
      if (k.first == Known::kNothing || (p->low_strict && k.second == kMax)) {
        empty = true;
      } else {
        low = std::max(low, p->low_strict ? k.second + 1 : k.second);
      }
    }
    if (p->high != nullptr) {
      MARLIX_ASSIGN_OR_RETURN(k, known_key(*p->high, value_of));
      if (k.first == Known::kUnusable) return Out();
      // col < the smallest Int allows no key, and the check keeps k.second - 1 from overflowing.
      if (k.first == Known::kNothing || (p->high_strict && k.second == kMin)) {
        empty = true;
      } else {
        high = std::min(high, p->high_strict ? k.second - 1 : k.second);
      }
    }
  }
  std::vector<KeyRange> out;
  if (empty) return Out(std::move(out));
  if (keys) {
    // The keys are sorted, so the ranges come out ascending and apart.
    for (std::int64_t k : *keys)
      if (k >= low && k <= high) out.push_back({k, k});
  } else if (low <= high) {
    out.push_back({low, high});
  }
  return Out(std::move(out));
}

// Each range covers high - low + 1 keys. This is computed unsigned, so the width of [kMin, kMax]
// is 2^64 - 1 without overflow. Example: [3, 5] and [10, 10] give 3 + 1 = 4.
std::uint64_t key_count(const std::vector<KeyRange>& ranges) {
  std::uint64_t total = 0;
  for (const KeyRange& r : ranges) {
    const std::uint64_t w = static_cast<std::uint64_t>(r.high) - static_cast<std::uint64_t>(r.low);
    // The test is true exactly when total + w + 1 would pass the maximum; [kMin, kMax] alone
    // already saturates.
    total = w >= std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + w + 1;
  }
  return total;
}

}  // namespace marlix::executor
