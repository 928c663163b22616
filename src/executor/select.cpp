#include "executor/select.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "catalog/unicode_text.h"
#include "common/ascii.h"
#include "common/quoted.h"
#include "executor/access/columns_read.h"
#include "executor/access/table_read.h"
#include "executor/access/table_terms.h"
#include "executor/aggregate.h"
#include "executor/compiled_expr.h"
#include "executor/eval.h"
#include "executor/exists_probe.h"
#include "executor/group_key.h"
#include "executor/index_lookup.h"
#include "executor/join.h"
#include "executor/name_check.h"
#include "executor/output_col.h"
#include "executor/row_memory.h"
#include "executor/sort.h"
#include "executor/statement_stop.h"
#include "executor/subquery.h"
#include "executor/top_rows.h"
#include "executor/window.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;
using sql::Expr;
using sql::SelectItem;
using sql::SelectStmt;

void CteTable::put(std::string_view name, QueryResult result) {
  map_[catalog::unicode_lower(name)] = std::make_shared<const QueryResult>(std::move(result));
}

const QueryResult* CteTable::find(std::string_view name) const {
  std::string key = catalog::unicode_lower(name);
  for (const CteTable* t = this; t != nullptr; t = t->parent_) {
    auto it = t->map_.find(key);
    if (it != t->map_.end()) return it->second.get();
  }
  return nullptr;
}

namespace {

const Value kNullKey;
const Row kNoValues;  // a part of a row frame without values

// Counts `rows` in `memory`: the limit's error once they pass it.
Status charge_rows(MemoryCharge& memory, const std::vector<Row>& rows) {
  for (const Row& r : rows) MARLIX_TRY(memory.add(row_bytes(r)));
  return {};
}

// The sort keys an output row appended last (`width` of them).
std::uint64_t last_keys_bytes(const std::vector<Value>& keys, std::size_t width) {
  return width == 0 ? 0 : values_bytes(keys.data() + keys.size() - width, width);
}

// The clauses that end a query: what a block applies itself.
struct Tail {
  const std::vector<sql::OrderByItem>* order_by = nullptr;  // null: not here
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> top;
  std::optional<std::uint64_t> limit;
};

// OFFSET, then at most the smaller of TOP and LIMIT.
template <class T>
void apply_limits(std::vector<T>& rows, const Tail& tail) {
  std::uint64_t skip = tail.offset.value_or(0);
  if (skip >= rows.size()) {
    rows.clear();
  } else if (skip > 0) {
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(skip));
  }
  std::optional<std::uint64_t> keep = tail.top;
  if (tail.limit) keep = keep ? std::min(*keep, *tail.limit) : *tail.limit;
  if (keep && *keep < rows.size()) rows.resize(static_cast<std::size_t>(*keep));
}

std::vector<std::string> slot_keys(int depth, char part, std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back(slot_key(depth, part, i));
  return keys;
}

std::vector<std::string> slot_keys(const std::vector<ExprSlot>& slots) {
  std::vector<std::string> keys;
  for (const ExprSlot& s : slots) keys.push_back(s.key);
  return keys;
}

// An ORDER BY item: a position in the output row, or a bound expression.
struct SortItem {
  std::optional<std::size_t> position;
  Expr expr;
  bool ascending = true;
};

Result<std::vector<SortItem>> bind_order_by(const std::vector<sql::OrderByItem>& items,
                                            const Binder& binder, std::size_t width) {
  std::vector<SortItem> out;
  for (const auto& item : items) {
    SortItem s;
    s.ascending = item.ascending;
    MARLIX_ASSIGN_OR_RETURN(pos, order_position(item.expr, width));
    if (pos) {
      s.position = pos;
    } else {
      MARLIX_ASSIGN_OR_RETURN(bound, binder.bind(item.expr));
      s.expr = std::move(bound);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The expressions of ORDER BY items compiled for rows of the layout `keys`
// (none for a position). `items` and `keys` must outlive them.
std::vector<std::optional<CompiledExpr>> compile_sort_items(const std::vector<SortItem>& items,
                                                            std::span<const std::string> keys) {
  std::vector<std::optional<CompiledExpr>> out;
  for (const SortItem& s : items) {
    if (s.position) {
      out.emplace_back();
    } else {
      out.emplace_back(std::in_place, s.expr, keys);
    }
  }
  return out;
}

// Whether an item is an expression, which reads the row's context.
bool sort_reads_row(const std::vector<SortItem>& items) {
  for (const SortItem& s : items)
    if (!s.position) return true;
  return false;
}

// Appends the sort keys of one output row to `keys`: a position reads
// `out_row`, an expression is evaluated over `ctx` (of the layout `compiled`
// was compiled for); evaluation errors give NULL, but a stop ends it
// (must_end).
Status append_sort_keys(const std::vector<SortItem>& items,
                        std::vector<std::optional<CompiledExpr>>& compiled,
                        std::span<const Value> out_row, const RowContext& ctx,
                        std::vector<Value>& keys) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto& p = items[i].position) {
      keys.push_back(*p < out_row.size() ? out_row[*p] : Value());
      continue;
    }
    auto v = compiled[i]->eval(ctx, nullptr);
    if (!v.ok()) MARLIX_TRY(must_end(v.error()));
    keys.push_back(v.ok() ? std::move(v).value() : Value());
  }
  return {};
}

// Keys of `width` values per row (see append_sort_keys) of the rows at
// `keep`, in that order.
std::vector<Value> take_keys(std::vector<Value>& keys, std::size_t width,
                             const std::vector<std::size_t>& keep) {
  std::vector<Value> kept;
  kept.reserve(keep.size() * width);
  for (std::size_t r : keep)
    for (std::size_t k = 0; k < width; ++k) kept.push_back(std::move(keys[r * width + k]));
  return kept;
}

std::vector<bool> directions(const std::vector<SortItem>& items) {
  std::vector<bool> asc;
  for (const SortItem& s : items) asc.push_back(s.ascending);
  return asc;
}

// The positions of every output column an item gives: [first, first + count).
std::vector<std::size_t> item_first_columns(const std::vector<SelectItem>& items,
                                            const Scope& scope) {
  std::vector<std::size_t> first;
  std::size_t at = 0;
  for (const SelectItem& item : items) {
    first.push_back(at);
    if (std::holds_alternative<SelectItem::Expr>(item.node)) {
      ++at;
    } else if (auto sources = wildcard_item_sources(item, scope); sources.ok()) {
      for (const ScopeSource* s : *sources) at += s->columns.size();
    }
  }
  return first;
}

bool has_window_item(const SelectStmt& s) {
  for (const SelectItem& item : s.items) {
    const auto* e = std::get_if<SelectItem::Expr>(&item.node);
    if (e && contains_window(e->expr)) return true;
  }
  return false;
}

// Whether a subquery occurs anywhere in `e` (walked without recursion, so no
// depth of nesting hides one).
bool has_subquery(const Expr& root) {
  // The nodes still to look at: a small WHERE's fit on the stack, a larger
  // one's go on to the heap.
  struct Todo {
    std::array<const Expr*, 16> near;
    std::size_t n = 0;
    std::vector<const Expr*> far;
    void push_back(const Expr* e) {
      if (n < near.size())
        near[n++] = e;
      else
        far.push_back(e);
    }
    bool empty() const { return n == 0 && far.empty(); }
    const Expr* take() {
      if (far.empty()) return near[--n];
      const Expr* e = far.back();
      far.pop_back();
      return e;
    }
  } todo;
  todo.push_back(&root);
  while (!todo.empty()) {
    const Expr* e = todo.take();
    const bool found = std::visit(
        [&](const auto& n) -> bool {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, Expr::Subquery>) {
            return true;
          } else if constexpr (std::is_same_v<N, Expr::Binary>) {
            todo.push_back(n.left.get());
            todo.push_back(n.right.get());
          } else if constexpr (std::is_same_v<N, Expr::Unary> || std::is_same_v<N, Expr::IsNull> ||
                               std::is_same_v<N, Expr::Cast>) {
            todo.push_back(n.expr.get());
          } else if constexpr (std::is_same_v<N, Expr::InList>) {
            todo.push_back(n.expr.get());
            for (const Expr& x : n.list) todo.push_back(&x);
          } else if constexpr (std::is_same_v<N, Expr::Like>) {
            todo.push_back(n.expr.get());
            todo.push_back(n.pattern.get());
          } else if constexpr (std::is_same_v<N, Expr::Between>) {
            todo.push_back(n.expr.get());
            todo.push_back(n.low.get());
            todo.push_back(n.high.get());
          } else if constexpr (std::is_same_v<N, Expr::Function>) {
            for (const Expr& x : n.args) todo.push_back(&x);
          } else if constexpr (std::is_same_v<N, Expr::Window>) {
            todo.push_back(n.function.get());
            for (const Expr& x : n.partition_by) todo.push_back(&x);
            for (const auto& o : n.order_by) todo.push_back(&o.expr);
          } else if constexpr (std::is_same_v<N, Expr::Case>) {
            if (n.operand) todo.push_back(n.operand->get());
            for (const auto& w : n.when_clauses) {
              todo.push_back(w.when.get());
              todo.push_back(w.then.get());
            }
            if (n.else_result) todo.push_back(n.else_result->get());
          }
          return false;
        },
        e->node);
    if (found) return true;
  }
  return false;
}

