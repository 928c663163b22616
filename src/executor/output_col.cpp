/*
 * Turns a select list into output columns over a Scope, derives the headers, and projects input
 * rows through them. resolve_output_columns decides per item whether it is a positional copy or a
 * bound expression, and wildcard_item_sources is shared with the header pass so both expand a
 * wildcard to the same sources. compile_output_cols then builds one compiled form per Expr column,
 * indexed like `cols`. project_row or project_into reads those forms for each row.
 */
#include "executor/output_col.h"

#include <cstdint>
#include <string_view>

#include "common/quoted.h"
#include "executor/eval.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;

namespace {

// Example: "t.a" gives "a"; a name with no dot is returned whole.
std::string last_part(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

Result<std::vector<const ScopeSource*>> wildcard_item_sources(const sql::SelectItem& item,
                                                              const Scope& scope) {
  std::optional<std::string> table;
  if (const auto* q = std::get_if<sql::SelectItem::QualifiedWildcard>(&item.node)) table = q->table;
  // For a bare * `table` stays empty, so a scope with no sources yields an empty list rather than
  // an error; only a qualified t.* with no match fails.
  auto sources = scope.wildcard_sources(table);
  if (table && sources.empty())
    return err("table " + single_quoted(*table) + " is not in the query");
  return sources;
}

Result<std::vector<OutputCol>> resolve_output_columns(const std::vector<sql::SelectItem>& items,
                                                      const Scope& scope,
                                                      std::vector<ExprSlot>* windows) {
  std::vector<OutputCol> cols;
  Binder binder(scope);
  binder.with_windows(windows);
  for (const sql::SelectItem& item : items) {
    if (const auto* e = std::get_if<sql::SelectItem::Expr>(&item.node)) {
      // A plain column reference is checked first so that, when it names a key of this level, it
      // becomes a cheap positional copy instead of an evaluated expression.
      if (const auto* c = e->expr.get_if<sql::Expr::Column>(); c && c->name != "*") {
        MARLIX_ASSIGN_OR_RETURN(key, scope.find(c->table, c->name));
        if (key) {
          const auto& keys = scope.keys();
          // One Column is pushed for each position whose key equals the found key.
          for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == *key) cols.push_back(OutputCol{OutputCol::Column{i}});
          continue;
        }
      }
      // Reached when the item is not a plain column or scope.find gave no key. The binder also
      // collects any window functions into `windows`.
      MARLIX_ASSIGN_OR_RETURN(bound, binder.bind(e->expr));
      cols.push_back(OutputCol{OutputCol::Expr{std::move(bound)}});
      continue;
    }
    MARLIX_ASSIGN_OR_RETURN(sources, wildcard_item_sources(item, scope));
    for (const ScopeSource* s : sources)
      for (std::size_t i = 0; i < s->columns.size(); ++i)
        cols.push_back(OutputCol{OutputCol::Column{s->offset + i}});
  }
  return cols;
}

std::string expr_item_header(const sql::Expr& e, bool name_windows) {
  if (const auto* c = e.get_if<sql::Expr::Column>()) return c->name;
  if (const auto* f = e.get_if<sql::Expr::Function>()) return f->name;
  if (const auto* w = e.get_if<sql::Expr::Window>(); w && name_windows) {
    if (const auto* f = w->function->get_if<sql::Expr::Function>()) return f->name;
  }
  return "?";
}

std::vector<std::string> resolve_output_col_headers(const std::vector<sql::SelectItem>& items,
                                                    const Scope& scope, bool name_windows) {
  std::vector<std::string> headers;
  for (const sql::SelectItem& item : items) {
    if (const auto* e = std::get_if<sql::SelectItem::Expr>(&item.node)) {
      headers.push_back(e->alias ? *e->alias : expr_item_header(e->expr, name_windows));
      continue;
    }
    auto sources = wildcard_item_sources(item, scope);
    // An item whose wildcard fails adds no headers; the caller is expected to have already seen
    // that failure from resolve_output_columns.
    if (!sources.ok()) continue;
    for (const ScopeSource* s : *sources)
      for (const std::string& c : s->columns) headers.push_back(last_part(c));
  }
  return headers;
}

std::vector<std::optional<CompiledExpr>> compile_output_cols(const std::vector<OutputCol>& cols,
                                                             std::span<const std::string> keys) {
  std::vector<std::optional<CompiledExpr>> out;
  out.reserve(cols.size());
  for (const OutputCol& col : cols) {
    // Column entries get an empty slot so compiled[i] always lines up with cols[i], which
    // project_row and project_into rely on.
    if (const auto* e = std::get_if<OutputCol::Expr>(&col.node))
      out.emplace_back(std::in_place, e->expr, keys);
    else
      out.emplace_back();
  }
  return out;
}

Result<Row> project_row(const std::vector<OutputCol>& cols,
                        std::vector<std::optional<CompiledExpr>>& compiled, const Row& input_row,
                        const RowContext& ctx) {
  // Each value constructed in place (a copy or the evaluated value), not
  // assigned over a NULL: this runs once per output row.
  Row out;
  out.reserve(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (const auto* c = std::get_if<OutputCol::Column>(&cols[i].node)) {
      out.push_back(c->position < input_row.size() ? input_row[c->position] : Value());
      continue;
    }
    // Dereferences compiled[i] without a check, so `compiled` must come from compile_output_cols
    // over these same `cols`.
    MARLIX_ASSIGN_OR_RETURN(v, compiled[i]->eval(ctx, nullptr));
    out.push_back(std::move(v));
  }
  return out;
}

Status project_into(const std::vector<OutputCol>& cols,
                    std::vector<std::optional<CompiledExpr>>& compiled,
                    std::span<const Value> input_row, const RowContext& ctx, std::span<Value> out) {
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (const auto* c = std::get_if<OutputCol::Column>(&cols[i].node)) {
      if (c->position < input_row.size()) {
        out[i] = input_row[c->position];
      } else {
        out[i] = Value();
      }
      continue;
    }
    MARLIX_ASSIGN_OR_RETURN(v, compiled[i]->eval(ctx, nullptr));
    out[i] = std::move(v);
  }
  return {};
}

Result<std::optional<std::size_t>> order_position(const sql::Expr& e, std::size_t width) {
  const auto* lit = e.get_if<sql::Expr::Literal>();
  // Any non-literal, such as a column or an expression, is not a position, so the caller sorts by
  // its value instead.
  if (lit == nullptr) return std::optional<std::size_t>();
  const auto* n = std::get_if<std::int64_t>(&lit->value);
  if (n == nullptr) return std::optional<std::size_t>();
  // The cast runs only after *n >= 1 is known, so a negative never wraps. With width 3, n = 3
  // gives position 2, while n = 0 or n = 4 fails.
  if (*n < 1 || static_cast<std::uint64_t>(*n) > width)
    return err("ORDER BY position " + std::to_string(*n) + " is out of range");
  return std::optional<std::size_t>(static_cast<std::size_t>(*n - 1));
}

std::vector<std::string> qualified_column_names(const std::vector<std::string>& columns,
                                                const std::string& qualifier) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const std::string& c : columns) out.push_back(qualifier + "." + c);
  return out;
}

}  // namespace marlix::executor
