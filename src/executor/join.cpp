#include "executor/join.h"

#include <algorithm>
#include <climits>
#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

#include "common/quoted.h"
#include "executor/access/key_pins.h"
#include "executor/access/keyed_probe.h"
#include "executor/access/known_value.h"
#include "executor/eval.h"
#include "executor/group_key.h"
#include "executor/index_lookup.h"
#include "executor/row_frame.h"
#include "executor/row_memory.h"
#include "executor/statement_stop.h"
#include "executor/subquery.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;
using sql::Expr;
using sql::JoinKind;

namespace {

// What a FROM or JOIN name stands for: a common table expression of the
// statement, else a table.
using NamedSource = std::variant<const QueryResult*, catalog::TableSchema>;
Result<NamedSource> resolve_table_or_cte(const SelectDatabase& db, const std::string& name,
                                         const CteTable* ctes) {
  if (ctes) {
    if (const QueryResult* cte = ctes->find(name)) return NamedSource(cte);
  }
  auto table = db.resolve_table(name);
  if (!table) return err("table " + single_quoted(name) + " does not exist");
  return NamedSource(std::move(*table));
}

// A source's column names, resolved.
std::vector<std::string> columns_of(const NamedSource& source) {
  if (const auto* cte = std::get_if<const QueryResult*>(&source)) return (*cte)->columns;
  return std::get<catalog::TableSchema>(source).column_names();
}

// A source's rows, a table's keeping the values `keep` names.
Result<std::vector<Row>> rows_of(const SelectDatabase& db, const NamedSource& source,
                                 const catalog::ValueMask* keep) {
  if (const auto* cte = std::get_if<const QueryResult*>(&source)) return (*cte)->rows;
  std::vector<Row> rows;
  MARLIX_TRY(
      db.scan_each_kept(std::get<catalog::TableSchema>(source).name, keep, [&](Row& row) -> Status {
        rows.push_back(std::move(row));
        return {};
      }));
  return rows;
}

// The values of a row of `scope`'s sources, side by side, that `kept`
// says the statement may read.
std::vector<bool> carried_values(const Scope& scope, const KeptColumns& kept) {
  std::vector<bool> carried;
  for (std::size_t i = 0; i < scope.sources().size(); ++i) {
    const std::optional<catalog::ValueMask> read = kept(scope, i);
    const std::size_t width = scope.sources()[i].columns.size();
    for (std::size_t c = 0; c < width; ++c)
      carried.push_back(!read || c >= read->size() || (*read)[c]);
  }
  return carried;
}

}  // namespace