// One query block (SELECT ... FROM ... WHERE ... GROUP BY ... HAVING) with
// the tail clauses it applies itself. Its rows go from the FROM source
// through the joins and the WHERE (or an index range read in its place) to
// the output: the projection (Plain) or the groups (Grouped), which then
// apply DISTINCT, ORDER BY and OFFSET/TOP/FETCH.
//
// The block streams where its shape allows: the FROM rows are read a page at
// a time and each goes through the stages as it arrives, so only what the
// result needs is held (the output rows, or one first row and running
// aggregates per group). It runs in stages, each over the whole list of rows
// the one before gave, without FROM, for an index read, for a RIGHT join or a
// window function (both need all rows), and for a subquery in WHERE or ON
// (its name error ends the statement, and must end it before any later
// stage has run, as in stages).
//
// Either way a query runs once and fails as in stages, where each stage,
// binding included, meets every row before the next begins: streamed, every
// stage is bound before the first row is read, and a stage's failure (in its
// binding or on a row) is kept until the read has ended and reported only if
// the read did not fail.
class BlockRun {
 public:
  BlockRun(const SelectRunner& runner, const QueryEnv& env, const SelectStmt& stmt, Tail tail)
      : runner_(runner), env_(env), stmt_(stmt), tail_(tail), scope_(env.depth, env.outer_scope) {}
  ~BlockRun() {
    if (env_.reads_outer != nullptr && scope_.reads_outer()) *env_.reads_outer = true;
  }
  BlockRun(const BlockRun&) = delete;
  BlockRun& operator=(const BlockRun&) = delete;

  Result<QueryResult> run() {
    grouped_ = stmt_.from && is_grouped(stmt_);
    if (!stmt_.from) {
      for (const SelectItem& item : stmt_.items)
        if (!std::holds_alternative<SelectItem::Expr>(item.node))
          return named(Result<QueryResult>(err("wildcard without FROM")));
      std::vector<Row> rows(1);  // one row without columns
      return in_stages(rows);
    }
    const std::string& name = stmt_.from->name;
    cte_ = env_.ctes ? env_.ctes->find(name) : nullptr;
    if (!cte_) {
      table_ = runner_.db().shared_table(name);
      if (!table_)
        return named(Result<QueryResult>(err("table " + single_quoted(name) + " does not exist")));
    }
    scope_.add_source(name, stmt_.from->alias, cte_ ? cte_->columns : table_->column_names());
    if (table_ && stmt_.where_clause && joins_keep_from_rows()) plan_access();
    if (streams()) return stream();

    std::vector<Row> rows;
    if (cte_) {
      rows = cte_->rows;
    } else {
      MARLIX_TRY(named(read_table([&](std::span<Row> batch) -> Status {
        for (Row& row : batch) rows.push_back(std::move(row));
        return {};
      })));
    }
    MARLIX_TRY(charge_rows(held_rows_, rows));
    const KeptColumns kept = kept_columns();
    MARLIX_TRY(apply_joins(runner_, env_, stmt_.joins, scope_, rows, held_rows_, &kept));
    return in_stages(rows);
  }

 private:
  // Takes the rows that pass WHERE, then gives the block's result.
  class Consumer {
   public:
    virtual ~Consumer() = default;
    virtual Status take(Row& row) = 0;
    virtual Result<QueryResult> finish() = 0;
    // Whether the result holds every row it will keep: a streamed read then
    // ends early, no later row being able to change the result.
    virtual bool full() const { return false; }
    // An ORDER BY whose first key is an input column, with TOP or FETCH:
    // only the first `rows` in that order matter (and ties with the last
    // when more keys follow).
    struct FirstInOrder {
      std::size_t column;
      bool descending;
      std::uint64_t rows;
      bool more_keys;
      std::uint64_t offset = 0;  // of `rows`, the first ones OFFSET drops
      bool must_skip = false;    // the read must pass over them unread
    };
    virtual std::optional<FirstInOrder> first_in_order() const { return std::nullopt; }
    // Whether only a read that passes over the OFFSET's rows serves it.
    virtual bool needs_unread_offset() const { return false; }
    // The first `n` rows in the order were passed over unread: OFFSET drops
    // that many fewer of those it takes.
    virtual void skipped(std::uint64_t /*n*/) {}
    // Takes `n` rows none of whose values matter (count_by_index).
    virtual Status take_count(std::uint64_t /*n*/) { return err("rows not read"); }
  };

  template <class T>
  Result<T> named(Result<T> r) const {
    return runner_.note_name_error(std::move(r));
  }

  // Whether each joined row keeps its FROM row's values, so that a FROM
  // row the WHERE's own terms refuse makes no row the WHERE could pass.
  bool joins_keep_from_rows() const {
    for (const sql::Join& j : stmt_.joins)
      if (j.kind != sql::JoinKind::Inner && j.kind != sql::JoinKind::Left &&
          j.kind != sql::JoinKind::Cross)
        return false;
    return true;
  }

  // The WHERE's terms on the FROM table alone, and the index they choose.
  // Values from an enclosing query's row are known now (a correlated
  // subquery runs once per row); a value that fails to evaluate leaves the
  // table to be read whole, where the WHERE meets the failure as it would.
  void plan_access() {
    terms_ = table_terms(*stmt_.where_clause, scope_, *table_, stmt_.joins.empty());
    const ValueOf value_of = [&](const Expr& e) { return known_value(e); };
    const EntryCount entries = entry_estimate(runner_.db());
    auto choice = choose_index(*table_, terms_.pins, value_of, &entries);
    if (choice.ok()) choice_ = std::move(*choice);
    // Before a join, the FROM rows the own terms refuse are left out.
    if (!stmt_.joins.empty()) {
      for (const Expr* t : terms_.own) {
        auto bound = Binder(scope_).bind(*t);
        if (!bound.ok()) continue;  // the WHERE's binding reports it
        own_.push_back(std::move(*bound));
      }
      own_frame_ = input_frame();
      for (const Expr& e : own_) compiled_own_.emplace_back(e, own_frame_.keys());
    }
  }

  // The value of a term side known before the table is read.
  Result<Value> known_value(const Expr& e) const {
    if (auto i = int_literal(e)) return Value::Int(*i);
    if (const auto* lit = e.get_if<Expr::Literal>()) return literal_value(*lit);
    MARLIX_ASSIGN_OR_RETURN(bound, Binder(scope_).bind(e));
    RowFrame frame = input_frame();
    return eval_expr(bound, frame.fill({}));
  }

  // Whether a FROM row may make a joined row the WHERE passes: each own term
  // true (a failure counts as false, a stop or the memory limit ends the
  // statement).
  Result<bool> passes_own(const Row& row) {
    if (compiled_own_.empty()) return true;
    RowContext ctx = own_frame_.fill({row});
    for (CompiledExpr& c : compiled_own_) {
      auto v = c.eval_ref(ctx, nullptr);
      if (!v.ok()) {
        MARLIX_TRY(must_end(v.error()));
        return false;
      }
      if (!is_truthy(**v)) return false;
    }
    return true;
  }

  // The FROM table's rows, in scan order and in batches: those the chosen
  // index points at (or all), less those the own terms refuse before a join
  // (the rows kept are moved to the batch's front, in order, by swaps that
  // keep every row's storage for reuse).
  Status read_table(const RowBatchVisit& visit) {
    if (compiled_own_.empty())
      return read_rows(runner_.db(), *table_, choice_, visit, kept_values());
    return read_rows(
        runner_.db(), *table_, choice_,
        [&](std::span<Row> rows) -> Status {
          std::size_t kept = 0;
          for (Row& row : rows) {
            MARLIX_ASSIGN_OR_RETURN(pass, passes_own(row));
            if (pass) std::swap(rows[kept++], row);
          }
          return kept > 0 ? visit(rows.first(kept)) : Status{};
        },
        kept_values());
  }

  // The FROM table's values the statement may read (the others are left
  // NULL by its reads), asked once the scope holds every source it will
  // (a later source not yet in it only makes more columns count); none:
  // every value.
  const catalog::ValueMask* kept_values() {
    if (!kept_) kept_.emplace(source_columns_read(stmt_, scope_, 0));
    return *kept_ ? &**kept_ : nullptr;
  }
  // The same for every source, for the joins.
  KeptColumns kept_columns() const {
    return [this](const Scope& scope, std::size_t source) {
      return source_columns_read(stmt_, scope, source);
    };
  }

  bool streams() const {
    if (!runner_.streaming() || has_window_item(stmt_) || !JoinStream::can_stream(stmt_.joins))
      return false;
    if (stmt_.where_clause && has_subquery(*stmt_.where_clause)) return false;
    for (const sql::Join& j : stmt_.joins)
      if (j.on && has_subquery(*j.on)) return false;
    return true;
  }

  RowFrame input_frame() const {
    RowFrame f;
    f.add_part(scope_.keys()).add_outer(env_.outer_row);
    return f;
  }

  Status bind_where() {
    if (!stmt_.where_clause) return {};
    Binder binder(scope_);
    binder.window_error("window functions are not allowed in WHERE");
    MARLIX_ASSIGN_OR_RETURN(bound, binder.bind(*stmt_.where_clause));
    where_.emplace(std::move(bound));
    if (has_subquery(*where_)) where_binding_.emplace(runner_);
    where_frame_ = input_frame();
    return {};
  }

