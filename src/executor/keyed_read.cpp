#include "executor/keyed_read.h"

#include "executor/access/key_pins.h"
#include "executor/access/keyed_probe.h"
#include "executor/access/known_value.h"
#include "executor/access/located_read.h"
#include "executor/access/table_read.h"
#include "executor/eval.h"
#include "executor/row_memory.h"
#include "executor/statement_stop.h"
#include "storage/btree.h"

namespace marlix::executor {

using sql::Expr;

namespace {

// The index choice that may stand in for the full read (see plan_keyed_read);
// with `store`, pinned indexes are weighed by the entries their ranges hold.
std::optional<IndexChoice> keyed_choice(const catalog::TableSchema& table,
                                        const std::vector<std::string>& headers, const Expr& where,
                                        const RowStore* store) {
  const ColumnOf column_of = [&](const Expr& e) -> std::optional<std::size_t> {
    const auto* c = e.get_if<Expr::Column>();
    if (c == nullptr) return std::nullopt;
    return resolve_column(headers, c->table, c->name);
  };
  // No row is known before this read: a known side reads no column at all.
  const ColumnSideOf side_of = [&](const Expr::Column& c) {
    return resolve_column(headers, c.table, c.name) ? ColumnSide::kTable : ColumnSide::kNeither;
  };
  const IsKnown is_known = [&](const Expr& e) {
    return plain_literal(e) || known_before_read(e, side_of);
  };
  const std::vector<KeyPin> pins = pins_of(where, column_of, is_known);
  // Every side evaluated once, before the read; one that fails leaves the
  // table to be read whole, where the WHERE meets the failure as a scan does.
  const std::vector<const Expr*> evaluated = evaluated_sides(pins);
  if (!never_fails(where, headers, evaluated)) return std::nullopt;
  std::vector<catalog::Value> values;
  for (const Expr* e : evaluated) {
    auto v = eval_expr(*e, RowContext());
    if (!v.ok()) return std::nullopt;
    values.push_back(std::move(v).value());
  }
  const ValueOf literal = [&](const Expr& e) -> Result<catalog::Value> {
    for (std::size_t i = 0; i < evaluated.size(); ++i)
      if (evaluated[i] == &e) return values[i];
    if (auto i = int_literal(e)) return catalog::Value::Int(*i);
    if (const auto* lit = e.get_if<Expr::Literal>()) return literal_value(*lit);
    return err("not a known value");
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
  auto choice = choose_index(table, pins, literal,
                             store != nullptr ? &estimate : nullptr);
  if (!choice.ok() || !*choice) return std::nullopt;
  return std::move(**choice);
}

}  // namespace

std::optional<KeyedRead> plan_keyed_read(const catalog::TableSchema& table,
                                         const std::vector<std::string>& headers, const Expr& where,
                                         const RowStore* store) {
  std::optional<IndexChoice> choice = keyed_choice(table, headers, where, store);
  if (!choice) return std::nullopt;
  return KeyedRead{*choice->index, std::move(choice->ranges)};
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
  // Through the write path's read (access/located_read.h): every row read
  // is work, whether or not it is kept.
  std::optional<IndexChoice> keyed;
  if (where) keyed = keyed_choice(table, headers, *where, &store);
  Status read = read_located_rows(store, table, keyed, visit);
  if (tested_ok) MARLIX_TRY(std::move(read));
  return out;
}

}  // namespace marlix::executor
