#include "executor/keyed_read.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "executor/eval.h"
#include "executor/row_memory.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

using sql::BinaryOp;
using sql::Expr;

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Deeper expressions are taken as able to fail: evaluation refuses nesting
// beyond kMaxEvalDepth, and a WHERE this deep is no key lookup anyway.
constexpr int kMaxDepth = 64;

bool never_fails_op(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::NotEq:
    case BinaryOp::Lt:
    case BinaryOp::LtEq:
    case BinaryOp::Gt:
    case BinaryOp::GtEq:
    case BinaryOp::And:
    case BinaryOp::Or:
      return true;
    default:
      return false;
  }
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
  if (i == nullptr || *i == kMin) return std::nullopt;
  return -*i;
}

// Whether evaluating `e` over any row of the table gives a value, never an
// error (eval.cpp: comparisons, AND, OR, NOT, IS NULL, IN and BETWEEN only
// compare and test; a column of the table always resolves).
bool cannot_fail(const Expr& e, const std::vector<std::string>& headers, int depth) {
  if (depth > kMaxDepth) return false;
  if (e.is<Expr::Literal>()) return true;
  if (const auto* c = e.get_if<Expr::Column>())
    return resolve_column(headers, c->table, c->name).has_value();
  if (const auto* b = e.get_if<Expr::Binary>()) {
    // A long AND chain is a left spine: walked, not recursed.
    const std::vector<const Expr::Binary*> spine = sql::left_spine(*b);
    for (const Expr::Binary* n : spine)
      if (!never_fails_op(n->op) || !cannot_fail(*n->right, headers, depth + 1)) return false;
    return cannot_fail(*spine.back()->left, headers, depth + 1);
  }
  if (const auto* u = e.get_if<Expr::Unary>()) {
    if (u->op == sql::UnaryOp::Not) return cannot_fail(*u->expr, headers, depth + 1);
    // Minus on a numeric literal (a written literal is never the smallest Int).
    const auto* lit = u->expr->get_if<Expr::Literal>();
    return u->op == sql::UnaryOp::Neg && lit != nullptr &&
           (std::holds_alternative<std::int64_t>(lit->value) ||
            std::holds_alternative<double>(lit->value));
  }
  if (const auto* n = e.get_if<Expr::IsNull>()) return cannot_fail(*n->expr, headers, depth + 1);
  if (const auto* in = e.get_if<Expr::InList>()) {
    if (!cannot_fail(*in->expr, headers, depth + 1)) return false;
    return std::all_of(in->list.begin(), in->list.end(),
                       [&](const Expr& item) { return cannot_fail(item, headers, depth + 1); });
  }
  if (const auto* bt = e.get_if<Expr::Between>())
    return cannot_fail(*bt->expr, headers, depth + 1) &&
           cannot_fail(*bt->low, headers, depth + 1) && cannot_fail(*bt->high, headers, depth + 1);
  return false;
}

// The terms of an AND chain, left to right.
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
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) and_terms(*(*it)->right, out);
}

// What one term allows of one column: a list of keys, or a range.
struct Pin {
  std::size_t column;
  std::optional<std::vector<std::int64_t>> keys;
  std::int64_t low = kMin, high = kMax;
};

std::optional<std::size_t> column_of(const Expr& e, const std::vector<std::string>& headers) {
  const auto* c = e.get_if<Expr::Column>();
  if (c == nullptr) return std::nullopt;
  return resolve_column(headers, c->table, c->name);
}

// The pin of a term comparing a column with integer literals; none for any
// other term. Each holds exactly for the Int values it names: a NULL, a
// text, bytes or a truth value compares as unordered with an Int.
std::optional<Pin> pin_of(const Expr& term, const std::vector<std::string>& headers) {
  if (const auto* in = term.get_if<Expr::InList>()) {
    auto col = column_of(*in->expr, headers);
    if (in->negated || !col) return std::nullopt;
    std::vector<std::int64_t> keys;
    for (const Expr& item : in->list) {
      auto v = int_literal(item);
      if (!v) return std::nullopt;
      keys.push_back(*v);
    }
    return Pin{*col, std::move(keys)};
  }
  if (const auto* bt = term.get_if<Expr::Between>()) {
    auto col = column_of(*bt->expr, headers);
    auto lo = int_literal(*bt->low), hi = int_literal(*bt->high);
    if (bt->negated || !col || !lo || !hi) return std::nullopt;
    return Pin{*col, std::nullopt, *lo, *hi};
  }
  const auto* b = term.get_if<Expr::Binary>();
  if (b == nullptr) return std::nullopt;
  BinaryOp op = b->op;
  auto col = column_of(*b->left, headers);
  auto v = int_literal(*b->right);
  if (!col || !v) {
    // v op col reads as col op' v with the comparison turned round.
    col = column_of(*b->right, headers);
    v = int_literal(*b->left);
    if (!col || !v) return std::nullopt;
    if (op == BinaryOp::Lt)
      op = BinaryOp::Gt;
    else if (op == BinaryOp::LtEq)
      op = BinaryOp::GtEq;
    else if (op == BinaryOp::Gt)
      op = BinaryOp::Lt;
    else if (op == BinaryOp::GtEq)
      op = BinaryOp::LtEq;
  }
  switch (op) {
    case BinaryOp::Eq:
      return Pin{*col, std::vector<std::int64_t>{*v}};
    case BinaryOp::Lt:  // below the smallest Int: no key at all
      return *v == kMin ? Pin{*col, std::vector<std::int64_t>{}} : Pin{*col, {}, kMin, *v - 1};
    case BinaryOp::LtEq:
      return Pin{*col, std::nullopt, kMin, *v};
    case BinaryOp::Gt:
      return *v == kMax ? Pin{*col, std::vector<std::int64_t>{}} : Pin{*col, {}, *v + 1, kMax};
    case BinaryOp::GtEq:
      return Pin{*col, std::nullopt, *v, kMax};
    default:
      return std::nullopt;
  }
}