  // Whether the row passes WHERE: an evaluation error is false, a name error
  // (of a subquery), a stop or the memory limit end the statement.
  Result<bool> passes(const Row& row) {
    if (!where_) return true;
    if (!compiled_where_) compiled_where_.emplace(*where_, where_frame_.keys());
    RowContext ctx = where_frame_.fill({row});
    RowSubqueries subqueries(runner_, env_, scope_, ctx, where_binding_ ? where_binding_->id() : 0);
    return holds(ctx, subqueries);
  }
  // passes() over a batch: `take` gets each row that passes, in order; its
  // first failure, or the WHERE's that ends the statement, ends the batch.
  // The hook for subqueries is made once, over the context each row refills.
  template <class Take>
  Status take_passing(std::span<Row> rows, Take& take) {
    if (!where_) {
      for (Row& row : rows) MARLIX_TRY(take(row));
      return {};
    }
    if (!compiled_where_) compiled_where_.emplace(*where_, where_frame_.keys());
    RowContext ctx;
    RowSubqueries subqueries(runner_, env_, scope_, ctx, where_binding_ ? where_binding_->id() : 0);
    for (Row& row : rows) {
      ctx = where_frame_.fill({row});
      MARLIX_ASSIGN_OR_RETURN(pass, holds(ctx, subqueries));
      if (pass) MARLIX_TRY(take(row));
    }
    return {};
  }
  // The WHERE's truth for the row in `ctx`.
  Result<bool> holds(const RowContext& ctx, const RowSubqueries& subqueries) {
    auto v = compiled_where_->eval_ref(ctx, &subqueries);
    if (runner_.name_error()) return err(*runner_.name_error());
    if (!v.ok()) {
      MARLIX_TRY(must_end(v.error()));
      return false;
    }
    return is_truthy(**v);
  }

  // The output, bound.
  Result<std::unique_ptr<Consumer>> open_output() {
    if (grouped_) {
      auto c = std::make_unique<Grouped>(*this);
      MARLIX_TRY(c->bind());
      return std::unique_ptr<Consumer>(std::move(c));
    }
    auto c = std::make_unique<Plain>(*this);
    MARLIX_TRY(c->bind());
    return std::unique_ptr<Consumer>(std::move(c));
  }

  // Each stage over the whole list of rows: `rows` are the FROM rows joined
  // (none read for an index read, which gives them).
  Result<QueryResult> in_stages(std::vector<Row>& rows) {
    MARLIX_TRY(named(bind_where()));
    if (where_) {
      std::vector<Row> kept;
      for (Row& row : rows) {
        MARLIX_TRY(note_work());
        MARLIX_ASSIGN_OR_RETURN(pass, passes(row));
        if (pass) kept.push_back(std::move(row));
      }
      rows = std::move(kept);
    }
    MARLIX_ASSIGN_OR_RETURN(out, named(open_output()));
    for (std::size_t i = 0; i < rows.size() && !out->full(); ++i) MARLIX_TRY(out->take(rows[i]));
    return out->finish();
  }

  // Where the FROM rows that can join a row are, when an index tells them
  // apart more cheaply than reading the table: the first join is an INNER
  // join on an equality with a FROM column an exact index covers, whose
  // source holds only a few Ints there (JoinStream::from_keys). In scan
  // order, so the rows arrive as the full read would bring them, less the
  // ones that would join nothing. None: read the table.
  std::optional<Result<std::vector<RowLocation>>> keyed_from_rows(const JoinStream& joins) const {
    auto keys = joins.from_keys(full_read_probes(*table_));
    if (!keys) return std::nullopt;
    const catalog::IndexInfo* index = exact_index(*table_, keys->column);
    if (index == nullptr) return std::nullopt;
    std::vector<RowLocation> out;
    for (std::int64_t k : keys->keys) {
      auto found = runner_.db().index_range(index->root_page_id, k, k);
      if (!found.ok()) return Result<std::vector<RowLocation>>(err(std::move(found).error()));
      out.insert(out.end(), found->begin(), found->end());
    }
    sort_in_scan_order(out);
    return Result<std::vector<RowLocation>>(std::move(out));
  }

  // The FROM rows one at a time through the joins, the WHERE and the output.
  Result<QueryResult> stream() {
    streaming_ = true;
    JoinStream joins(runner_, env_);
    const KeptColumns kept_of = kept_columns();
    Status bound = joins.prepare(stmt_.joins, scope_, &kept_of);
    if (bound.ok() && !stmt_.joins.empty()) {
      joins_ = &joins;
      joins.count_entries_where_unread([&](std::size_t source, std::optional<std::size_t> key) {
        return reads_source_columns(stmt_, scope_, source, key);
      });
    }
    if (bound.ok()) bound = bind_where();
    std::unique_ptr<Consumer> out;
    if (bound.ok()) {
      auto opened = open_output();
      if (opened.ok()) {
        out = std::move(opened).value();
      } else {
        bound = err(std::move(opened).error());
      }
    }
    Status taken;  // the output's first failure on a row; it takes no more rows
    // Once the output is full the read ends: the sink fails with this mark,
    // which is not the statement's failure.
    bool full = false;
    auto take_row = [&](Row& row) -> Status {
      if (taken.ok()) {
        taken = out->take(row);
        // Past the memory limit the statement ends at once: reading on would
        // only keep it running.
        if (!taken.ok() && taken.error().kind() == Error::Kind::kMemoryLimit) return taken;
        if (taken.ok() && out->full()) {
          full = true;
          return err("the output is full");
        }
      }
      return {};
    };
    const JoinStream::Sink passed = take_row;
    // Called per row read: the next stage directly, not through a Sink.
    const JoinStream::Sink filtered = [&](Row& row) -> Status {
      MARLIX_ASSIGN_OR_RETURN(pass, passes(row));
      return pass ? take_row(row) : Status{};
    };
    JoinStream::Sink from_row = filtered;
    if (!stmt_.joins.empty()) from_row = [&](Row& row) { return joins.push(row, filtered); };
    // After a failure the table is read only for a failure of the read; a
    // common table expression's rows are in memory, with no read to fail.
    if (!bound.ok()) from_row = [](Row&) -> Status { return {}; };
    // A batch of the table's rows: filtered in one loop when no join comes
    // between the read and the WHERE.
    const RowBatchVisit from_rows = [&](std::span<Row> rows) -> Status {
      if (bound.ok() && stmt_.joins.empty()) return take_passing(rows, take_row);
      for (Row& row : rows) MARLIX_TRY(from_row(row));
      return {};
    };
    Status read;
    std::optional<Result<std::vector<Row>>> ordered;
    if (bound.ok() && !cte_) {
      ordered = read_in_order(*out);
      if (!ordered && out->needs_unread_offset()) {
        // Read otherwise, the rows OFFSET drops are held after all.
        unread_offset_ = false;
        auto opened = open_output();
        if (!opened.ok()) return err(std::move(opened).error());
        out = std::move(opened).value();
      }
    }
    if (cte_) {
      Row row;
      for (std::size_t i = 0; bound.ok() && read.ok() && i < cte_->rows.size(); ++i) {
        row = cte_->rows[i];
        read = from_row(row);
      }
    } else if (ordered) {
      if (!ordered->ok()) read = named(Status(err(std::move(*ordered).error())));
      for (std::size_t i = 0; read.ok() && ordered->ok() && i < (*ordered)->size(); ++i)
        read = passed((**ordered)[i]);
    } else if (bound.ok() && any_row_will_do()) {
      // The first row that passes ends the read (the output is then full),
      // whichever it is: the entries are read in key order, not gathered
      // and sorted first. Ranges that do not depend on the enclosing row
      // give the same rows every run: they are read whole once and kept.
      const bool same_every_run = env_.outer_row != nullptr && ranges_known_alone();
      const SelectRunner::ProbeRows* kept =
          same_every_run ? runner_.probe_rows(env_.binding, &stmt_) : nullptr;
      const bool keep = same_every_run && kept == nullptr;
      if (kept != nullptr && kept->column != choice_->column) kept = nullptr;
      SelectRunner::ProbeRows reading;
      reading.column = choice_->column;
      bool keeping = keep;
      auto ended = kept != nullptr ? Result<OrderedEnd>(OrderedEnd::kDone)
                                   : read_in_key_order(
                                         runner_.db(), *choice_, false, read_budget(*table_),
                                         [&](Row& row) -> Result<bool> {
                                           if (keeping) {
                                             keeping = reading.memory.add(row_bytes(row)).ok();
                                             if (keeping) reading.rows.push_back(row);
                                           }
                                           // Answered: read on only to keep.
                                           if (full) return keeping;
                                           Status s = filtered(row);
                                           if (full) return keeping;
                                           MARLIX_TRY(std::move(s));
                                           return true;
                                         },
                                         0, kept_values());
      if (!ended.ok()) {
        read = Status(err(std::move(ended).error()));
      } else if (*ended == OrderedEnd::kOverBudget) {
        if (!full) read = read_table(from_rows);  // no row has passed yet
      } else if (kept != nullptr) {
        Row row;
        auto test = [&](std::size_t i) -> Status {
          MARLIX_TRY(note_work());
          row = kept->rows[i];
          return filtered(row);
        };
        if (auto keys = kept_keys(*kept)) {
          const std::vector<std::size_t> rows = kept->candidates(*keys);
          for (std::size_t j = 0; read.ok() && !full && j < rows.size(); ++j) read = test(rows[j]);
        } else {
          for (std::size_t i = 0; read.ok() && !full && i < kept->rows.size(); ++i) read = test(i);
        }
      } else if (keeping) {
        // The rows by their value in another pinned column, which the
        // enclosing row usually pins to a key.
        for (const KeyPin& p : terms_.pins)
          if (p.column != choice_->column) {
            reading.by_column = p.column;
            for (std::size_t i = 0; i < reading.rows.size(); ++i) {
              const Row& r = reading.rows[i];
              if (p.column < r.size() && r[p.column].kind() == catalog::ValueKind::Int)
                reading.at_key[r[p.column].as_int()].push_back(i);
              else
                reading.unkeyed.push_back(i);
            }
            break;
          }
        runner_.keep_probe_rows(env_.binding, &stmt_, std::move(reading));
      }
      // Run for a row of an enclosing query, the block is planned for the
      // later ones once its first run has bound and read without a failure.
      if (read.ok() && env_.outer_row != nullptr && scope_.reads_outer() &&
          runner_.wants_exists_probe(env_.binding, &stmt_))
        runner_.keep_exists_probe(
            env_.binding, &stmt_,
            ExistsProbe::plan(stmt_, env_, scope_, *table_, terms_, choice_->column));
    } else if (auto n = bound.ok() ? count_by_index() : std::nullopt) {
      if (n->ok()) {
        read = out->take_count(**n);
      } else {
        read = named(Status(err(std::move(*n).error())));
      }
    } else if (auto at = bound.ok() && !choice_ ? keyed_from_rows(joins) : std::nullopt) {
      MARLIX_ASSIGN_OR_RETURN(locations, named(std::move(*at)));
      // The first failure of a row's stages (kept in `read`) ends the read
      // and is reported below; one of the read itself, or of the own
      // terms, is the statement's at once.
      Status own;
      Status rows_read =
          runner_.db().read_rows_at(locations, kept_values(), [&](RowLocation, Row& row) -> Status {
            auto pass = passes_own(row);
            if (!pass.ok()) {
              own = err(std::move(pass).error());
              return own;
            }
            if (*pass) read = from_row(row);
            return read;
          });
      MARLIX_TRY(std::move(own));
      if (read.ok()) MARLIX_TRY(named(std::move(rows_read)));
    } else {
      read = read_table(from_rows);
    }
    if (!full) {
      MARLIX_TRY(named(std::move(read)));
      MARLIX_TRY(named(bound));
      // The unmatched rows of FULL joins may fill the output in turn.
      Status finished = joins.finish(filtered);
      if (!full) MARLIX_TRY(finished);
    }
    MARLIX_TRY(taken);
    return out->finish();
  }