namespace {

// Position of a key among the scope's keys; none for keys of other levels.
std::optional<std::size_t> column_position(const Scope& scope, const Expr::Column& c) {
  if (c.table) return std::nullopt;
  const auto& keys = scope.keys();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == c.name) return i;
  return std::nullopt;
}
std::optional<std::size_t> key_position(const Scope& scope, const Expr& e) {
  const auto* c = e.get_if<Expr::Column>();
  return c != nullptr ? column_position(scope, *c) : std::nullopt;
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

// An equality term of the ON condition's AND chain that compares a right
// column with an expression known from the left row alone (known_value.h):
// (the expression, the right position within the right row). Tried when no
// term compares two columns.
std::optional<std::pair<const Expr*, std::size_t>> key_term(const Expr& on, const Scope& scope,
                                                            std::size_t left_width) {
  std::vector<const Expr*> terms;
  and_terms(on, terms);
  const ColumnSideOf side_of = [&](const Expr::Column& c) {
    auto at = column_position(scope, c);
    // A name not among the joined sources' is the enclosing row's.
    return at && *at >= left_width ? ColumnSide::kTable : ColumnSide::kKnown;
  };
  for (const Expr* t : terms) {
    const auto* b = t->get_if<Expr::Binary>();
    if (b == nullptr || b->op != sql::BinaryOp::Eq) continue;
    for (auto [col, other] :
         {std::pair{b->left.get(), b->right.get()}, std::pair{b->right.get(), b->left.get()}}) {
      auto r = key_position(scope, *col);
      if (!r || *r < left_width || plain_literal(*other) || other->is<Expr::Column>()) continue;
      if (known_before_read(*other, side_of)) return std::pair{other, *r - left_width};
    }
  }
  return std::nullopt;
}

const Value kNullValue;

const Value& at(const Row& row, std::size_t i) { return i < row.size() ? row[i] : kNullValue; }

// to = from; an Int or a text without a visit of the variant's copy.
inline void assign(Value& to, const Value& from) {
  if (from.kind() == catalog::ValueKind::Int) {
    to.set_int(from.as_int());
  } else if (from.kind() == catalog::ValueKind::Text) {
    to.set_text(from.as_text());
  } else {
    to = from;
  }
}

// Each row's value of `column` (NULL past a short row's end).
std::vector<const Value*> column_of(const std::vector<Row>& rows, std::size_t column) {
  std::vector<const Value*> keys;
  keys.reserve(rows.size());
  for (const Row& r : rows) keys.push_back(&at(r, column));
  return keys;
}

constexpr std::span<const Value> kNoRow;

// Whether a pair matched; a failure that ends the statement goes to `failed`.
bool matched(Result<bool> r, Status& failed) {
  if (r.ok()) return *r;
  if (failed.ok()) failed = err(std::move(r).error());
  return false;
}

// Whether `=` can hold for this value at all (NULL, NaN and bytes equal nothing).
bool can_equal(const Value& v) { return v.compare(v) == std::partial_ordering::equivalent; }

// Rows of one side grouped by the value of one column, each group in row
// order: a table whose entries start a chain of rows through `next_`, so a
// probe touches no per-group list.
//
// When every key is an Int or can equal nothing (NULL), each chain is
// exactly the rows of one Int key and an Int probe compares integers and
// reads no row: keys within a span of a few times the row count (ids) index
// an array of chain heads directly, others go through open addressing on the
// key. Any other key makes the table hash values (group_hash, open
// addressing, a chain per hash, each row compared as `=` compares). A probe
// that is not an Int against Int keys (a Float may equal several of them)
// goes to a table of the last kind, built on first need.
//
// Row numbers are 32 bits (a side of 2^32 rows would not fit in memory as
// rows anyway), which keeps the tables small enough to stay in cache.
class HashSide {
 public:
  // keys[i]: row i's value of the column; the values must outlive the table.
  explicit HashSide(std::vector<const Value*> keys) : HashSide(std::move(keys), true) {}
  // `int_keys_allowed` false: hashed by value whatever the keys.
  HashSide(std::vector<const Value*> keys, bool int_keys_allowed) : keys_(std::move(keys)) {
    bool ints = int_keys_allowed;
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const Value* v : keys_) {
      if (v->kind() == catalog::ValueKind::Int) {
        lo = std::min(lo, v->as_int());
        hi = std::max(hi, v->as_int());
      } else if (can_equal(*v)) {
        ints = false;
      }
    }
    const std::size_t n = keys_.size();
    mode_ = ints ? Mode::IntSparse : Mode::ByValue;
    // The span of the keys, hi - lo, in unsigned arithmetic (no overflow).
    if (ints && lo <= hi &&
        static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) <
            4 * std::uint64_t{n} + 16) {
      mode_ = Mode::IntDense;
      lo_ = lo;
      heads_.assign(static_cast<std::size_t>(static_cast<std::uint64_t>(hi) -
                                             static_cast<std::uint64_t>(lo)) +
                        1,
                    kNone);
    } else {
      std::size_t capacity = 16;
      shift_ = 60;
      while (capacity < n * 2) {
        capacity *= 2;
        --shift_;
      }
      slots_.assign(capacity, Slot{});
    }
    next_.assign(n, kNone);
    // From the last row back, each row put in front: every chain in row order.
    for (std::size_t i = n; i-- > 0;) {
      const Value& v = *keys_[i];
      if (!can_equal(v)) continue;
      std::uint32_t* head;
      if (mode_ == Mode::IntDense) {
        head = &heads_[dense_index(v.as_int())];
      } else {
        const std::uint64_t k =
            mode_ == Mode::IntSparse ? static_cast<std::uint64_t>(v.as_int()) : group_hash(v);
        Slot* s = &slots_[slot_of(k)];
        while (s->head != kNone && s->key != k) s = next_slot(s);
        s->key = k;
        head = &s->head;
      }
      next_[i] = *head;
      *head = static_cast<std::uint32_t>(i);
    }
  }
  // Calls f(i) for each row whose value compares equal to v, in row order;
  // stops at f's first failure.
  template <class F>
  Status for_each_match(const Value& v, F&& f) const {
    if (mode_ != Mode::ByValue) {
      if (v.kind() != catalog::ValueKind::Int) {
        if (!can_equal(v)) return {};
        if (!by_value_) by_value_ = std::make_unique<HashSide>(keys_, false);
        return by_value_->for_each_match(v, std::forward<F>(f));
      }
      std::uint32_t head;
      if (mode_ == Mode::IntDense) {
        const auto d = static_cast<std::uint64_t>(v.as_int()) - static_cast<std::uint64_t>(lo_);
        if (d >= heads_.size()) return {};  // below lo_ wraps round to a large d
        head = heads_[static_cast<std::size_t>(d)];
      } else {
        const auto k = static_cast<std::uint64_t>(v.as_int());
        const Slot* s = &slots_[slot_of(k)];
        while (s->head != kNone && s->key != k) s = next_slot(s);
        head = s->head;
      }
      for (std::uint32_t i = head; i != kNone; i = next_[i]) MARLIX_TRY(f(i));
      return {};
    }
    if (!can_equal(v)) return {};
    const std::uint64_t h = group_hash(v);
    const Slot* s = &slots_[slot_of(h)];
    while (s->head != kNone && s->key != h) s = next_slot(s);
    for (std::uint32_t i = s->head; i != kNone; i = next_[i])
      if (keys_[i]->compare(v) == std::partial_ordering::equivalent) MARLIX_TRY(f(i));
    return {};
  }
  // Rows whose value compares equal to v, in row order.
  std::vector<std::size_t> matches(const Value& v) const {
    std::vector<std::size_t> out;
    (void)for_each_match(v, [&](std::size_t i) -> Status {
      out.push_back(i);
      return {};
    });
    return out;
  }

 private:
  enum class Mode : std::uint8_t { ByValue, IntSparse, IntDense };
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Slot {
    std::uint64_t key = 0;       // the Int key, or the hash of the chain's values
    std::uint32_t head = kNone;  // the first row of the chain; kNone for a free slot
  };
  std::size_t dense_index(std::int64_t k) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(k) -
                                    static_cast<std::uint64_t>(lo_));
  }
  // The top bits of the key times a large odd constant: the hashes of
  // numbers (their bits as doubles) differ mostly in their high bits.
  std::size_t slot_of(std::uint64_t h) const { return (h * 0x9e3779b97f4a7c15ULL) >> shift_; }
  // Linear probing, wrapping at the end; the table is never more than half full.
  template <class S>
  S* next_slot(S* s) const {
    return s + 1 == slots_.data() + slots_.size() ? const_cast<S*>(slots_.data()) : s + 1;
  }

  std::vector<const Value*> keys_;
  Mode mode_ = Mode::ByValue;
  std::int64_t lo_ = 0;               // IntDense: the smallest key, at heads_[0]
  std::vector<std::uint32_t> heads_;  // IntDense: the chain of each key from lo_
  int shift_ = 60;                    // 64 minus log2 of the slot count
  std::vector<Slot> slots_;           // IntSparse, ByValue
  std::vector<std::uint32_t> next_;
  mutable std::unique_ptr<HashSide> by_value_;  // built on the first non-Int probe
};

