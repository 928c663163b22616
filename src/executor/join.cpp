#include "executor/join.h"

#include <compare>
#include <cstdint>
#include <unordered_map>

#include "executor/eval.h"
#include "executor/group_key.h"
#include "executor/row_frame.h"
#include "executor/subquery.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;
using sql::Expr;
using sql::JoinKind;

Result<SourceRows> scan_table_or_cte(const SelectDatabase& db, const std::string& name,
                                     const CteTable* ctes) {
  if (ctes) {
    if (const QueryResult* cte = ctes->find(name)) return SourceRows{cte->columns, cte->rows, {}};
  }
  auto table = db.resolve_table(name);
  if (!table) return err("table '" + name + "' does not exist");
  MARLIX_ASSIGN_OR_RETURN(rows, db.scan_rows(table->name));
  SourceRows out;
  out.columns = table->column_names();
  out.rows = std::move(rows);
  out.table = std::move(table);
  return out;
}

namespace {

// Position of a key among the scope's keys; none for keys of other levels.
std::optional<std::size_t> key_position(const Scope& scope, const Expr& e) {
  const auto* c = e.get_if<Expr::Column>();
  if (c == nullptr || c->table) return std::nullopt;
  const auto& keys = scope.keys();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == c->name) return i;
  return std::nullopt;
}

// An equality term of the ON condition's AND chain that compares a left
// column with a right column: (left position, right position within the
// right row).
std::optional<std::pair<std::size_t, std::size_t>> equi_term(const Expr& on, const Scope& scope,
                                                             std::size_t left_width) {
  const auto* b = on.get_if<Expr::Binary>();
  if (b == nullptr) return std::nullopt;
  if (b->op == sql::BinaryOp::And) {
    // The terms of a chain a AND b AND ..., left to right, with a loop.
    std::vector<const Expr::Binary*> spine{b};
    for (;;) {
      const auto* next = spine.back()->left->get_if<Expr::Binary>();
      if (next == nullptr || next->op != sql::BinaryOp::And) break;
      spine.push_back(next);
    }
    if (auto t = equi_term(*spine.back()->left, scope, left_width)) return t;
    for (auto it = spine.rbegin(); it != spine.rend(); ++it)
      if (auto t = equi_term(*(*it)->right, scope, left_width)) return t;
    return std::nullopt;
  }
  if (b->op != sql::BinaryOp::Eq) return std::nullopt;
  auto l = key_position(scope, *b->left), r = key_position(scope, *b->right);
  if (!l || !r) return std::nullopt;
  if (*l < left_width && *r >= left_width) return std::pair{*l, *r - left_width};
  if (*r < left_width && *l >= left_width) return std::pair{*r, *l - left_width};
  return std::nullopt;
}

const Value& at(const Row& row, std::size_t i) {
  static const Value kNull;
  return i < row.size() ? row[i] : kNull;
}

bool matched(const Result<bool>& r) { return r.ok() && *r; }

// Whether `=` can hold for this value at all (NULL, NaN and bytes equal nothing).
bool can_equal(const Value& v) { return v.compare(v) == std::partial_ordering::equivalent; }

// Rows of one side grouped by the value of one column, each group in row order.
class HashSide {
 public:
  HashSide(const std::vector<Row>& rows, std::size_t column) : rows_(rows), column_(column) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Value& v = at(rows[i], column);
      if (can_equal(v)) buckets_[group_hash(v)].push_back(i);
    }
  }
  // Rows whose value compares equal to v, in row order.
  std::vector<std::size_t> matches(const Value& v) const {
    std::vector<std::size_t> out;
    if (!can_equal(v)) return out;
    auto it = buckets_.find(group_hash(v));
    if (it == buckets_.end()) return out;
    for (std::size_t i : it->second)
      if (at(rows_[i], column_).compare(v) == std::partial_ordering::equivalent) out.push_back(i);
    return out;
  }

 private:
  const std::vector<Row>& rows_;
  std::size_t column_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets_;
};

class JoinStep {
 public:
  JoinStep(const SelectRunner& runner, const QueryEnv& env, const Scope& scope,
           std::optional<Expr> on, std::size_t left_width, std::size_t right_width)
      : runner_(runner), env_(env), scope_(scope), on_(std::move(on)), left_width_(left_width),
        right_width_(right_width) {
    frame_.add_part(scope_.keys()).add_outer(env.outer_row);
  }

  const std::optional<Expr>& on() const { return on_; }