  // Whether the block only tells whether any row passes (EXISTS) through
  // the chosen index, and whichever row passes first gives the same answer:
  // no join, grouping, ORDER BY or OFFSET, and an output of columns and
  // literals alone, which no row can make fail.
  bool any_row_will_do() const {
    if (!env_.first_row_only || !choice_ || !stmt_.joins.empty() || grouped_ ||
        (tail_.order_by != nullptr && !tail_.order_by->empty()) || tail_.offset.value_or(0) > 0 ||
        !runner_.db().ordered_index_reads())
      return false;
    for (const SelectItem& item : stmt_.items) {
      const auto* e = std::get_if<SelectItem::Expr>(&item.node);
      if (e != nullptr && !e->expr.is<Expr::Column>() && !e->expr.is<Expr::Literal>()) return false;
    }
    return true;
  }

  // The keys this run's terms pin the kept rows' other column to, when they
  // pin it to keys (a row holding none of them fails a term of the WHERE).
  // None: every kept row is tested.
  std::optional<std::vector<std::int64_t>> kept_keys(const SelectRunner::ProbeRows& kept) const {
    if (!kept.by_column) return std::nullopt;
    std::vector<const KeyPin*> pins;
    for (const KeyPin& p : terms_.pins)
      if (p.column == *kept.by_column) pins.push_back(&p);
    auto ranges = key_ranges(pins, [&](const Expr& e) { return known_value(e); });
    if (!ranges.ok() || !*ranges) return std::nullopt;
    std::vector<std::int64_t> keys;
    for (const KeyRange& r : **ranges) {
      if (r.low != r.high) return std::nullopt;
      keys.push_back(r.low);
    }
    return keys;
  }

  // Whether the chosen index's ranges come from literals alone.
  bool ranges_known_alone() const {
    auto literal = [](const Expr* e) {
      return e == nullptr || int_literal(*e) || e->is<Expr::Literal>();
    };
    for (const KeyPin& p : terms_.pins) {
      if (p.column != choice_->column) continue;
      if (!literal(p.low) || !literal(p.high)) return false;
      for (const Expr* k : p.keys)
        if (!literal(k)) return false;
    }
    return true;
  }

  // The number of rows the WHERE passes, when only that matters (every item
  // COUNT(*), without GROUP BY or HAVING) and the index alone decides it:
  // each term of the WHERE pins the chosen index's column to known Int
  // values, so a row passes exactly when its entry lies within the ranges
  // (the tree holds one entry for each row with an Int there). None: the
  // rows are read.
  std::optional<Result<std::uint64_t>> count_by_index() const {
    if (!choice_ || !grouped_ || !stmt_.joins.empty() || !stmt_.group_by.empty() || stmt_.having ||
        !stmt_.where_clause)
      return std::nullopt;
    for (const SelectItem& item : stmt_.items) {
      const auto* e = std::get_if<SelectItem::Expr>(&item.node);
      const auto* f = e ? e->expr.get_if<Expr::Function>() : nullptr;
      if (f == nullptr || f->distinct || f->args.size() != 1 || !f->args.front().is<Expr::Star>() ||
          (!ascii_iequals(f->name, "count") && !ascii_iequals(f->name, "count_big")))
        return std::nullopt;
    }
    std::vector<const Expr*> terms;
    and_terms(*stmt_.where_clause, terms);
    if (terms.size() != terms_.pins.size()) return std::nullopt;
    for (const KeyPin& p : terms_.pins)
      if (p.column != choice_->column) return std::nullopt;
    if (auto stop = check_stop(); !stop.ok()) return Result<std::uint64_t>(err(stop.error()));
    std::uint64_t n = 0;
    for (const KeyRange& r : choice_->ranges) {
      auto here = runner_.db().index_count(choice_->index->root_page_id, r.low, r.high);
      if (!here.ok()) return Result<std::uint64_t>(err(std::move(here).error()));
      n += *here;
    }
    return Result<std::uint64_t>(n);
  }