class JoinStep {
 public:
  JoinStep(const SelectRunner& runner, const QueryEnv& env, const Scope& scope,
           std::optional<Expr> on, std::size_t left_width, std::size_t right_width)
      : runner_(runner),
        env_(env),
        scope_(scope),
        on_(std::move(on)),
        binding_(runner),
        left_width_(left_width),
        right_width_(right_width) {
    frame_.add_part(scope_.keys()).add_outer(env.outer_row);
  }

  const std::optional<Expr>& on() const { return on_; }

  // The joined row: a side's missing values (all of a missing side, given
  // as no values) are NULL.
  Row combine(std::span<const Value> left, std::span<const Value> right) const {
    Row out;
    combine_into(left, right, out);
    return out;
  }
  // The same into a row whose values (and their text capacity) are reused.
  // Only the values carry_only names are copied: the others, never written,
  // stay NULL (a row whose values a sink moved away from is empty, and
  // grows back as NULL).
  void combine_into(std::span<const Value> left, std::span<const Value> right, Row& out) const {
    combine_left_into(left, out);
    fill_right(right, out);
  }
  // The joined row's left values only: its right values are left as they
  // were, for fill_right to write when they are read.
  void combine_left_into(std::span<const Value> left, Row& out) const {
    out.resize(left_width_ + right_width_);
    if (!carried_) {
      for (std::size_t i = 0; i < left_width_; ++i)
        assign(out[i], i < left.size() ? left[i] : kNullValue);
      return;
    }
    for (const std::uint32_t i : carried_->left)
      assign(out[i], i < left.size() ? left[i] : kNullValue);
  }
  // The joined row's right values, into a row combine_left_into wrote.
  void fill_right(std::span<const Value> right, Row& out) const {
    if (!carried_) {
      for (std::size_t i = 0; i < right_width_; ++i)
        assign(out[left_width_ + i], i < right.size() ? right[i] : kNullValue);
      return;
    }
    for (const std::uint32_t i : carried_->right)
      assign(out[left_width_ + i], i < right.size() ? right[i] : kNullValue);
  }
  // The joined row's values the statement may read, one flag per value
  // (left then right): the others are not copied.
  void carry_only(const std::vector<bool>& carried) {
    if (carried.size() != left_width_ + right_width_) return;
    carried_.emplace();
    for (std::uint32_t i = 0; i < carried.size(); ++i) {
      if (!carried[i]) continue;
      if (i < left_width_) {
        carried_->left.push_back(i);
      } else {
        carried_->right.push_back(i - static_cast<std::uint32_t>(left_width_));
      }
    }
  }