  Row combine(const Row* left, const Row* right) const {
    Row out;
    out.reserve(left_width_ + right_width_);
    for (std::size_t i = 0; i < left_width_; ++i) out.push_back(left ? at(*left, i) : Value());
    for (std::size_t i = 0; i < right_width_; ++i) out.push_back(right ? at(*right, i) : Value());
    return out;
  }

  // Whether the pair matches: no ON, or ON holds (an evaluation error is no
  // match; a name error in a subquery ends the statement).
  Result<bool> matches(const Row& combined) {
    if (!on_) return true;
    RowContext ctx = frame_.fill({combined});
    RowSubqueries subqueries(runner_, env_, scope_, ctx);
    auto v = eval_ctx(*on_, ctx, subqueries);
    if (runner_.name_error()) return err(*runner_.name_error());
    return v.ok() && is_truthy(*v);
  }

 private:
  const SelectRunner& runner_;
  const QueryEnv& env_;
  const Scope& scope_;
  std::optional<Expr> on_;
  std::size_t left_width_, right_width_;
  RowFrame frame_;
};

}  // namespace

Status apply_joins(const SelectRunner& runner, const QueryEnv& env,
                   const std::vector<sql::Join>& joins, Scope& scope, std::vector<Row>& rows) {
  for (const sql::Join& join : joins) {
    MARLIX_ASSIGN_OR_RETURN(
        right, runner.note_name_error(scan_table_or_cte(runner.db(), join.table.name, env.ctes)));
    const std::size_t left_width = scope.width();
    const std::size_t right_width = right.columns.size();
    scope.add_source(join.table.name, join.table.alias, right.columns);
    // ON sees the sources joined so far (all of them, now).
    const Scope on_scope = scope.prefix(scope.sources().size());

    std::optional<Expr> on;
    if (join.on && join.kind != JoinKind::Cross) {
      Binder binder(on_scope);
      binder.window_error("window functions are not allowed in ON");
      MARLIX_ASSIGN_OR_RETURN(bound, runner.note_name_error(binder.bind(*join.on)));
      on = std::move(bound);
    }
    JoinStep step(runner, env, on_scope, std::move(on), left_width, right_width);
    const std::vector<Row>& left = rows;
    const std::vector<Row>& rrows = right.rows;
    auto term = step.on() ? equi_term(*step.on(), on_scope, left_width) : std::nullopt;

    std::vector<Row> out;
    // For each outer row, the inner rows worth trying, in inner order.
    auto each_pair = [&](const std::vector<Row>& outer, const std::vector<Row>& inner,
                         bool outer_is_left, auto&& on_outer_row) {
      std::optional<HashSide> hashed;
      if (term) hashed.emplace(inner, outer_is_left ? term->second : term->first);
      std::vector<std::size_t> all;
      if (!hashed) {
        all.resize(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) all[i] = i;
      }
      for (std::size_t o = 0; o < outer.size() && !runner.name_error(); ++o) {
        std::vector<std::size_t> candidates =
            hashed ? hashed->matches(at(outer[o], outer_is_left ? term->first : term->second))
                   : all;
        on_outer_row(o, candidates);
      }
    };

    switch (join.kind) {
      case JoinKind::Cross:
      case JoinKind::Inner:
      case JoinKind::Left:
      case JoinKind::Full: {
        std::vector<bool> right_matched(rrows.size(), false);
        each_pair(left, rrows, true, [&](std::size_t l, const std::vector<std::size_t>& cands) {
          bool any = false;
          for (std::size_t r : cands) {
            Row combined = step.combine(&left[l], &rrows[r]);
            if (join.kind == JoinKind::Cross || matched(step.matches(combined))) {
              out.push_back(std::move(combined));
              any = true;
              right_matched[r] = true;
            }
          }
          if (!any && (join.kind == JoinKind::Left || join.kind == JoinKind::Full))
            out.push_back(step.combine(&left[l], nullptr));
        });
        if (join.kind == JoinKind::Full) {
          for (std::size_t r = 0; r < rrows.size(); ++r)
            if (!right_matched[r]) out.push_back(step.combine(nullptr, &rrows[r]));
        }
        break;
      }
      case JoinKind::Right: {
        each_pair(rrows, left, false, [&](std::size_t r, const std::vector<std::size_t>& cands) {
          bool any = false;
          for (std::size_t l : cands) {
            Row combined = step.combine(&left[l], &rrows[r]);
            if (matched(step.matches(combined))) {
              out.push_back(std::move(combined));
              any = true;
            }
          }
          if (!any) out.push_back(step.combine(nullptr, &rrows[r]));
        });
        break;
      }
    }
    if (runner.name_error()) return err(*runner.name_error());
    rows = std::move(out);
  }
  return {};
}

}  // namespace marlix::executor