  // The rows an index gives in its key order, when only the first few in
  // that order matter: the least and greatest values of an indexed column
  // (MIN and MAX alone), or an ORDER BY on it with TOP. Only rows passing
  // the WHERE are kept, until enough have been found. None: the read is
  // not for this query, or would cost more than the table's (the index
  // read stopped at the budget and kept nothing).
  std::optional<Result<std::vector<Row>>> read_in_order(Consumer& out) {
    using Rows = Result<std::vector<Row>>;
    if (!table_ || !stmt_.joins.empty() || has_window_item(stmt_)) return std::nullopt;
    struct Read {
      bool descending;
      std::uint64_t rows;
      bool ties;  // rows tied with the last one matter too
    };
    std::vector<Read> reads;
    std::size_t column = 0;
    // Without a WHERE, every row of the index's entries is in the order, one
    // per entry (no NULL keys), so the rows OFFSET drops are passed over as
    // entries; ties with the first row kept need a single key.
    std::uint64_t skip = 0;
    if (auto first = out.first_in_order()) {
      column = first->column;
      if (!stmt_.where_clause && !first->descending && !first->more_keys) skip = first->offset;
      if (first->must_skip && skip != first->offset) return std::nullopt;
      reads.push_back(Read{first->descending, first->rows - skip, first->more_keys});
    } else if (auto extremes = min_max_column()) {
      column = extremes->column;
      if (extremes->min) reads.push_back(Read{false, 1, false});
      if (extremes->max) reads.push_back(Read{true, 1, false});
    } else {
      return std::nullopt;
    }
    const catalog::IndexInfo* index = exact_index(*table_, column);
    // The order of the index is the query's only when every value is an
    // Int (NULL ties with everything in ORDER BY); MIN and MAX pass NULL by.
    if (index == nullptr || !index->int_or_null) return std::nullopt;
    if (out.first_in_order() && !index->null_free) return std::nullopt;
    IndexChoice choice{index,
                       column,
                       {KeyRange{std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()}},
                       std::nullopt};
    // With the WHERE's own index on another column, the order's index is
    // read only while it costs less than the WHERE's: it reads about as
    // many entries per row it finds as the table holds per entry of the
    // WHERE's ranges, and gives way once it has read as many entries as
    // those ranges hold.
    std::size_t budget = read_budget(*table_);
    if (choice_ && choice_->column == column) {
      choice = *choice_;
    } else if (choice_) {
      std::uint64_t pinned = 0;
      if (choice_->entries) {
        pinned = *choice_->entries;
      } else if (auto n =
                     entry_estimate(runner_.db())(*choice_->index, choice_->ranges, UINT64_MAX);
                 n.ok()) {
        pinned = *n;
      }
      auto all =
          runner_.db().index_estimate(index->root_page_id, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
      std::uint64_t wanted = 0;
      for (const Read& r : reads) wanted += r.rows;
      if (!all.ok() || pinned == 0 ||
          static_cast<double>(wanted) * static_cast<double>(*all) / static_cast<double>(pinned) >=
              static_cast<double>(pinned) / 2)
        return std::nullopt;
      budget = static_cast<std::size_t>(std::min<std::uint64_t>(budget, pinned));
    }
    std::vector<Row> kept;
    for (const Read& r : reads) {
      if (r.rows == 0) continue;
      std::uint64_t found = 0;
      std::int64_t last_key = 0;
      // The rows come with an Int key in `column`.
      auto visit = [&](Row& row) -> Result<bool> {
        if (found >= r.rows && (!r.ties || row[column].as_int() != last_key)) return false;
        MARLIX_ASSIGN_OR_RETURN(pass, passes(row));
        if (!pass) return true;
        ++found;
        last_key = row[column].as_int();
        MARLIX_TRY(ordered_memory_.add(row_bytes(row)));
        kept.push_back(std::move(row));
        return true;
      };
      auto ended =
          read_in_key_order(runner_.db(), choice, r.descending, budget, visit, skip, kept_values());
      if (!ended.ok()) return Rows(err(std::move(ended).error()));
      if (*ended == OrderedEnd::kOverBudget) return std::nullopt;
    }
    out.skipped(skip);
    return Rows(std::move(kept));
  }

  // A query whose every item is MIN or MAX of one column of the table.
  struct MinMax {
    std::size_t column;
    bool min = false, max = false;
  };
  std::optional<MinMax> min_max_column() const {
    if (!grouped_ || !stmt_.group_by.empty() || stmt_.having) return std::nullopt;
    std::optional<MinMax> out;
    for (const SelectItem& item : stmt_.items) {
      const auto* e = std::get_if<SelectItem::Expr>(&item.node);
      const auto* f = e ? e->expr.get_if<Expr::Function>() : nullptr;
      if (f == nullptr || f->args.size() != 1) return std::nullopt;
      const bool is_min = ascii_iequals(f->name, "min");
      if (!is_min && !ascii_iequals(f->name, "max")) return std::nullopt;
      const auto* c = f->args.front().get_if<Expr::Column>();
      if (c == nullptr) return std::nullopt;
      auto here = scope_.find(c->table, c->name);
      if (!here.ok() || !*here) return std::nullopt;
      auto at = table_->col_index(c->name);
      if (!at || (out && out->column != *at)) return std::nullopt;
      if (!out) out = MinMax{*at};
      (is_min ? out->min : out->max) = true;
    }
    return out;
  }

  // Projection (with window values), DISTINCT, ORDER BY, OFFSET/TOP/FETCH.
  // Window values need every row: with window functions the rows are held and
  // projected at the end.
  class Plain : public Consumer {
   public:
    explicit Plain(BlockRun& b) : b_(b) {}

    Status bind() {
      MARLIX_ASSIGN_OR_RETURN(cols, resolve_output_columns(b_.stmt_.items, b_.scope_, &windows_));
      cols_ = std::move(cols);
      result_.columns = headers();
      // The output row's keys serve ORDER BY alone.
      std::vector<std::string> out_keys;
      if (b_.tail_.order_by && !b_.tail_.order_by->empty()) {
        out_keys = slot_keys(b_.scope_.depth(), 'o', result_.columns.size());
        std::vector<OutputName> aliases;
        auto first = item_first_columns(b_.stmt_.items, b_.scope_);
        for (std::size_t i = 0; i < b_.stmt_.items.size(); ++i) {
          const auto* e = std::get_if<SelectItem::Expr>(&b_.stmt_.items[i].node);
          if (e && e->alias) aliases.push_back(OutputName{*e->alias, out_keys[first[i]]});
        }
        Binder binder(b_.scope_);
        binder.with_outputs(&aliases).window_error("window functions are not allowed in ORDER BY");
        MARLIX_ASSIGN_OR_RETURN(items,
                                bind_order_by(*b_.tail_.order_by, binder, result_.columns.size()));
        order_ = std::move(items);
      }
      win_keys_ = slot_keys(windows_);
      frame_ = b_.input_frame();
      if (!windows_.empty()) {
        frame_ = RowFrame();
        frame_.add_part(b_.scope_.keys()).add_part(win_keys_).add_outer(b_.env_.outer_row);
      }
      if (!order_.empty()) {
        key_frame_.add_part(out_keys)
            .add_part(b_.scope_.keys())
            .add_part(win_keys_)
            .add_outer(b_.env_.outer_row);
      }
      // Compiled once for all rows.
      items_ = compile_output_cols(cols_, frame_.keys());
      compiled_order_ = compile_sort_items(order_, key_frame_.keys());
      order_reads_row_ = sort_reads_row(order_);
      open_top_rows(result_.columns.size());
      open_first_rows();
      return {};
    }

    std::optional<FirstInOrder> first_in_order() const override {
      if (!top_ || !keeps_input_ || !first_key_column_ || b_.joins_ != nullptr) return std::nullopt;
      return FirstInOrder{*first_key_column_, !order_.front().ascending,   top_limit_ + unread_,
                          order_.size() > 1,  b_.tail_.offset.value_or(0), unread_ > 0};
    }

    bool needs_unread_offset() const override { return unread_ > 0; }

    void skipped(std::uint64_t n) override { skipped_ = n; }

    Status take(Row& row) override {
      if (top_) return offer(row);
      if (first_) {
        if (full()) return {};
        if (first_->skip > 0) {
          // Projected for its errors, as a row the cut drops would be.
          --first_->skip;
          MARLIX_ASSIGN_OR_RETURN(dropped, project_row(cols_, items_, row, frame_.fill({row})));
          (void)dropped;
          return {};
        }
        ++first_->kept;
      }
      if (!windows_.empty()) {
        MARLIX_TRY(held_memory_.add(row_bytes(row)));
        held_.push_back(std::move(row));
        return {};
      }
      return project(row, frame_.fill({row}), kNoValues);
    }

    Result<QueryResult> finish() override {
      if (top_) {
        result_.rows = top_->take(b_.tail_.offset.value_or(0) - skipped_);
        // Kept as they were read: projected now, the output's columns being
        // the input's.
        if (keeps_input_)
          for (Row& r : result_.rows) r = project_columns(r);
        return std::move(result_);
      }
      if (!windows_.empty()) {
        RowFrame frame = b_.input_frame();
        MARLIX_ASSIGN_OR_RETURN(values, compute_window_values(windows_, held_, frame));
        MARLIX_TRY(charge_rows(held_memory_, values));
        result_.rows.reserve(held_.size());
        for (std::size_t r = 0; r < held_.size(); ++r)
          MARLIX_TRY(project(held_[r], frame_.fill({held_[r], values[r]}), values[r]));
      }
      MARLIX_TRY(charge_rows_held());
      if (b_.stmt_.distinct) {
        const std::vector<std::size_t> keep = distinct_positions(result_.rows);
        result_.rows = take_in_order(result_.rows, keep);
        if (!order_.empty()) keys_ = take_keys(keys_, order_.size(), keep);
      }
      if (!order_.empty())
        result_.rows =
            take_in_order(result_.rows, sorted_positions(keys_, order_.size(), directions(order_)));
      Tail rest = b_.tail_;
      if (first_) rest.offset.reset();  // the rows it skips were never kept
      apply_limits(result_.rows, rest);
      return std::move(result_);
    }

    bool full() const override { return first_ && first_->kept >= first_->keep; }

   private:
    std::vector<std::string> headers() const {
      if (b_.stmt_.from) return resolve_output_col_headers(b_.stmt_.items, b_.scope_, true);
      std::vector<std::string> h;
      for (std::size_t i = 0; i < b_.stmt_.items.size(); ++i) {
        const auto& e = std::get<SelectItem::Expr>(b_.stmt_.items[i].node);
        h.push_back(e.alias ? *e.alias : "col" + std::to_string(i));
      }
      return h;
    }

    // Streamed, with TOP or FETCH and ORDER BY, and neither DISTINCT nor
    // window functions: only the rows that can still be among the first are
    // held (TopRows). Where every output column is an input column and every
    // key one too, rows are kept as read and only those kept to the end are
    // projected; else each row is projected (its errors end the statement
    // as before) and its keys evaluated as it arrives.
    void open_top_rows(std::size_t out_width) {
      if (!b_.streaming_ || order_.empty() || !windows_.empty() || b_.stmt_.distinct) return;
      std::optional<std::uint64_t> keep = b_.tail_.top;
      if (b_.tail_.limit) keep = keep ? std::min(*keep, *b_.tail_.limit) : *b_.tail_.limit;
      if (!keep) return;
      const std::uint64_t skip = b_.tail_.offset.value_or(0);
      std::uint64_t unread = 0;  // of the OFFSET, the rows the read must pass over itself
      if (skip > TopRows::kMaxLimit || *keep > TopRows::kMaxLimit - skip) {
        // More than the rows held could keep: only a read in key order that
        // passes over the OFFSET's entries serves it (stream() opens the
        // output again for any other read).
        if (!b_.unread_offset_ || *keep > TopRows::kMaxLimit || order_.size() != 1 ||
            !order_.front().ascending || b_.stmt_.where_clause)
          return;
        unread = skip;
      }
      const std::uint64_t limit = skip - unread + *keep;
      // An input column for each key: read in place from rows kept as read.
      std::vector<std::size_t> key_columns;
      const std::size_t in_width = b_.scope_.width();
      auto input_column = [&](std::size_t out) -> std::optional<std::size_t> {
        const auto* c =
            out < cols_.size() ? std::get_if<OutputCol::Column>(&cols_[out].node) : nullptr;
        return c ? std::optional<std::size_t>(c->position) : std::nullopt;
      };
      bool in_place = true;
      for (const OutputCol& c : cols_)
        in_place = in_place && std::holds_alternative<OutputCol::Column>(c.node);
      for (std::size_t i = 0; in_place && i < order_.size(); ++i) {
        std::optional<std::size_t> column;
        if (order_[i].position) {
          column = input_column(*order_[i].position);
        } else if (auto at = compiled_order_[i]->column(); at && *at < out_width) {
          column = input_column(*at);
        } else if (at && *at < out_width + in_width) {
          column = *at - out_width;
        }
        if (column) key_columns.push_back(*column);
        in_place = column.has_value();
      }
      keeps_input_ = in_place;
      // Of an input row only the columns that the output or a key reads are
      // kept, each once: kept_ lists them, and the output and keys are
      // read from the kept values.
      std::vector<std::size_t> kept_keys;
      if (keeps_input_) {
        auto kept_at = [&](std::size_t column) {
          auto it = std::find(kept_.begin(), kept_.end(), column);
          if (it != kept_.end()) return static_cast<std::size_t>(it - kept_.begin());
          kept_.push_back(column);
          return kept_.size() - 1;
        };
        for (const OutputCol& c : cols_)
          kept_out_.push_back(kept_at(std::get<OutputCol::Column>(c.node).position));
        for (std::size_t column : key_columns) kept_keys.push_back(kept_at(column));
      }
      if (keeps_input_ && !key_columns.empty()) first_key_column_ = key_columns.front();
      if (unread > 0 && !first_key_column_) {
        keeps_input_ = false;
        kept_.clear();
        kept_out_.clear();
        return;
      }
      unread_ = unread;
      top_limit_ = limit;
      top_ = std::make_unique<TopRows>(limit, directions(order_), kept_, std::move(kept_keys),
                                       result_.memory);
    }

    // With TOP or FETCH and neither ORDER BY, DISTINCT nor window functions:
    // the rows arrive in their final order, so the first OFFSET of them are
    // projected and dropped, the next ones kept up to the count, and then the
    // output is full: a streamed read ends, and no later row is projected
    // (in stages neither, so that both give the same result or error).
    void open_first_rows() {
      if (!order_.empty() || !windows_.empty() || b_.stmt_.distinct) return;
      std::optional<std::uint64_t> keep = b_.tail_.top;
      if (b_.tail_.limit) keep = keep ? std::min(*keep, *b_.tail_.limit) : *b_.tail_.limit;
      if (keep) first_ = FirstRows{b_.tail_.offset.value_or(0), *keep, 0};
    }

    // A row offered to top_.
    Status offer(Row& row) {
      if (keeps_input_) return top_->offer(row);
      out_row_.resize(cols_.size());
      MARLIX_TRY(project_into(cols_, items_, row, frame_.fill({row}), out_row_));
      out_keys_.clear();
      MARLIX_TRY(append_sort_keys(
          order_, compiled_order_, out_row_,
          order_reads_row_ ? key_frame_.fill({out_row_, row, kNoValues}) : RowContext(),
          out_keys_));
      return top_->offer(out_row_, out_keys_);
    }

    // The output row of a row top_ kept (its kept_ values).
    Row project_columns(Row& kept) const {
      Row out;
      out.reserve(kept_out_.size());
      for (std::size_t at : kept_out_) out.push_back(kept[at]);
      return out;
    }

    // One output row (and its sort keys) from an input row and its window values.
    Status project(const Row& row, const RowContext& ctx, const Row& window_values) {
      MARLIX_ASSIGN_OR_RETURN(out, project_row(cols_, items_, row, ctx));
      if (!order_.empty()) {
        MARLIX_TRY(append_sort_keys(
            order_, compiled_order_, out,
            order_reads_row_ ? key_frame_.fill({out, row, window_values}) : RowContext(), keys_));
      }
      result_.rows.push_back(std::move(out));
      if (result_.rows.size() - charged_rows_ >= kChargeBlockRows) return charge_rows_held();
      return {};
    }

    // Counts the rows (and their keys) added since the last count.
    Status charge_rows_held() {
      const std::size_t n = result_.rows.size();
      const std::uint64_t bytes =
          rows_and_keys_bytes(result_.rows.data(), keys_.data(), order_.size(), charged_rows_, n);
      charged_rows_ = n;
      return result_.memory.add(bytes);
    }

    BlockRun& b_;
    std::vector<OutputCol> cols_;
    std::vector<ExprSlot> windows_;
    std::vector<std::string> win_keys_;
    std::vector<SortItem> order_;
    RowFrame frame_, key_frame_;
    std::vector<std::optional<CompiledExpr>> items_;           // cols_, over frame_
    std::vector<std::optional<CompiledExpr>> compiled_order_;  // order_, over key_frame_
    bool order_reads_row_ = false;                             // an ORDER BY item is an expression
    std::vector<Row> held_;         // with window functions: the input rows
    MemoryCharge held_memory_;      // held_ and the window values
    std::vector<Value> keys_;       // order_.size() sort keys per output row
    std::size_t charged_rows_ = 0;  // of result_.rows, counted in its charge
    QueryResult result_;            // its charge counts the sort keys too

    // With TOP or FETCH (open_top_rows): the first rows only, over result_'s
    // charge; keeps_input_: input rows kept as read, their kept_ columns
    // (kept_out_: each output column's kept value); else each row's output
    // and keys as it is offered.
    // Held apart: in place it would make every Plain too large for the
    // allocator's per-thread cache, which a point select's Plain then misses.
    std::unique_ptr<TopRows> top_;
    // With TOP or FETCH alone (open_first_rows): the rows still to skip, the
    // count to keep and the count kept.
    struct FirstRows {
      std::uint64_t skip, keep, kept;
    };
    std::optional<FirstRows> first_;
    bool keeps_input_ = false;
    std::optional<std::size_t> first_key_column_;  // keeps_input_: the first key's input column
    std::uint64_t top_limit_ = 0;                  // top_: the rows it keeps
    std::uint64_t skipped_ = 0;                    // of the OFFSET's rows, those never read
    std::uint64_t unread_ = 0;  // top_ holds no room for the OFFSET: the read passes over it
    std::vector<std::size_t> kept_, kept_out_;
    Row out_row_;
    std::vector<Value> out_keys_;
  };

  // Groups, aggregates, HAVING, DISTINCT, ORDER BY, OFFSET/TOP/FETCH.
  class Grouped : public Consumer {
   public:
    explicit Grouped(BlockRun& b) : b_(b) {}

    Status bind() {
      const char* kNoWindows = "window functions cannot be used in an aggregate query";
      const Scope& scope = b_.scope_;
      Binder item_binder(scope);
      item_binder.with_aggregates(&aggregates_).window_error(kNoWindows);
      for (const SelectItem& item : b_.stmt_.items) {
        if (const auto* e = std::get_if<SelectItem::Expr>(&item.node)) {
          MARLIX_ASSIGN_OR_RETURN(bound, item_binder.bind(e->expr));
          cols_.push_back(OutputCol{OutputCol::Expr{std::move(bound)}});
          continue;
        }
        MARLIX_ASSIGN_OR_RETURN(sources, wildcard_item_sources(item, scope));
        for (const ScopeSource* s : sources)
          for (std::size_t i = 0; i < s->columns.size(); ++i)
            cols_.push_back(OutputCol{OutputCol::Column{s->offset + i}});
      }
      result_.columns = resolve_output_col_headers(b_.stmt_.items, scope, false);
      out_keys_ = slot_keys(scope.depth(), 'o', result_.columns.size());
      {
        Binder binder(scope);
        binder.window_error(kNoWindows);
        for (const Expr& g : b_.stmt_.group_by) {
          MARLIX_ASSIGN_OR_RETURN(bound, binder.bind(g));
          group_by_.push_back(std::move(bound));
        }
      }
      std::vector<OutputName> outputs;
      for (std::size_t i = 0; i < result_.columns.size(); ++i)
        outputs.push_back(OutputName{result_.columns[i], out_keys_[i]});
      Binder post_binder(scope);
      post_binder.with_outputs(&outputs).with_aggregates(&aggregates_).window_error(kNoWindows);
      if (b_.stmt_.having) {
        MARLIX_ASSIGN_OR_RETURN(bound, post_binder.bind(*b_.stmt_.having));
        having_ = std::move(bound);
      }
      if (b_.tail_.order_by && !b_.tail_.order_by->empty()) {
        MARLIX_ASSIGN_OR_RETURN(
            items, bind_order_by(*b_.tail_.order_by, post_binder, result_.columns.size()));
        order_ = std::move(items);
      }
      agg_keys_ = slot_keys(aggregates_);
      std::vector<const Expr::Function*> calls;
      for (const ExprSlot& slot : aggregates_) calls.push_back(&slot.expr.as<Expr::Function>());
      aggs_.emplace(calls);
      in_frame_ = b_.input_frame();
      width_ = scope.width();
      constexpr std::size_t kBlockValues = 256 * 1024 / sizeof(Value);
      groups_per_block_ =
          std::bit_floor(std::max<std::size_t>(1, kBlockValues / std::max<std::size_t>(width_, 1)));
      // Keys and aggregate arguments compiled for the input row's layout.
      for (const Expr& g : group_by_) compiled_keys_.emplace_back(g, in_frame_.keys());
      key_.assign(compiled_keys_.size(), nullptr);
      for (std::size_t k = 0; k < calls.size(); ++k) {
        if (aggs_->reads_row(k)) {
          compiled_args_.emplace_back(std::in_place, calls[k]->args.front(), in_frame_.keys());
        } else {
          compiled_args_.emplace_back();
        }
      }
      for (const CompiledExpr& k : compiled_keys_) key_columns_.push_back(k.column());
      for (const auto& a : compiled_args_) arg_columns_.push_back(a ? a->column() : std::nullopt);
      // Keys that are all columns of the last joined source: each of its rows
      // falls in the same group every time (unless its key is not the same
      // group as itself), found once.
      if (b_.joins_ != nullptr && !key_columns_.empty()) {
        const JoinStream::LastSource last = b_.joins_->last_source();
        bool of_last = true;
        for (const auto& c : key_columns_)
          of_last = of_last && c && *c >= last.first_column && *c < last.first_column + last.width;
        // A source probed through its index has no rows yet: the list
        // grows as its rows arrive (read whole after all, they arrive
        // numbered too).
        keyed_by_last_ = of_last;
        if (of_last) group_of_source_row_.assign(last.rows, kNoGroup);
        // A row whose group is found by its source row reads nothing more
        // of that source when no WHERE and no aggregate's argument does:
        // the source's values (a customer's name) are written into the row
        // only for a row that starts a group, not copied into every row.
        bool args_apart = true;
        for (std::size_t k = 0; k < compiled_args_.size(); ++k)
          if (compiled_args_[k])
            args_apart = args_apart && arg_columns_[k] && *arg_columns_[k] < last.first_column;
        if (of_last && args_apart && !b_.where_) fills_last_ = b_.joins_->defer_last_source();
      }
      // A group's values are read through two layouts: the select list sees
      // its first row and its aggregates, HAVING and ORDER BY see its output
      // row before them. Both are compiled once for all groups.
      item_frame_.add_part(scope.keys()).add_part(agg_keys_).add_outer(b_.env_.outer_row);
      post_frame_.add_part(out_keys_)
          .add_part(scope.keys())
          .add_part(agg_keys_)
          .add_outer(b_.env_.outer_row);
      if (having_) compiled_having_.emplace(*having_, post_frame_.keys());
      compiled_order_ = compile_sort_items(order_, post_frame_.keys());
      if (group_by_.empty()) return add_group(nullptr);  // one group, even over no rows
      return {};
    }

    Status take(Row& row) override {
      RowContext ctx = in_frame_.fill({row});
      // A column is read in place; another expression is evaluated, its
      // value viewed where it is (an error gives null, a stop ends the
      // statement once the row's values are taken).
      Status ended;
      auto value_of = [&](const std::optional<std::size_t>& column,
                          CompiledExpr& compiled) -> const Value* {
        if (column) return *column < ctx.values.size() ? &ctx.values[*column] : &kNullKey;
        auto v = compiled.eval_ref(ctx, nullptr);
        if (!v.ok() && ended.ok()) ended = must_end(v.error());
        return v.ok() ? *v : nullptr;
      };
      std::size_t g = 0;
      if (!group_by_.empty()) {
        std::optional<std::size_t> source_row;
        if (keyed_by_last_) source_row = b_.joins_->last_source_row();
        if (source_row && *source_row >= group_of_source_row_.size())
          group_of_source_row_.resize(std::max(*source_row + 1, 2 * group_of_source_row_.size()),
                                      kNoGroup);
        if (source_row && group_of_source_row_[*source_row] != kNoGroup) {
          g = group_of_source_row_[*source_row];
        } else {
          if (fills_last_) b_.joins_->fill_last_source(row);
          // The index copies the key's values only for a new group; an
          // error reads as NULL.
          for (std::size_t i = 0; i < compiled_keys_.size(); ++i) {
            const Value* v = value_of(key_columns_[i], compiled_keys_[i]);
            key_[i] = v != nullptr ? v : &kNullKey;
          }
          MARLIX_TRY(std::move(ended));
          auto [found, added] = index_.find_or_add(std::span<const Value* const>(key_));
          if (added) MARLIX_TRY(add_group(&row));
          g = found;
          // A key that is not the same group as itself (a NaN) starts a new
          // group every time.
          bool repeats = source_row.has_value();
          for (const Value* v : key_) repeats = repeats && same_group(*v, *v);
          if (repeats) group_of_source_row_[*source_row] = static_cast<std::uint32_t>(g);
        }
      } else if (!first_taken_) {
        first_taken_ = true;
        MARLIX_TRY(set_first(0, row));
      }
      for (std::size_t k = 0; k < compiled_args_.size(); ++k)
        aggs_->add(g, k,
                   compiled_args_[k] ? value_of(arg_columns_[k], *compiled_args_[k]) : nullptr);
      MARLIX_TRY(std::move(ended));
      return aggs_->held();
    }

    Status take_count(std::uint64_t n) override {
      for (std::uint64_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < aggs_->width(); ++k) aggs_->add(0, k, nullptr);
      return aggs_->held();
    }

    Result<QueryResult> finish() override {
      const std::size_t out_width = cols_.size(), aggs = aggs_->width();
      // A group's output row, first row and aggregate values side by side,
      // as the post layout has them: without an enclosing query's row both
      // layouts view it in place.
      std::vector<Value> record(out_width + width_ + aggs);
      const std::span<Value> all(record), out = all.first(out_width);
      const std::span<Value> first = all.subspan(out_width, width_), values = all.last(aggs);
      const bool in_place = b_.env_.outer_row == nullptr && out_width == out_keys_.size();
      // Names resolved once for all groups, not once per group.
      auto items = compile_output_cols(cols_, item_frame_.keys());
      for (std::size_t g = 0; g < aggs_->groups(); ++g) {
        const Value* first_row = first_of(g);
        for (std::size_t i = 0; i < width_; ++i) first[i] = first_row[i];
        for (std::size_t k = 0; k < aggs; ++k) {
          MARLIX_ASSIGN_OR_RETURN(v, aggs_->finish(g, k));
          values[k] = std::move(v);
        }
        RowContext ctx = in_place ? RowContext(item_frame_.keys(), all.subspan(out_width))
                                  : item_frame_.fill({first, values});
        MARLIX_TRY(project_into(cols_, items, first, ctx, out));
        if (having_ || sort_reads_row(order_)) {
          RowContext post = in_place ? RowContext(post_frame_.keys(), all)
                                     : post_frame_.fill({out, first, values});
          if (having_) {
            auto v = compiled_having_->eval_ref(post, nullptr);
            if (!v.ok()) MARLIX_TRY(must_end(v.error()));
            if (!v.ok() || !is_truthy(**v)) continue;
          }
          MARLIX_TRY(append_sort_keys(order_, compiled_order_, out, post, sort_keys_));
        } else {
          MARLIX_TRY(append_sort_keys(order_, compiled_order_, out, RowContext(), sort_keys_));
        }
        MARLIX_TRY(result_.memory.add(sizeof(Row) + kHeapBlockBytes +
                                      values_bytes(out.data(), out.size()) +
                                      last_keys_bytes(sort_keys_, order_.size())));
        result_.rows.emplace_back(std::make_move_iterator(out.begin()),
                                  std::make_move_iterator(out.end()));
      }
      const std::size_t order_width = order_.size();
      if (b_.stmt_.distinct) {
        auto keep = distinct_positions(result_.rows);
        result_.rows = take_in_order(result_.rows, keep);
        sort_keys_ = take_keys(sort_keys_, order_width, keep);
      }
      if (order_width > 0)
        result_.rows = take_in_order(result_.rows,
                                     sorted_positions(sort_keys_, order_width, directions(order_)));
      apply_limits(result_.rows, b_.tail_);
      return std::move(result_);
    }

   private:
    // A new group whose first row is `row` (none: all NULL so far).
    Status add_group(const Row* row) {
      aggs_->add_group();
      const std::size_t g = aggs_->groups() - 1;
      if (width_ > 0 && place_of(g).second == 0) {
        // The new block holds as many groups as came before it, from one.
        const std::size_t groups =
            g < groups_per_block_ ? std::max<std::size_t>(g, 1) : groups_per_block_;
        first_blocks_.push_back(std::make_unique<Value[]>(groups * width_));
      }
      // The first row's slots, and the group's place in the index.
      MARLIX_TRY(memory_.add(width_ * sizeof(Value) + 4 * sizeof(void*)));
      if (row != nullptr) MARLIX_TRY(set_first(aggs_->groups() - 1, *row));
      return aggs_->held();
    }
    // Group g's first row, padded with NULL to the input's width.
    Status set_first(std::size_t g, const Row& row) {
      std::uint64_t text = 0;
      for (std::size_t i = 0; i < width_ && i < row.size(); ++i) {
        first_of(g)[i] = row[i];
        text += value_heap_bytes(row[i]);
      }
      return memory_.add(text);
    }
    BlockRun& b_;
    std::vector<ExprSlot> aggregates_;
    std::vector<OutputCol> cols_;
    std::vector<std::string> out_keys_, agg_keys_;
    std::vector<Expr> group_by_;
    std::optional<Expr> having_;
    std::vector<SortItem> order_;
    RowFrame in_frame_, item_frame_, post_frame_;
    std::size_t width_ = 0;                                    // of the input row
    std::vector<CompiledExpr> compiled_keys_;                  // group_by_, compiled
    std::vector<std::optional<CompiledExpr>> compiled_args_;   // per slot, if it reads the row
    std::optional<CompiledExpr> compiled_having_;              // over post_frame_
    std::vector<std::optional<CompiledExpr>> compiled_order_;  // order_, over post_frame_
    std::vector<std::optional<std::size_t>> key_columns_, arg_columns_;  // those that are columns
    GroupIndex index_;
    std::vector<const Value*> key_;  // the row's key, viewed
    // Keyed by columns of the last joined source: the group of each of its
    // rows, kNoGroup until one arrives (the index numbers groups in 32 bits).
    static constexpr std::uint32_t kNoGroup = UINT32_MAX;
    std::vector<std::uint32_t> group_of_source_row_;
    bool keyed_by_last_ = false;           // group_of_source_row_ is in use
    bool fills_last_ = false;              // the joins defer the last source's values to take()
    std::optional<GroupAggregates> aggs_;  // every group's, in the order of its first row
    // Each group's first row, width_ values each, in blocks of 1, 1, 2, 4,
    // ... groups up to groups_per_block_ (a power of two), then of
    // groups_per_block_ each: a few groups take a few rows' room, so that a
    // statement of one group runs on the little memory a full server still
    // lends, and a block stays below the allocator's threshold for a mapping
    // of its own, so that the groups of one report after another take
    // memory the thread kept instead of fresh pages.
    std::vector<std::unique_ptr<Value[]>> first_blocks_;
    std::size_t groups_per_block_ = 1;
    // Group g's block and its place there.
    std::pair<std::size_t, std::size_t> place_of(std::size_t g) const {
      if (g >= groups_per_block_)
        return {
            static_cast<std::size_t>(std::bit_width(groups_per_block_)) - 1 + g / groups_per_block_,
            g % groups_per_block_};
      const auto block = static_cast<std::size_t>(std::bit_width(g));
      return {block, block == 0 ? 0 : g - (std::size_t{1} << (block - 1))};
    }
    Value* first_of(std::size_t g) {
      if (width_ == 0) return nullptr;
      const auto [block, at] = place_of(g);
      return first_blocks_[block].get() + at * width_;
    }
    MemoryCharge memory_;           // the first rows and the group index
    bool first_taken_ = false;      // without GROUP BY: the one group has its first row
    std::vector<Value> sort_keys_;  // order_.size() per output row
    QueryResult result_;
  };

  const SelectRunner& runner_;
  const QueryEnv& env_;
  const SelectStmt& stmt_;
  Tail tail_;
  Scope scope_;
  bool grouped_ = false;
  const QueryResult* cte_ = nullptr;  // the FROM source: a common table expression,
  std::shared_ptr<const catalog::TableSchema> table_;  // or a table
  TableTerms terms_;                                   // the WHERE's terms on the FROM table alone
  std::optional<IndexChoice> choice_;                  // the index they choose, if any
  std::optional<std::optional<catalog::ValueMask>> kept_;  // kept_values(), once asked
  std::vector<Expr> own_;                                  // before joins: terms_.own, bound
  RowFrame own_frame_;
  std::vector<CompiledExpr> compiled_own_;              // own_, compiled
  std::optional<Expr> where_;                           // bound
  std::optional<SelectRunner::Binding> where_binding_;  // where_'s subqueries
  bool streaming_ = false;                              // in stream(): rows arrive one at a time
  RowFrame where_frame_;
  std::optional<CompiledExpr> compiled_where_;  // where_, on the first row it tests
  JoinStream* joins_ = nullptr;                 // streamed through joins: the joins
  MemoryCharge held_rows_;                      // in stages: the FROM rows read and joined
  MemoryCharge ordered_memory_;                 // rows read_in_order keeps
  bool unread_offset_ = true;  // the output may leave a deep OFFSET to an ordered read
};

// A block, streamed where it can be.
Result<QueryResult> run_block(const SelectRunner& runner, const QueryEnv& env,
                              const SelectStmt& stmt, Tail tail) {
  return BlockRun(runner, env, stmt, tail).run();
}

// Combines the chain's rows with one more block's rows.
void combine(std::vector<Row>& rows, std::vector<Row> right, sql::SetOpKind kind) {
  switch (kind) {
    case sql::SetOpKind::UnionAll:
      for (Row& r : right) rows.push_back(std::move(r));
      return;
    case sql::SetOpKind::Union:
      for (Row& r : right) rows.push_back(std::move(r));
      rows = dedup_rows(std::move(rows));
      return;
    case sql::SetOpKind::Intersect:
    case sql::SetOpKind::Except: {
      GroupIndex index;
      for (const Row& r : right) index.find_or_add(r);
      const bool want = kind == sql::SetOpKind::Intersect;
      std::vector<Row> kept;
      for (Row& r : rows)
        if (index.find(r).has_value() == want) kept.push_back(std::move(r));
      rows = dedup_rows(std::move(kept));
      return;
    }
  }
}

}  // namespace