  // The value of a side known from the left row (key_term) for `left`.
  Result<Value> eval_left(const Expr& side, std::span<const Value> left) {
    return eval_expr(side, frame_.fill({left}));
  }

  // Whether the pair matches: no ON, or ON holds (an evaluation error is no
  // match; a name error in a subquery, a stop or the memory limit end the
  // statement).
  Result<bool> matches(const Row& combined) {
    if (!on_) return true;
    RowContext ctx = frame_.fill({combined});
    RowSubqueries subqueries(runner_, env_, scope_, ctx, binding_.id());
    auto v = eval_ctx(*on_, ctx, subqueries);
    if (runner_.name_error()) return err(*runner_.name_error());
    if (!v.ok()) {
      MARLIX_TRY(must_end(v.error()));
      return false;
    }
    return is_truthy(*v);
  }

 private:
  const SelectRunner& runner_;
  const QueryEnv& env_;
  const Scope& scope_;
  std::optional<Expr> on_;
  SelectRunner::Binding binding_;  // on_'s subqueries
  std::size_t left_width_, right_width_;
  // The positions carry_only names, in each side; none: every value.
  struct Carried {
    std::vector<std::uint32_t> left, right;
  };
  std::optional<Carried> carried_;
  RowFrame frame_;
};

}  // namespace

Status apply_joins(const SelectRunner& runner, const QueryEnv& env,
                   const std::vector<sql::Join>& joins, Scope& scope, std::vector<Row>& rows,
                   MemoryCharge& memory, const KeptColumns* kept) {
  for (const sql::Join& join : joins) {
    MARLIX_ASSIGN_OR_RETURN(source, runner.note_name_error(resolve_table_or_cte(
                                        runner.db(), join.table.name, env.ctes)));
    const std::size_t left_width = scope.width();
    scope.add_source(join.table.name, join.table.alias, columns_of(source));
    // The scope does not hold the later sources yet, which only makes more
    // values count as read.
    std::optional<catalog::ValueMask> read;
    if (kept != nullptr) read = (*kept)(scope, scope.sources().size() - 1);
    MARLIX_ASSIGN_OR_RETURN(
        right, runner.note_name_error(rows_of(runner.db(), source, read ? &*read : nullptr)));
    for (const Row& r : right) MARLIX_TRY(memory.add(row_bytes(r)));
    const std::size_t right_width = scope.sources().back().columns.size();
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
    if (kept != nullptr) step.carry_only(carried_values(scope, *kept));
    const std::vector<Row>& left = rows;
    const std::vector<Row>& rrows = right;
    const auto term = step.on() ? equi_term(*step.on(), on_scope, left_width) : std::nullopt;
    // The term's columns as plain values (left, right): the optional itself,
    // read inside the loops below, leads GCC to warn about an uninitialised read.
    const std::pair<std::size_t, std::size_t> term_columns =
        term.value_or(std::pair<std::size_t, std::size_t>{0, 0});

    std::vector<Row> out;
    StopCounter stop;
    Status stopped;  // a stop of the statement, which ends the join
    Status held;     // the memory limit's refusal of a joined row, which ends the join
    auto keep = [&](Row r) {
      if (held.ok()) held = memory.add(row_bytes(r));
      if (held.ok()) out.push_back(std::move(r));
    };
    // For each outer row, the inner rows worth trying, in inner order.
    auto each_pair = [&](const std::vector<Row>& outer, const std::vector<Row>& inner,
                         bool outer_is_left, auto&& on_outer_row) {
      std::optional<HashSide> hashed;
      std::size_t outer_column = 0;
      if (term) {
        outer_column = outer_is_left ? term_columns.first : term_columns.second;
        hashed.emplace(column_of(inner, outer_is_left ? term_columns.second : term_columns.first));
      }
      std::vector<std::size_t> all;
      if (!hashed) {
        all.resize(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) all[i] = i;
      }
      for (std::size_t o = 0; o < outer.size() && !runner.name_error() && held.ok() && stopped.ok();
           ++o) {
        std::vector<std::size_t> candidates =
            hashed ? hashed->matches(at(outer[o], outer_column)) : all;
        stopped = stop.add(candidates.size() + 1);
        if (!stopped.ok()) break;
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
            Row combined = step.combine(left[l], rrows[r]);
            if (join.kind == JoinKind::Cross || matched(step.matches(combined), stopped)) {
              keep(std::move(combined));
              any = true;
              right_matched[r] = true;
            }
          }
          if (!any && (join.kind == JoinKind::Left || join.kind == JoinKind::Full))
            keep(step.combine(left[l], kNoRow));
        });
        if (join.kind == JoinKind::Full) {
          for (std::size_t r = 0; r < rrows.size(); ++r)
            if (!right_matched[r]) keep(step.combine(kNoRow, rrows[r]));
        }
        break;
      }
      case JoinKind::Right: {
        each_pair(rrows, left, false, [&](std::size_t r, const std::vector<std::size_t>& cands) {
          bool any = false;
          for (std::size_t l : cands) {
            Row combined = step.combine(left[l], rrows[r]);
            if (matched(step.matches(combined), stopped)) {
              keep(std::move(combined));
              any = true;
            }
          }
          if (!any) keep(step.combine(kNoRow, rrows[r]));
        });
        break;
      }
    }
    if (runner.name_error()) return err(*runner.name_error());
    MARLIX_TRY(stopped);
    MARLIX_TRY(held);
    rows = std::move(out);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Streaming

