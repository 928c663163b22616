/*
 * ExistsProbe answers whether a correlated subquery block gives any row for one enclosing row, by
 * reading the table through an exact index on one column. plan binds, once, the block's WHERE,
 * each pin side that is not a plain literal, and the output items over a frame made of the table
 * row followed by the enclosing row. It gives null when a clause of the block or a failed binding
 * rules the probe out. answer installs the enclosing row, works out key ranges from the pins, and
 * stops at the first row that passes the WHERE. serves tells whether an enclosing row has the key
 * list the plan was built with.
 */
#include "executor/exists_probe.h"

#include <algorithm>
#include <utility>

#include "common/memory_charge.h"
#include "executor/access/key_pins.h"
#include "executor/access/known_value.h"
#include "executor/access/table_read.h"
#include "executor/eval.h"
#include "executor/index_lookup.h"
#include "executor/row_memory.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;
using sql::Expr;

std::unique_ptr<ExistsProbe> ExistsProbe::plan(const sql::SelectStmt& block, const QueryEnv& env,
                                               const Scope& scope,
                                               const catalog::TableSchema& table,
                                               const TableTerms& terms, std::size_t column) {
  // Clauses that run besides the block's read, or that make the first
  // passing row not the answer, are left to the block.
  if (!block.where_clause || !block.ctes.empty() || !block.set_ops.empty() || block.distinct ||
      block.top == 0u || block.limit == 0u || block.top_variable || block.limit_variable ||
      block.offset_variable || env.outer_row == nullptr)
    return nullptr;
  const OuterRow& outer = *env.outer_row;
  std::unique_ptr<ExistsProbe> p(new ExistsProbe());
  p->block_ = &block;
  p->binding_ = env.binding;
  p->table_ = table;
  p->index_ = exact_index(p->table_, column);
  // Without an exact index on `column` there is no key-ordered read that could stop at the first
  // match.
  if (p->index_ == nullptr) return nullptr;
  p->column_ = column;
  // The budget limits how much the key-ordered read in answer may do before it ends as
  // kOverBudget.
  p->budget_ = read_budget(p->table_);
  p->terms_ = terms;
  // This stays true only if every bound and key of the pins on `column` is a plain literal; only
  // then may answer use the kept rows of the first read.
  p->known_alone_ = true;
  std::size_t sides = 0;
  for (const KeyPin& pin : p->terms_.pins) {
    // This counts an upper bound on the entries of known_, used to reserve it. Example: one pin
    // with 3 keys and one pin with none give 2+3 + 2+0 = 7.
    sides += 2 + pin.keys.size();
    if (pin.column != column) continue;
    p->column_pins_.push_back(&pin);
    for (const Expr* e : {pin.low, pin.high})
      if (e != nullptr && !plain_literal(*e)) p->known_alone_ = false;
    for (const Expr* e : pin.keys)
      if (!plain_literal(*e)) p->known_alone_ = false;
  }
  // The enclosing keys are copied, and outer_ is built from that copy, so the frame's outer part
  // refers to storage the probe owns.
  p->outer_keys_.assign(outer.keys.begin(), outer.keys.end());
  p->outer_ = OuterRow{p->outer_keys_, {}};
  // The layout the block's stages evaluate over: the table's row, then the
  // enclosing row.
  p->frame_.add_part(scope.keys()).add_outer(&p->outer_);

  Binder binder(scope);
  binder.window_error("window functions are not allowed in WHERE");
  auto where = binder.bind(*block.where_clause);
  // A WHERE that fails to bind rules out the probe rather than failing the statement.
  if (!where.ok()) return nullptr;
  p->where_ = std::make_unique<Expr>(std::move(where).value());
  p->compiled_where_.emplace(*p->where_, p->frame_.keys());

  // Every side a pin compares with, bound as the planning binds it (a
  // binding that fails fails the side's evaluation there too).
  p->known_.reserve(sides);
  // Each distinct side pointer is bound once. A failed binding is kept in k.error and returned
  // only when known_value needs that side, so planning itself still succeeds.
  auto add_side = [&](const Expr* e) {
    if (e == nullptr || plain_literal(*e)) return;
    for (const Known& k : p->known_)
      if (k.side == e) return;
    Known k;
    k.side = e;
    auto bound = Binder(scope).bind(*e);
    if (bound.ok()) {
      k.bound = std::make_unique<Expr>(std::move(bound).value());
      k.compiled.emplace(*k.bound, p->frame_.keys());
    } else {
      k.error = bound.error();
    }
    p->known_.push_back(std::move(k));
  };
  for (const KeyPin& pin : p->terms_.pins) {
    add_side(pin.low);
    add_side(pin.high);
    for (const Expr* e : pin.keys) add_side(e);
  }

  std::vector<ExprSlot> windows;
  auto cols = resolve_output_columns(block.items, scope, &windows);
  // A select list that fails to resolve, or one that holds window functions, leaves the block to
  // its own run.
  if (!cols.ok() || !windows.empty()) return nullptr;
  p->cols_ = std::move(cols).value();
  p->items_ = compile_output_cols(p->cols_, p->frame_.keys());
  return p;
}