SelectRunner::SelectRunner(const SelectDatabase& db) : db_(db) {}

SelectRunner::~SelectRunner() = default;

SelectRunner::Kept* SelectRunner::kept(std::uint64_t binding, const SelectStmt* query) const {
  auto it = kept_.find(SubqueryKey{binding, query});
  return it == kept_.end() ? nullptr : &it->second;
}

SelectRunner::Kept& SelectRunner::keep(std::uint64_t binding, const SelectStmt* query) const {
  return kept_[SubqueryKey{binding, query}];
}

void SelectRunner::forget(std::uint64_t binding) const {
  if (!kept_.empty())
    std::erase_if(kept_, [&](const auto& entry) { return entry.first.binding == binding; });
}

std::vector<std::size_t> SelectRunner::ProbeRows::candidates(
    const std::vector<std::int64_t>& keys) const {
  std::vector<std::size_t> out;
  for (std::int64_t k : keys)
    if (auto it = at_key.find(k); it != at_key.end())
      out.insert(out.end(), it->second.begin(), it->second.end());
  out.insert(out.end(), unkeyed.begin(), unkeyed.end());
  return out;
}

const SelectRunner::ProbeRows* SelectRunner::probe_rows(std::uint64_t binding,
                                                        const SelectStmt* block) const {
  const Kept* k = kept(binding, block);
  return k != nullptr && k->rows ? &*k->rows : nullptr;
}