// One join of the stream: its source's rows, the bound ON, the hash of the
// equality term and, for FULL, which right rows have matched so far.
struct JoinStream::Step {
  // `values`: the source's `count` rows side by side, right_width values each.
  Step(const SelectRunner& runner, const QueryEnv& env, Scope scope, std::optional<Expr> on,
       std::size_t left_width, std::size_t right_width, JoinKind kind, std::size_t count,
       std::vector<Value> values, MemoryCharge held)
      : on_scope(std::move(scope)),
        kind(kind),
        right_width(right_width),
        right_count(count),
        right_values(std::move(values)),
        memory(std::move(held)),
        step(runner, env, on_scope, std::move(on), left_width, right_width) {
    if (step.on()) term = equi_term(*step.on(), on_scope, left_width);
    if (!term && step.on()) {
      if (auto k = key_term(*step.on(), on_scope, left_width)) {
        left_key = k->first;
        term = std::pair<std::size_t, std::size_t>{0, k->second};
      }
    }
    if (term) {
      std::vector<const Value*> keys(right_count);
      for (std::size_t r = 0; r < right_count; ++r)
        keys[r] = &right_values[r * right_width + term->second];
      hashed.emplace(std::move(keys));
      // ON being that one equality, a row the hash finds matches without
      // evaluating it: `=` holds exactly for values that compare equal.
      const auto* b = step.on()->get_if<Expr::Binary>();
      on_is_term = b != nullptr && b->op == sql::BinaryOp::Eq;
    }
    if (kind == JoinKind::Full) right_matched.assign(right_count, false);
  }

  std::span<const Value> right_row(std::size_t r) const {
    return {right_values.data() + r * right_width, right_width};
  }

  Scope on_scope;
  JoinKind kind;
  std::size_t right_width, right_count;
  std::vector<Value> right_values;  // right_count rows of right_width values
  MemoryCharge memory;              // what right_values and the hash hold
  JoinStep step;
  std::optional<std::pair<std::size_t, std::size_t>> term;
  // Set when the term's left side is an expression of the left row (bound,
  // into step's ON), not term->first's column.
  const Expr* left_key = nullptr;
  Value left_value;  // its value for the row arriving
  std::optional<HashSide> hashed;
  bool on_is_term = false;
  std::vector<bool> right_matched;
  Row combined;                        // the row in flight to the next step
  std::optional<std::size_t> current;  // the right row in `combined`, none if NULL-padded

  // Set while the source, a table not yet read, is probed through the index
  // on the equality term's right column for each row arriving: right_count
  // is 0 and `hashed` empty until the probes have cost about as much as
  // reading the table whole would, when it is read and hashed after all.
  struct Probed {
    std::string table;  // the join's name as written, resolving to the table
    catalog::IndexInfo index;
    std::size_t budget = 0;  // probes plus rows read allowed
    std::size_t spent = 0;
    // Set when no row of the source is read (count_entries_where_unread):
    // each entry stands for its row, whose values here are NULL but the key.
    std::optional<std::vector<Value>> entry_row;
  };
  std::optional<Probed> probed;
  std::optional<catalog::ValueMask> keep;  // the values of the source's rows read
};

JoinStream::JoinStream(const SelectRunner& runner, const QueryEnv& env)
    : runner_(runner), env_(env) {}