// The key ranges all of one column's pins allow together.
std::vector<KeyRange> combine(const std::vector<const Pin*>& pins) {
  std::int64_t low = kMin, high = kMax;
  std::optional<std::vector<std::int64_t>> keys;
  for (const Pin* p : pins) {
    low = std::max(low, p->low);
    high = std::min(high, p->high);
    if (!p->keys) continue;
    std::vector<std::int64_t> mine = *p->keys;
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    if (keys) {
      std::vector<std::int64_t> both;
      std::set_intersection(keys->begin(), keys->end(), mine.begin(), mine.end(),
                            std::back_inserter(both));
      mine = std::move(both);
    }
    keys = std::move(mine);
  }
  std::vector<KeyRange> out;
  if (keys) {
    for (std::int64_t k : *keys)
      if (k >= low && k <= high) out.push_back({k, k});
  } else if (low <= high) {
    out.push_back({low, high});
  }
  return out;
}

// How many keys the ranges cover (saturating): the smaller the better.
std::uint64_t width(const std::vector<KeyRange>& ranges) {
  std::uint64_t total = 0;
  for (const KeyRange& r : ranges) {
    const std::uint64_t w = static_cast<std::uint64_t>(r.high) - static_cast<std::uint64_t>(r.low);
    total = w >= std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + w + 1;
  }
  return total;
}

}  // namespace

std::optional<KeyedRead> plan_keyed_read(const catalog::TableSchema& table,
                                         const std::vector<std::string>& headers,
                                         const Expr& where) {
  if (!cannot_fail(where, headers, 0)) return std::nullopt;
  std::vector<const Expr*> terms;
  and_terms(where, terms);
  std::vector<Pin> pins;
  for (const Expr* t : terms)
    if (auto p = pin_of(*t, headers)) pins.push_back(std::move(*p));
  std::map<std::size_t, std::vector<const Pin*>> by_column;
  for (const Pin& p : pins) by_column[p.column].push_back(&p);

  std::optional<KeyedRead> best;
  std::uint64_t best_width = 0;
  for (const auto& [column, column_pins] : by_column) {
    const catalog::IndexInfo* index = exact_index(table, column);
    if (index == nullptr) continue;
    std::vector<KeyRange> ranges = combine(column_pins);
    const std::uint64_t w = width(ranges);
    if (!best || w < best_width) {
      best = KeyedRead{*index, std::move(ranges)};
      best_width = w;
    }
  }
  return best;
}

Result<RowsToChange> rows_to_change(const RowStore& store, const catalog::TableSchema& table,
                                    const std::vector<std::string>& headers,
                                    const std::optional<sql::Expr>& where) {
  RowsToChange out;
  // The WHERE's first failure ends the read, not the statement: the rows
  // before it are still changed first, as a statement that tests each row
  // just before changing it would.
  const auto test = [&](RowLocation at, catalog::Row& values) -> Status {
    if (where) {
      MARLIX_ASSIGN_OR_RETURN(v, eval_expr(*where, headers, values));
      if (!is_truthy(v)) return {};
    }
    MARLIX_TRY(out.memory.add(sizeof(ScannedRow) + row_bytes(values)));
    out.rows.push_back(ScannedRow{at, std::move(values)});
    return {};
  };
  // A failure of the read itself (a damaged page) ends the statement before
  // any change; the test's failure is kept for the caller.
  bool tested_ok = true;
  const auto visit = [&](RowLocation at, catalog::Row& values) -> Status {
    Status s = test(at, values);
    if (!s.ok()) {
      out.failure = std::move(s);
      tested_ok = false;
      return err("the test failed");
    }
    return {};
  };
  std::optional<KeyedRead> keyed;
  if (where) keyed = plan_keyed_read(table, headers, *where);
  Status read;
  if (keyed) {
    MARLIX_ASSIGN_OR_RETURN(locations, index_locations(store, keyed->index, keyed->ranges));
    // Every row read is work, whether or not it is kept (the full read
    // counts its rows itself).
    read = for_each_row_at(store, locations, [&](RowLocation at, catalog::Row& values) -> Status {
      MARLIX_TRY(note_work());
      return visit(at, values);
    });
  } else {
    read = store.scan_each_located(table.name, visit);
  }
  if (tested_ok) MARLIX_TRY(std::move(read));
  return out;
}

}  // namespace marlix::executor