void SelectRunner::keep_probe_rows(std::uint64_t binding, const SelectStmt* block,
                                   ProbeRows rows) const {
  Kept& k = keep(binding, block);
  if (!k.rows) k.rows.emplace(std::move(rows));
}

bool SelectRunner::wants_exists_probe(std::uint64_t binding, const SelectStmt* block) const {
  const Kept* k = kept(binding, block);
  return k == nullptr || !k->planned;
}

void SelectRunner::keep_exists_probe(std::uint64_t binding, const SelectStmt* block,
                                     std::unique_ptr<ExistsProbe> probe) const {
  Kept& k = keep(binding, block);
  if (k.planned) return;
  k.planned = true;
  k.probe = std::move(probe);
}

Result<QueryResult> SelectRunner::run(const SelectStmt& stmt, const QueryEnv& env) const {
  CteTable ctes(env.ctes);
  QueryEnv inner = env;
  inner.ctes = &ctes;
  inner.first_row_only = false;
  for (const sql::Cte& cte : stmt.ctes) {
    // Each CTE sees the ones written before it.
    MARLIX_ASSIGN_OR_RETURN(r, run(*cte.query, inner));
    if (!cte.columns.empty()) r.columns = cte.columns;
    ctes.put(cte.name, std::move(r));
  }

  Tail tail;
  tail.top = stmt.top;
  if (stmt.set_ops.empty()) {
    tail.order_by = &stmt.order_by;
    tail.offset = stmt.offset;
    tail.limit = stmt.limit;
    if (env.first_row_only) tail.top = std::min<std::uint64_t>(tail.top.value_or(1), 1);
    // The block knows that any first row will do; its common table
    // expressions ran in full above.
    QueryEnv block = inner;
    block.first_row_only = env.first_row_only;
    return run_block(*this, block, stmt, tail);
  }

  // A chain of set operations, left to right; its ORDER BY, OFFSET and
  // FETCH apply to the combined rows and name the first block's columns.
  MARLIX_ASSIGN_OR_RETURN(result, run_block(*this, inner, stmt, tail));
  for (const sql::SetOp& op : stmt.set_ops) {
    MARLIX_ASSIGN_OR_RETURN(right, run(*op.query, inner));
    // Rows of different widths would make a result whose rows do not match
    // its headers.
    MARLIX_TRY(note_name_error(check_set_op_widths(result.columns.size(), right.columns.size())));
    result.memory.absorb(std::move(right.memory));
    combine(result.rows, std::move(right.rows), op.kind);
  }
  if (!stmt.order_by.empty()) {
    Scope out_scope(env.depth, env.outer_scope);
    out_scope.add_source("", std::nullopt, result.columns);
    Binder binder(out_scope);
    binder.window_error("window functions are not allowed in ORDER BY");
    MARLIX_ASSIGN_OR_RETURN(
        order, note_name_error(bind_order_by(stmt.order_by, binder, result.columns.size())));
    if (env.reads_outer != nullptr && out_scope.reads_outer()) *env.reads_outer = true;
    RowFrame frame;
    frame.add_part(out_scope.keys()).add_outer(env.outer_row);
    auto compiled = compile_sort_items(order, frame.keys());
    std::vector<Value> keys;
    MemoryCharge keys_memory;
    for (const Row& r : result.rows) {
      MARLIX_TRY(append_sort_keys(order, compiled, r, frame.fill({r}), keys));
      MARLIX_TRY(keys_memory.add(last_keys_bytes(keys, order.size())));
    }
    result.rows =
        take_in_order(result.rows, sorted_positions(keys, order.size(), directions(order)));
  }
  Tail chain_tail;
  chain_tail.offset = stmt.offset;
  chain_tail.limit = stmt.limit;
  apply_limits(result.rows, chain_tail);
  return result;
}