JoinStream::~JoinStream() = default;

bool JoinStream::can_stream(const std::vector<sql::Join>& joins) {
  for (const sql::Join& j : joins)
    if (j.kind == JoinKind::Right) return false;
  return true;
}

namespace {

// A joined source's rows side by side in one list (a short row padded with
// NULL, a long one cut to the width): a probe reads neighbouring memory, not
// a separate list per row. A table is read straight into the list.
struct FlatSource {
  std::vector<std::string> columns;
  std::size_t rows = 0;
  std::vector<Value> values;  // columns.size() per row
  MemoryCharge memory;        // the values and a hash slot per row

  Status append(Row& row) {
    const std::size_t width = columns.size(), at = values.size();
    values.resize(at + width);
    for (std::size_t i = 0; i < width && i < row.size(); ++i) values[at + i] = std::move(row[i]);
    ++rows;
    return memory.add(values_bytes(values.data() + at, width) + 2 * sizeof(void*));
  }
};

// A table's rows keep the values `keep` names (the others NULL).
Result<FlatSource> scan_flat(const SelectDatabase& db, const NamedSource& source,
                             const catalog::ValueMask* keep) {
  FlatSource out;
  out.columns = columns_of(source);
  if (const auto* cte = std::get_if<const QueryResult*>(&source)) {
    for (Row row : (*cte)->rows) MARLIX_TRY(out.append(row));
    return out;
  }
  const auto& table = std::get<catalog::TableSchema>(source);
  MARLIX_TRY(
      db.scan_each_kept(table.name, keep, [&](Row& row) -> Status { return out.append(row); }));
  return out;
}

}  // namespace

namespace {

// The index the join can probe instead of reading `table` whole: an INNER or
// LEFT join (a RIGHT or FULL join needs every row of the source) whose ON
// holds an equality of a left column with `table`'s column at
// `right_column`, indexed by an exact index (index_lookup.h).
const catalog::IndexInfo* probe_index(const sql::Join& join, const catalog::TableSchema& table,
                                      std::size_t right_column) {
  if (join.kind != JoinKind::Inner && join.kind != JoinKind::Left) return nullptr;
  return exact_index(table, right_column);
}

bool has_exact_index(const catalog::TableSchema& table) {
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    if (exact_index(table, i) != nullptr) return true;
  return false;
}

}  // namespace

Status JoinStream::prepare(const std::vector<sql::Join>& joins, Scope& scope,
                           const KeptColumns* kept) {
  for (const sql::Join& join : joins) {
    MARLIX_ASSIGN_OR_RETURN(source, resolve_table_or_cte(runner_.db(), join.table.name, env_.ctes));
    // A table joined on an indexed column is not read here: it may be
    // probed row by row instead (Step::probed), once its ON is bound.
    const auto* probe_table = std::get_if<catalog::TableSchema>(&source);
    if (!join.on || (join.kind != JoinKind::Inner && join.kind != JoinKind::Left) ||
        (probe_table != nullptr && !has_exact_index(*probe_table)))
      probe_table = nullptr;
    const std::size_t left_width = scope.width();
    scope.add_source(join.table.name, join.table.alias, columns_of(source));
    // The values of the source's rows the statement may read; the scope
    // does not hold the later sources yet, which only makes more count.
    std::optional<catalog::ValueMask> keep;
    if (kept != nullptr) keep = (*kept)(scope, scope.sources().size() - 1);
    const catalog::ValueMask* keep_at = keep ? &*keep : nullptr;
    FlatSource right;
    if (probe_table != nullptr) {
      right.columns = probe_table->column_names();
    } else {
      MARLIX_ASSIGN_OR_RETURN(read, scan_flat(runner_.db(), source, keep_at));
      right = std::move(read);
    }
    const std::size_t right_width = right.columns.size();
    Scope on_scope = scope.prefix(scope.sources().size());
    std::optional<Expr> on;
    if (join.on && join.kind != JoinKind::Cross) {
      Binder binder(on_scope);
      binder.window_error("window functions are not allowed in ON");
      auto bound = binder.bind(*join.on);
      if (!bound.ok()) {
        // The failure comes after the table's read, as when it is read first.
        if (probe_table != nullptr) MARLIX_TRY(scan_flat(runner_.db(), source, keep_at));
        return err(std::move(bound).error());
      }
      on = std::move(bound).value();
    }
    steps_.push_back(std::make_unique<Step>(runner_, env_, std::move(on_scope), std::move(on),
                                            left_width, right_width, join.kind, right.rows,
                                            std::move(right.values), std::move(right.memory)));
    Step& step = *steps_.back();
    step.keep = std::move(keep);
    last_row_ = &step.current;
    if (probe_table == nullptr) continue;
    const catalog::IndexInfo* index =
        step.term ? probe_index(join, *probe_table, step.term->second) : nullptr;
    if (index != nullptr) {
      step.hashed.reset();
      step.probed = Step::Probed{join.table.name, *index, full_read_probes(*probe_table), 0, {}};
    } else {
      MARLIX_TRY(read_whole(step, join.table.name));
    }
  }
  if (kept == nullptr) return {};
  // A joined row carries only the values the statement may read, asked now
  // that the scope holds every source.
  const std::vector<bool> carried = carried_values(scope, *kept);
  for (const std::unique_ptr<Step>& s : steps_) {
    const auto end = carried.begin() + static_cast<std::ptrdiff_t>(s->on_scope.width());
    s->step.carry_only(std::vector<bool>(carried.begin(), end));
  }
  return {};
}

