// What the terms of a WHERE's AND chain pin of one table's columns: for each
// term comparing a column of the table with values known before the table
// is read (=, <, <=, >, >= either way round, BETWEEN, IN lists), the column
// and the key ranges the term allows.
//
// Guarantees: a pin names only Int keys a row must hold in that column for
// the term to be true, when the column holds no Float (as an exact index's
// column does: index_lookup.h). NULL, a text, bytes or a truth value
// compares as unordered with an Int, so such a term whose known values are
// all Ints holds for no row outside its ranges. A Float compares with an Int
// by number (10.0 = 10): a column that may hold Floats is pinned by no range
// of Int keys alone.
// A known value that is NULL makes the term true for no row; one of any
// other kind makes the pin unusable (key_ranges gives none), since it may
// equal values the tree does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "catalog/value.h"
#include "common/result.h"
#include "executor/index_lookup.h"
#include "sql/ast.h"

namespace marlix::executor {

// The terms of an AND chain, left to right.
void and_terms(const sql::Expr& e, std::vector<const sql::Expr*>& out);

// One term's hold on one column: equal to one of `keys`, or between `low`
// and `high` (a missing bound is open; a strict one excludes its value).
struct KeyPin {
  std::size_t column = 0;
  bool is_list = false;
  std::vector<const sql::Expr*> keys;  // is_list: the values it may equal
  const sql::Expr* low = nullptr;
  const sql::Expr* high = nullptr;
  bool low_strict = false, high_strict = false;
};

// The table column a term side names, if it does.
using ColumnOf = std::function<std::optional<std::size_t>(const sql::Expr&)>;
// Whether a term side's value is known before the table is read.
using IsKnown = std::function<bool(const sql::Expr&)>;
// The value of a known term side.
using ValueOf = std::function<Result<catalog::Value>(const sql::Expr&)>;

// The pin of one term, or none.
std::optional<KeyPin> pin_of(const sql::Expr& term, const ColumnOf& column_of,
                             const IsKnown& is_known);

// The pins of every term of `where`'s AND chain.
std::vector<KeyPin> pins_of(const sql::Expr& where, const ColumnOf& column_of,
                            const IsKnown& is_known);

// The key ranges, ascending and apart, that all of one column's pins allow
// together (none: no row can satisfy them); none at all when a known value
// is neither an Int nor NULL.
Result<std::optional<std::vector<KeyRange>>> key_ranges(std::span<const KeyPin* const> pins,
                                                        const ValueOf& value_of);

// An Int literal, or minus one.
std::optional<std::int64_t> int_literal(const sql::Expr& e);

// How many keys the ranges cover (saturating): the smaller the better.
std::uint64_t key_count(const std::vector<KeyRange>& ranges);

}  // namespace marlix::executor