Result<std::vector<Row>> SelectRunner::run_subquery(const SelectStmt& stmt,
                                                    const QueryEnv& env) const {
  MARLIX_ASSIGN_OR_RETURN(txn, db_.begin_subquery());
  auto result = run(stmt, env);
  db_.end_subquery(txn);
  // Past the memory limit the statement ends, also where a failing
  // expression would only count as false.
  if (!result.ok() && result.error().kind() == Error::Kind::kMemoryLimit)
    return note_name_error(Result<std::vector<Row>>(err(std::move(result).error())));
  if (!result.ok()) return err(std::move(result).error());
  return std::move(result.value().rows);
}

Result<bool> SelectRunner::exists(const SelectStmt& query, const QueryEnv& env) const {
  if (const Kept* k = kept(env.binding, &query)) {
    if (k->answer) return *k->answer;
    if (k->probe && env.outer_row != nullptr && k->probe->serves(*env.outer_row)) {
      // In a transaction of its own, as the query's run would be.
      MARLIX_ASSIGN_OR_RETURN(txn, db_.begin_subquery());
      auto answer = k->probe->answer(*this, *env.outer_row);
      db_.end_subquery(txn);
      if (!answer.ok()) return err(std::move(answer).error());
      if (*answer) return **answer;
    }
  }
  bool reads_outer = false;
  QueryEnv inner = env;
  inner.first_row_only = true;
  inner.reads_outer = &reads_outer;
  MARLIX_ASSIGN_OR_RETURN(rows, run_subquery(query, inner));
  if (!reads_outer) keep(env.binding, &query).answer = !rows.empty();
  return !rows.empty();
}

Result<QueryResult> exec_select(const SelectDatabase& db, const SelectStmt& stmt) {
  MARLIX_TRY(check_subquery_names(db, stmt));
  SelectRunner runner(db);
  return runner.run(stmt, QueryEnv{});
}

Result<std::vector<Row>> eval_subquery(const SelectDatabase& db, const SelectStmt& stmt) {
  MARLIX_TRY(check_subquery_names(db, stmt));
  SelectRunner runner(db);
  return runner.run_subquery(stmt, QueryEnv{});
}

}  // namespace marlix::executor