Status JoinStream::read_whole(Step& s, const std::string& name) const {
  s.probed.reset();
  MARLIX_ASSIGN_OR_RETURN(source, resolve_table_or_cte(runner_.db(), name, env_.ctes));
  MARLIX_ASSIGN_OR_RETURN(right, scan_flat(runner_.db(), source, s.keep ? &*s.keep : nullptr));
  s.right_count = right.rows;
  s.right_values = std::move(right.values);
  s.memory = std::move(right.memory);
  if (s.term) {
    std::vector<const Value*> keys(s.right_count);
    for (std::size_t r = 0; r < s.right_count; ++r)
      keys[r] = &s.right_values[r * s.right_width + s.term->second];
    s.hashed.emplace(std::move(keys));
  }
  if (s.kind == JoinKind::Full) s.right_matched.assign(s.right_count, false);
  return {};
}

std::optional<JoinStream::FromKeys> JoinStream::from_keys(std::size_t max_keys) const {
  if (steps_.empty()) return std::nullopt;
  const Step& s = *steps_.front();
  if (s.kind != JoinKind::Inner || !s.term || s.left_key != nullptr || s.probed)
    return std::nullopt;
  FromKeys out{s.term->first, {}};
  for (std::size_t r = 0; r < s.right_count; ++r) {
    const Value& v = s.right_values[r * s.right_width + s.term->second];
    if (v.kind() == catalog::ValueKind::Int) {
      out.keys.push_back(v.as_int());
    } else if (can_equal(v)) {
      return std::nullopt;  // a Float or a text may equal FROM values no index holds
    }
  }
  std::sort(out.keys.begin(), out.keys.end());
  out.keys.erase(std::unique(out.keys.begin(), out.keys.end()), out.keys.end());
  if (out.keys.size() > max_keys) return std::nullopt;
  return out;
}

Result<std::vector<Row>> JoinStream::probe(Step& s, const Value& key) const {
  Step::Probed& p = *s.probed;
  std::size_t entries = 0;
  MARLIX_ASSIGN_OR_RETURN(rows, rows_with_key(runner_.db(), p.index, s.term->second, key.as_int(),
                                              entries, s.keep ? &*s.keep : nullptr));
  p.spent += 1 + entries;
  return rows;
}

void JoinStream::count_entries_where_unread(const ReadsColumns& reads) {
  for (std::size_t level = 0; level < steps_.size(); ++level) {
    Step& s = *steps_[level];
    if (!s.probed || !s.term) continue;
    std::optional<std::size_t> key;
    if (s.probed->index.int_or_null) key = s.term->second;
    if (!reads(level + 1, key)) s.probed->entry_row.emplace(s.right_width);
  }
}

Result<std::size_t> JoinStream::count_probe(Step& s, const Value& key) const {
  Step::Probed& p = *s.probed;
  MARLIX_ASSIGN_OR_RETURN(entries, entries_with_key(runner_.db(), p.index, key.as_int()));
  // Charged as a probe that reads its rows: the read whole comes when it
  // would without counting.
  p.spent += 1 + entries;
  (*p.entry_row)[s.term->second] = key;
  return static_cast<std::size_t>(entries);
}

Status JoinStream::push(Row& row, const Sink& sink) { return push_at(0, row, sink); }

namespace {

// How many pairs a streamed join tries before it counts them as work.
constexpr std::size_t kPairsPerCount = 64;

}  // namespace