// The keys are compared one by one, so a different count or any different key means this plan does
// not serve that row.
bool ExistsProbe::serves(const OuterRow& outer) const {
  return outer.keys.size() == outer_keys_.size() &&
         std::equal(outer.keys.begin(), outer.keys.end(), outer_keys_.begin());
}

// Literals are valued directly; any other side must be one that planning bound, evaluated over
// `known`, which has no table row.
Result<Value> ExistsProbe::known_value(const Expr& side, const RowContext& known) {
  if (auto i = int_literal(side)) return Value::Int(*i);
  if (const auto* lit = side.get_if<Expr::Literal>()) return literal_value(*lit);
  for (Known& k : known_) {
    if (k.side != &side) continue;
    if (k.error) return err(*k.error);
    return k.compiled->eval(known, nullptr);
  }
  return err("a term side the plan did not bind");
}

Result<bool> ExistsProbe::passes(const Row& row) {
  RowContext ctx = frame_.fill({row});
  auto v = compiled_where_->eval_ref(ctx, nullptr);
  if (!v.ok()) {
    // An evaluation error counts as not passing, unless must_end makes it end the statement.
    MARLIX_TRY(must_end(v.error()));
    return false;
  }
  return is_truthy(**v);
}

Status ExistsProbe::take(const Row& row) {
  // The passing row is projected through the select list and its output bytes are charged; a
  // failure of either fails the answer.
  MARLIX_ASSIGN_OR_RETURN(out, project_row(cols_, items_, row, frame_.fill({row})));
  // Held by the output only until the answer is read off it.
  MemoryCharge charge;
  return charge.add(row_bytes(out));
}

Result<std::optional<bool>> ExistsProbe::answer(const SelectRunner& runner, const OuterRow& outer) {
  using Answer = Result<std::optional<bool>>;
  // Overwriting outer_ makes the frame's outer part read this enclosing row.
  outer_ = outer;
  const RowContext known = frame_.fill({});
  const ValueOf value_of = [&](const Expr& e) { return known_value(e, known); };
  bool found = false;
  // A passing row ends the read (false); a failure is the statement's.
  auto test = [&](const Row& row) -> Result<bool> {
    MARLIX_ASSIGN_OR_RETURN(pass, passes(row));
    if (!pass) return true;
    MARLIX_TRY(take(row));
    found = true;
    return false;
  };
  auto failed = [&](Error e) { return runner.note_name_error(Answer(err(std::move(e)))); };

  const SelectRunner::ProbeRows* kept =
      known_alone_ ? runner.probe_rows(binding_, block_) : nullptr;
  // Kept rows are used only when they were read for this probe's column.
  if (kept != nullptr && kept->column == column_) {
    // The rows of the statement's first read, by the key the enclosing row
    // pins their other column to, when it pins one.
    std::optional<std::vector<std::int64_t>> keys;
    if (kept->by_column) {
      std::vector<const KeyPin*> pins;
      for (const KeyPin& p : terms_.pins)
        if (p.column == *kept->by_column) pins.push_back(&p);
      auto ranges = key_ranges(pins, value_of);
      if (ranges.ok() && *ranges) {
        keys.emplace();
        for (const KeyRange& r : **ranges) {
          // A range wider than one key means the pins do not name single keys, so every kept row
          // is tried. Example: ranges [5,5] and [9,9] give keys {5, 9}, and only the candidates
          // for those keys are visited.
          if (r.low != r.high) {
            keys.reset();
            break;
          }
          keys->push_back(r.low);
        }
      }
    }
    auto visit = [&](std::size_t i) -> Result<bool> {
      // Checking for work before each row lets a long walk be stopped.
      MARLIX_TRY(note_work());
      return test(kept->rows[i]);
    };
    if (keys) {
      for (std::size_t i : kept->candidates(*keys)) {
        auto more = visit(i);
        if (!more.ok()) return failed(std::move(more).error());
        if (!*more) return std::optional<bool>(true);
      }
    } else {
      for (std::size_t i = 0; i < kept->rows.size(); ++i) {
        auto more = visit(i);
        if (!more.ok()) return failed(std::move(more).error());
        if (!*more) return std::optional<bool>(true);
      }
    }
    // Every candidate was tried and none passed, which is a definite false.
    return std::optional<bool>(false);
  }

  auto ranges = key_ranges(column_pins_, value_of);
  // No usable ranges means the probe gives no answer (an empty optional) rather than false.
  if (!ranges.ok() || !*ranges) return std::optional<bool>();
  const IndexChoice choice{index_, column_, std::move(**ranges), std::nullopt};
  auto ended = read_in_key_order(runner.db(), choice, false, budget_, test);
  if (!ended.ok()) return failed(std::move(ended).error());
  // Running over budget also gives no answer, since rows left unread could still pass.
  if (*ended == OrderedEnd::kOverBudget) return std::optional<bool>();
  return std::optional<bool>(found);
}

}  // namespace marlix::executor
