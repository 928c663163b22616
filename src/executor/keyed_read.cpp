#include "executor/keyed_read.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "executor/access/key_pins.h"
#include "executor/access/table_read.h"
#include "executor/eval.h"
#include "executor/row_memory.h"
#include "executor/statement_stop.h"
#include "storage/btree.h"

namespace marlix::executor {

using sql::BinaryOp;
using sql::Expr;

namespace {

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

}  // namespace

std::optional<KeyedRead> plan_keyed_read(const catalog::TableSchema& table,
                                         const std::vector<std::string>& headers, const Expr& where,
                                         const RowStore* store) {
  if (!cannot_fail(where, headers, 0)) return std::nullopt;
  const ColumnOf column_of = [&](const Expr& e) -> std::optional<std::size_t> {
    const auto* c = e.get_if<Expr::Column>();
    if (c == nullptr) return std::nullopt;
    return resolve_column(headers, c->table, c->name);
  };
  const IsKnown is_literal = [](const Expr& e) { return int_literal(e).has_value(); };
  const ValueOf literal = [](const Expr& e) -> Result<catalog::Value> {
    return catalog::Value::Int(*int_literal(e));
  };
  const EntryCount estimate = [&](const catalog::IndexInfo& index,
                                  const std::vector<KeyRange>& ranges,
                                  std::uint64_t enough) -> Result<std::uint64_t> {
    const storage::BTree tree(store->pool(), index.root_page_id);
    std::uint64_t n = 0;
    for (const KeyRange& r : ranges) {
      if (n > enough) break;
      MARLIX_ASSIGN_OR_RETURN(here, tree.estimate_range(r.low, r.high));
      n += here;
    }
    return n;
  };
  auto choice = choose_index(table, pins_of(where, column_of, is_literal), literal,
                             store != nullptr ? &estimate : nullptr);
  if (!choice.ok() || !*choice) return std::nullopt;
  return KeyedRead{*(*choice)->index, std::move((*choice)->ranges)};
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
  if (where) keyed = plan_keyed_read(table, headers, *where, &store);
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