Status JoinStream::push_at(std::size_t level, Row& row, const Sink& sink) {
  if (level == steps_.size()) return sink(row);
  Step& s = *steps_[level];
  // Counted per row arriving here and per pair tried (a hash may hand one row
  // every row of the other side), passed on a few dozen pairs at a time.
  MARLIX_TRY(stop_.add(1));
  bool any = false;
  std::size_t tried = 0;
  // A right row of the source (`r` its number, none for a probed row).
  auto try_row = [&](std::span<const Value> right, std::optional<std::size_t> r) -> Status {
    if (++tried == kPairsPerCount) {
      MARLIX_TRY(stop_.add(tried));
      tried = 0;
    }
    // A deferred last source's row is written by the sink when it reads it.
    if (defer_last_ && r && level + 1 == steps_.size()) {
      s.step.combine_left_into(row, s.combined);
    } else {
      s.step.combine_into(row, right, s.combined);
    }
    s.current = r;
    if (s.kind != JoinKind::Cross && !s.on_is_term) {
      MARLIX_ASSIGN_OR_RETURN(on, s.step.matches(s.combined));
      if (!on) return {};
    }
    any = true;
    if (r && !s.right_matched.empty()) s.right_matched[*r] = true;
    return push_at(level + 1, s.combined, sink);
  };
  auto try_pair = [&](std::size_t r) -> Status { return try_row(s.right_row(r), r); };
  // The term's key for this row. A key expression that fails matches no
  // right row, as ON failing on every pair would (a stop or the memory limit
  // ends the statement).
  bool key_failed = false;
  if (s.left_key != nullptr) {
    auto v = s.step.eval_left(*s.left_key, row);
    if (v.ok()) {
      s.left_value = std::move(v).value();
    } else {
      MARLIX_TRY(must_end(v.error()));
      key_failed = true;
    }
  }
  const Value& key = s.left_key != nullptr ? s.left_value
                     : s.term              ? at(row, s.term->first)
                                           : kNullValue;
  if (key_failed) {
    // No pair is tried.
  } else if (s.probed) {
    // An Int finds its rows through the index; a value that equals nothing
    // finds none; any other value (a Float, a text) may equal rows the index
    // does not hold, and the source is read whole from then on.
    if (key.kind() == catalog::ValueKind::Int && s.probed->spent < s.probed->budget &&
        s.probed->entry_row) {
      MARLIX_ASSIGN_OR_RETURN(entries, count_probe(s, key));
      for (std::size_t i = 0; i < entries; ++i)
        MARLIX_TRY(try_row(*s.probed->entry_row, std::nullopt));
    } else if (key.kind() == catalog::ValueKind::Int && s.probed->spent < s.probed->budget) {
      MARLIX_ASSIGN_OR_RETURN(found, probe(s, key));
      for (const Row& r : found) MARLIX_TRY(try_row(r, std::nullopt));
    } else if (can_equal(key)) {
      const std::string name = s.probed->table;
      MARLIX_TRY(read_whole(s, name));
    }
  }
  if (s.probed || key_failed) {
    // Answered above.
  } else if (s.hashed) {
    MARLIX_TRY(s.hashed->for_each_match(key, try_pair));
  } else {
    for (std::size_t r = 0; r < s.right_count; ++r) MARLIX_TRY(try_pair(r));
  }
  MARLIX_TRY(stop_.add(tried));
  if (!any && (s.kind == JoinKind::Left || s.kind == JoinKind::Full)) {
    s.step.combine_into(row, kNoRow, s.combined);
    s.current.reset();
    return push_at(level + 1, s.combined, sink);
  }
  return {};
}

Status JoinStream::finish(const Sink& sink) {
  // In step order: a FULL join's unmatched rows pass through the later joins.
  for (std::size_t level = 0; level < steps_.size(); ++level) {
    Step& s = *steps_[level];
    if (s.kind != JoinKind::Full) continue;
    for (std::size_t r = 0; r < s.right_count; ++r) {
      if (s.right_matched[r]) continue;
      s.step.combine_into(kNoRow, s.right_row(r), s.combined);
      s.current = r;
      MARLIX_TRY(push_at(level + 1, s.combined, sink));
    }
  }
  return {};
}

bool JoinStream::defer_last_source() {
  if (steps_.empty()) return false;
  const Step& s = *steps_.back();
  // Only where no ON reads the pair before the sink does.
  defer_last_ = s.kind == JoinKind::Cross || !s.step.on() || s.on_is_term;
  return defer_last_;
}

void JoinStream::fill_last_source(Row& row) const {
  if (!defer_last_) return;
  const Step& s = *steps_.back();
  if (s.current && row.size() == s.on_scope.width())
    s.step.fill_right(s.right_row(*s.current), row);
}

JoinStream::LastSource JoinStream::last_source() const {
  if (steps_.empty()) return {};
  const Step& s = *steps_.back();
  return {s.on_scope.width() - s.right_width, s.right_width, s.right_count};
}

}  // namespace marlix::executor
