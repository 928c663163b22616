// Server-side evaluation of scalar expressions and the binding of batch
// variables into syntax trees.
#include "server/engine/server_expr.h"

#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "catalog/unicode_text.h"
#include "common/ascii.h"
#include "common/civil_date.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "executor/eval.h"
#include "executor/row_memory.h"
#include "executor/statement_stop.h"
#include "executor/text_limit.h"
#include "server/engine/catalog_rows.h"
#include "server/engine/server_engine.h"

namespace marlix::server {

using catalog::Value;
using catalog::ValueKind;
using sql::Expr;

namespace {

// A value as text: text itself, anything else (NULL included) by its display form.
std::string text_of(const Value& v) {
  return v.kind() == ValueKind::Text ? v.as_text() : v.to_string();
}

// The executor's evaluator, with no columns and no row.
Result<Value> eval_by_executor(const Expr& e) {
  // Statics, so each call hands the executor the same two empty vectors instead of building new
  // ones.
  static const std::vector<std::string> kNoHeaders;
  static const std::vector<Value> kNoValues;
  return executor::eval_expr(e, kNoHeaders, kNoValues);
}

// Looks the variable up by its lower-cased name; only an Int of zero or more passes. A missing
// variable, NULL, text or negative value gives an error naming the clause, e.g. "TOP count @n must
// be a non-negative integer".
Result<int64_t> row_count_of(const std::string& name, const char* clause, const Variables& vars) {
  auto it = vars.find(ascii_lower(name));
  if (it != vars.end() && it->second.kind() == ValueKind::Int && it->second.as_int() >= 0)
    return it->second.as_int();
  return err(std::string(clause) + " count @" + name + " must be a non-negative integer");
}

// --- DATEDIFF ---------------------------------------------------------------

// Reads 1..max_digits ASCII digits at `i`.
std::optional<int> read_number(std::string_view s, size_t& i, size_t max_digits) {
  // Stops at the first non-digit or after max_digits digits, leaving `i` just past the last digit
  // read. With max_digits 4, "12345" yields 1234 with `i` on the 5. Reading nothing gives nullopt
  // with `i` unchanged. At most four digits are read, so `v` cannot overflow.
  size_t start = i;
  int v = 0;
  while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9')
    v = v * 10 + (s[i++] - '0');
  if (i == start) return std::nullopt;
  return v;
}

// Consumes `c` only when it is the next character; otherwise `i` stays where it was.
bool expect(std::string_view s, size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

// Accepts exactly "Y-M-D" or, with with_time, "Y-M-D h:m:s", with 1 to 4 year digits and 1 or 2
// for each other field, so "7-1-2" is accepted. Month and day are checked against days_in_month,
// and the hour, minute and second against 23, 59 and 59. The result is seconds counted from
// days_from_civil's day zero.
std::optional<int64_t> read_datetime(std::string_view s, bool with_time) {
  size_t i = 0;
  auto y = read_number(s, i, 4);
  if (!y || !expect(s, i, '-')) return std::nullopt;
  auto mo = read_number(s, i, 2);
  if (!mo || !expect(s, i, '-')) return std::nullopt;
  auto d = read_number(s, i, 2);
  if (!d) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 ||
      static_cast<unsigned>(*d) > days_in_month(*y, static_cast<unsigned>(*mo)))
    return std::nullopt;
  int h = 0, mi = 0, sec = 0;
  if (with_time) {
    if (!expect(s, i, ' ')) return std::nullopt;
    auto hh = read_number(s, i, 2);
    if (!hh || !expect(s, i, ':')) return std::nullopt;
    auto mm = read_number(s, i, 2);
    if (!mm || !expect(s, i, ':')) return std::nullopt;
    auto ss = read_number(s, i, 2);
    if (!ss || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
    h = *hh, mi = *mm, sec = *ss;
  }
  // Trailing characters reject the whole text, so a fractional second such as ".5" fails both
  // forms.
  if (i != s.size()) return std::nullopt;
  // Each day is 86400 seconds; a time of 01:02:03 adds 3600 + 120 + 3 = 3723.
  return days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)) * 86400 +
         h * 3600 + mi * 60 + sec;
}

// Fewer than three arguments gives NULL. The unit may be a text literal, a bare name that parsed
// as a column (DATEDIFF(day, ...)) or any expression evaluated to text. Either date failing to
// parse returns parse_datetime_for_diff's error. C++ division truncates toward zero: a difference
// of 90000 seconds is 1 day or 25 hours, and -90000 is -1 day. An unknown unit gives NULL.
Result<Value> eval_datediff(const std::vector<Expr>& args, const ServerEvalContext& ctx) {
  if (args.size() < 3) return Value::Null();
  std::string unit;
  if (const auto* lit = args[0].get_if<Expr::Literal>();
      lit && std::holds_alternative<sql::LiteralText>(lit->value)) {
    unit = std::get<sql::LiteralText>(lit->value).str();
  } else if (const auto* col = args[0].get_if<Expr::Column>()) {
    unit = col->name;
  } else {
    MARLIX_ASSIGN_OR_RETURN(u, eval_server_expr(args[0], ctx));
    unit = text_of(u);
  }
  unit = ascii_lower(unit);
  MARLIX_ASSIGN_OR_RETURN(start_v, eval_server_expr(args[1], ctx));
  MARLIX_ASSIGN_OR_RETURN(end_v, eval_server_expr(args[2], ctx));
  MARLIX_ASSIGN_OR_RETURN(start, parse_datetime_for_diff(text_of(start_v)));
  MARLIX_ASSIGN_OR_RETURN(end, parse_datetime_for_diff(text_of(end_v)));
  const int64_t s = end - start;
  if (unit == "day" || unit == "dd" || unit == "d") return Value::Int(s / 86400);
  if (unit == "hour" || unit == "hh") return Value::Int(s / 3600);
  if (unit == "minute" || unit == "mi" || unit == "n") return Value::Int(s / 60);
  if (unit == "second" || unit == "ss" || unit == "s") return Value::Int(s);
  // Multiplied as unsigned, so a product beyond the int64 range wraps instead of being undefined
  // behaviour.
  if (unit == "millisecond" || unit == "ms")
    return Value::Int(static_cast<int64_t>(static_cast<uint64_t>(s) * 1000u));
  return Value::Null();
}

// --- binding ----------------------------------------------------------------

// A name written @@x (kept as "@x") is a system function, never a batch variable.
bool is_system_name(const Expr::Variable& v) { return !v.name.empty() && v.name.front() == '@'; }

// The text a Text or Bytes value stands as in a statement: binary values
// become text, their bytes that are no UTF-8 replaced.
std::string bound_text(const Value& v) {
  if (v.kind() == ValueKind::Text) return v.as_text();
  const auto& b = v.as_bytes();
  return utf8_from_bytes_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Rewrites a syntax tree in place, turning each batch variable into a literal of its value, or
// NULL when unset. refusal_ keeps the first refused copy, after which every later variable becomes
// NULL. status_ keeps the first error from binding a subquery. Callers check refusal() before the
// returned status.
class Binder {
 public:
  // A text or binary value of at most this many bytes is copied into each
  // place that uses it (cheaper than sharing); a longer one is shared.
  static constexpr std::size_t kCopiedBytes = 64;

  // Keeps references only: `vars` and `charge` must outlive the binder.
  Binder(const Variables& vars, MemoryCharge* charge) : vars_(vars), charge_(charge) {}

  // The limit's error once a copy was refused.
  const Status& refusal() const { return refusal_; }

  // A short value (heap bytes up to kCopiedBytes) becomes its own literal and costs sizeof(Expr)
  // per use. A longer one is copied once into texts_, and each use then costs only sizeof(Expr)
  // for its node.
  void expr(Expr& e) {
    if (auto* v = e.get_if<Expr::Variable>()) {
      if (is_system_name(*v)) return;  // stays for the executor's function table
      auto it = vars_.find(ascii_lower(v->name));
      // Once a copy was refused, no further charge is made: every remaining variable, known or
      // not, becomes NULL.
      if (it == vars_.end() || !refusal_.ok()) {
        e = value_literal(Value::Null());
        return;
      }
      const Value& value = it->second;
      if (executor::value_heap_bytes(value) <= kCopiedBytes) {
        if (charge_ != nullptr) refusal_ = charge_->add(sizeof(Expr));
        e = value_literal(refusal_.ok() ? value : Value::Null());
        return;
      }
      // A long text is copied once per statement and shared by all its
      // uses: a list of a long variable written fifty times holds it once.
      auto [shared, fresh] = texts_.try_emplace(it->first);
      // try_emplace reports fresh only for the first use of this variable in the statement, so the
      // copy and its charge happen once. A refused first copy leaves the pointer empty, but later
      // uses stop at the refusal check above before reading it.
      if (fresh) {
        const std::size_t bytes = executor::value_heap_bytes(value);
        // The copy is work and memory, as a text a function builds: it is
        // refused, or stopped once its client went away, before it is made.
        refusal_ = executor::note_text_work(bytes);
        if (refusal_.ok() && charge_ != nullptr) refusal_ = charge_->add(bytes);
        if (refusal_.ok()) shared->second = std::make_shared<const std::string>(bound_text(value));
      }
      if (refusal_.ok() && charge_ != nullptr) refusal_ = charge_->add(sizeof(Expr));
      e = refusal_.ok() ? Expr::shared_text(shared->second) : value_literal(Value::Null());
      return;
    }
    // Any other node is passed to the matching node() overload, which binds its children.
    std::visit([this](auto& n) { node(n); }, e.node);
  }

  // Binds only SELECT, INSERT, UPDATE, DELETE, MERGE and PRINT; other statements pass through
  // unchanged. A row-count error in INSERT ... SELECT returns at once. Errors from nested
  // subqueries come back through status_.
  Status statement(sql::Statement& st) {
    using S = sql::Statement;
    if (auto* q = st.get_if<S::Select>()) return query(*q);
    if (auto* ins = st.get_if<S::Insert>()) {
      for (auto& row : ins->values)
        for (auto& x : row) expr(x);
      if (ins->select) MARLIX_TRY(query(**ins->select));
    } else if (auto* up = st.get_if<S::Update>()) {
      for (auto& a : up->assignments) expr(a.value);
      if (up->where_clause) expr(*up->where_clause);
    } else if (auto* del = st.get_if<S::Delete>()) {
      if (del->where_clause) expr(*del->where_clause);
    } else if (auto* m = st.get_if<S::Merge>()) {
      expr(m->on);
      for (auto& c : m->clauses) {
        std::visit(
            [this](auto& n) {
              // Every clause's condition is bound. Only NOT MATCHED inserts add their values, and
              // MATCHED updates their assignments.
              if (n.condition) expr(*n.condition);
              using N = std::decay_t<decltype(n)>;
              if constexpr (std::is_same_v<N, sql::MergeClause::NotMatchedInsert>) {
                for (auto& x : n.values) expr(x);
              } else if constexpr (std::is_same_v<N, sql::MergeClause::MatchedUpdate>) {
                for (auto& a : n.assignments) expr(a.value);
              }
            },
            c.node);
      }
    } else if (auto* pr = st.get_if<S::Print>()) {
      expr(pr->expr);
    }
    return status_;
  }

  // TOP, FETCH and OFFSET variables are turned into plain counts and cleared first, so an invalid
  // count returns before any expression is bound. The clauses are then bound in order, and the
  // CTEs and set operations are bound recursively, stopping at the first error. Star items hold no
  // expression and are skipped.
  Status query(sql::SelectStmt& q) {
    if (q.top_variable) {
      MARLIX_ASSIGN_OR_RETURN(n, row_count_of(*q.top_variable, "TOP", vars_));
      q.top = static_cast<uint64_t>(n);
      q.top_variable.reset();
    }
    if (q.limit_variable) {
      MARLIX_ASSIGN_OR_RETURN(n, row_count_of(*q.limit_variable, "FETCH", vars_));
      q.limit = static_cast<uint64_t>(n);
      q.limit_variable.reset();
    }
    if (q.offset_variable) {
      MARLIX_ASSIGN_OR_RETURN(n, row_count_of(*q.offset_variable, "OFFSET", vars_));
      q.offset = static_cast<uint64_t>(n);
      q.offset_variable.reset();
    }
    for (auto& item : q.items)
      if (auto* e = std::get_if<sql::SelectItem::Expr>(&item.node)) expr(e->expr);
    for (auto& j : q.joins)
      if (j.on) expr(*j.on);
    if (q.where_clause) expr(*q.where_clause);
    for (auto& g : q.group_by) expr(g);
    if (q.having) expr(*q.having);
    for (auto& o : q.order_by) expr(o.expr);
    for (auto& c : q.ctes) MARLIX_TRY(query(*c.query));
    for (auto& s : q.set_ops) MARLIX_TRY(query(*s.query));
    return status_;
  }

 private:
  void node(Expr::Literal&) {}
  void node(Expr::Column&) {}
  void node(Expr::Variable&) {}
  void node(Expr::Star&) {}
  // spine.back() supplies the first operand. The reverse walk then binds each right operand, so a
  // + b + c is bound a, b, c without recursing down the chain.
  void node(Expr::Binary& n) {
    // A chain is followed with a loop, in evaluation order.
    std::vector<Expr::Binary*> spine = sql::left_spine(n);
    expr(*spine.back()->left);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) expr(*(*it)->right);
  }
  void node(Expr::Unary& n) { expr(*n.expr); }
  void node(Expr::IsNull& n) { expr(*n.expr); }
  void node(Expr::InList& n) {
    expr(*n.expr);
    for (auto& x : n.list) expr(x);
  }
  void node(Expr::Like& n) { expr(*n.expr), expr(*n.pattern); }
  void node(Expr::Between& n) { expr(*n.expr), expr(*n.low), expr(*n.high); }
  void node(Expr::Function& n) {
    for (auto& x : n.args) expr(x);
  }
  void node(Expr::Window& n) {
    expr(*n.function);
    for (auto& x : n.partition_by) expr(x);
    for (auto& o : n.order_by) expr(o.expr);
  }
  void node(Expr::Cast& n) { expr(*n.expr); }
  void node(Expr::Case& n) {
    if (n.operand) expr(**n.operand);
    for (auto& w : n.when_clauses) expr(*w.when), expr(*w.then);
    if (n.else_result) expr(**n.else_result);
  }
  // node() returns nothing, so a subquery's error is kept in status_; only the first one is kept.
  void node(Expr::Subquery& n) {
    Status s = query(*n.query);
    if (!s.ok() && status_.ok()) status_ = std::move(s);
  }

  const Variables& vars_;
  MemoryCharge* const charge_;  // none: copies are not counted
  // Each text variable's one copy for this statement, shared by its uses.
  std::unordered_map<std::string, std::shared_ptr<const std::string>> texts_;
  Status refusal_;
  Status status_;
};

// The functions whose text comes from the session alone; none for the rest.
std::optional<std::string> session_text(const std::string& upper, const ServerEvalContext& ctx) {
  if (upper == "DB_NAME") return std::string(ctx.current_database);
  if (upper == "SUSER_NAME" || upper == "SUSER_SNAME" || upper == "SYSTEM_USER" ||
      upper == "USER_NAME" || upper == "CURRENT_USER")
    return "sa";
  if (upper == "SCHEMA_NAME") return "dbo";
  return std::nullopt;
}

}  // namespace

// The form with a time is tried first, then the date alone. Text matching neither fails with the
// text single-quoted in the message.
Result<int64_t> parse_datetime_for_diff(std::string_view text) {
  if (auto t = read_datetime(text, true)) return *t;
  if (auto t = read_datetime(text, false)) return *t;
  return err("invalid date/time " + single_quoted(text));
}

// A polynomial hash over the bytes (start 17, times 31), wrapping in uint64 and then made
// non-negative. "a" (byte 97) gives 17 * 31 + 97 = 624, and an empty name gives 17. INT64_MIN is
// returned as it is because negating it would overflow.
int64_t name_hash(std::string_view name) {
  uint64_t h = 17;
  for (unsigned char b : name) h = h * 31u + b;
  const int64_t s = static_cast<int64_t>(h);
  return s == std::numeric_limits<int64_t>::min() ? s : (s < 0 ? -s : s);
}

// The executor's rule, so a condition means the same in the server and in a statement.
bool value_truth(const Value& v) { return executor::is_truthy(v); }

// Bytes become a text literal through bound_text. The final return covers a kind outside the
// switch.
Expr value_literal(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return Expr::null();
    case ValueKind::Int:
      return Expr::integer(v.as_int());
    case ValueKind::Float:
      return Expr::floating(v.as_float());
    case ValueKind::Text:
    case ValueKind::Bytes:
      return Expr::text(bound_text(v));
    case ValueKind::Bool:
      return Expr::boolean(v.as_bool());
  }
  return Expr::null();
}

// Reports only a refused copy.
Status bind_variables(Expr& e, const Variables& vars, MemoryCharge* charge) {
  Binder b(vars, charge);
  b.expr(e);
  return b.refusal();
}

// A refused copy is reported ahead of a row-count or subquery error.
Status bind_variables(sql::SelectStmt& q, const Variables& vars, MemoryCharge* charge) {
  Binder b(vars, charge);
  Status done = b.query(q);
  if (!b.refusal().ok()) return b.refusal();
  return done;
}

Status bind_variables(sql::Statement& st, const Variables& vars, MemoryCharge* charge) {
  Binder b(vars, charge);
  Status done = b.statement(st);
  if (!b.refusal().ok()) return b.refusal();
  return done;
}

// A table entry without columns counts as absent.
bool table_exists(const catalog::Catalog& catalog, std::string_view name) {
  auto t = catalog_table_with_default_schema(catalog, name);
  return t && !t->columns.empty();
}

// Column names match ignoring ASCII case; a missing table gives false.
bool column_exists(const catalog::Catalog& catalog, std::string_view table,
                   std::string_view column) {
  auto t = catalog_table_with_default_schema(catalog, table);
  if (!t) return false;
  for (const auto& c : t->columns)
    if (ascii_iequals(c.name, column)) return true;
  return false;
}

// The query runs in its own transaction, which is always aborted afterwards. A failed begin
// returns before any lock is taken. The shared statement lock is scoped to the lambda, so it is
// released before the abort, and the abort's status is ignored.
Result<std::vector<catalog::Row>> execute_condition_subquery(const sql::SelectStmt& query,
                                                             const DatabaseState& db) {
  executor::Executor& ex = db.executor();
  MARLIX_ASSIGN_OR_RETURN(txn, db.txn_manager->begin());
  auto result = [&] {
    StatementLock::Shared reading(db.locks->statements);
    return ex.execute(sql::Statement(query), txn);
  }();
  (void)db.txn_manager->abort(txn.txn_id, txn.last_lsn);
  if (!result.ok()) return err(std::move(result).error());
  return std::move(result->rows);
}

// Evaluates without a row. Batch variables are read straight from ctx (unset means NULL), and @@
// names go to the executor.
Result<Value> eval_server_expr(const Expr& e, const ServerEvalContext& ctx) {
  if (const auto* v = e.get_if<Expr::Variable>()) {
    if (is_system_name(*v)) return eval_by_executor(e);  // the executor's function table
    auto it = ctx.variables.find(ascii_lower(v->name));
    return it == ctx.variables.end() ? Value::Null() : it->second;
  }
  if (const auto* b = e.get_if<Expr::Binary>()) {
    // A chain a + b + ... is folded from the left with a loop, each operand
    // evaluated in turn as the tree orders them.
    std::vector<const Expr::Binary*> spine = sql::left_spine(*b);
    MARLIX_ASSIGN_OR_RETURN(acc, eval_server_expr(*spine.back()->left, ctx));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      MARLIX_ASSIGN_OR_RETURN(r, eval_server_expr(*(*it)->right, ctx));
      MARLIX_ASSIGN_OR_RETURN(next,
                              executor::eval_binary_op((*it)->op, std::move(acc), std::move(r)));
      acc = std::move(next);
    }
    return acc;
  }
  if (const auto* u = e.get_if<Expr::Unary>()) {
    MARLIX_ASSIGN_OR_RETURN(x, eval_server_expr(*u->expr, ctx));
    switch (u->op) {
      case sql::UnaryOp::Neg:
        if (x.kind() == ValueKind::Int)
          return Value::Int(static_cast<int64_t>(0u - static_cast<uint64_t>(x.as_int())));
        if (x.kind() == ValueKind::Float) return Value::Float(-x.as_float());
        return err("unary minus on non-numeric");
      case sql::UnaryOp::Not:
        return Value::Bool(!value_truth(x));
      case sql::UnaryOp::BitNot:
        if (x.kind() == ValueKind::Int) return Value::Int(~x.as_int());
        return err("~ requires integer operand");
    }
  }
  if (const auto* n = e.get_if<Expr::IsNull>()) {
    MARLIX_ASSIGN_OR_RETURN(x, eval_server_expr(*n->expr, ctx));
    // IS NOT NULL flips the test: a NULL value with `negated` gives false.
    return Value::Bool(x.is_null() != n->negated);
  }
  if (const auto* f = e.get_if<Expr::Function>()) {
    if (ascii_iequals(f->name, "EXISTS")) {
      const Expr::Subquery* sub =
          f->args.empty() ? nullptr : f->args.front().get_if<Expr::Subquery>();
      if (!sub) return Value::Bool(false);
      // Works on a copy so the caller's tree keeps its variables. The local charge counts only
      // this binding.
      sql::SelectStmt q = *sub->query;
      MemoryCharge copies;
      MARLIX_TRY(bind_variables(q, ctx.variables, &copies));
      MARLIX_ASSIGN_OR_RETURN(rows, execute_condition_subquery(q, ctx.db));
      return Value::Bool(!rows.empty());
    }
    return eval_server_function(f->name, f->args, ctx);
  }
  // Every other kind goes to the executor, which reads the variables only
  // once they are literals in the tree.
  Expr bound = e;
  MemoryCharge copies;
  MARLIX_TRY(bind_variables(bound, ctx.variables, &copies));
  return eval_by_executor(bound);
}

// The name is upper-cased with unicode_upper. The functions matched here are answered from the
// server's state. Any other function has its arguments evaluated here, variables included, and is
// handed to the executor as a call on literals.
Result<Value> eval_server_function(const std::string& name, const std::vector<Expr>& args,
                                   const ServerEvalContext& ctx) {
  const std::string upper = catalog::unicode_upper(name);
  // A NULL argument keeps the current database. The name is matched against database_names
  // ignoring ASCII case, and the id is name_hash of the name as given.
  if (upper == "DB_ID") {
    std::string db_name(ctx.current_database);
    if (!args.empty()) {
      MARLIX_ASSIGN_OR_RETURN(v, eval_server_expr(args[0], ctx));
      if (!v.is_null()) db_name = text_of(v);
    }
    for (const std::string& n : ctx.engine.database_names())
      if (ascii_iequals(n, db_name)) return Value::Int(name_hash(db_name));
    return Value::Null();
  }
  if (upper == "OBJECT_ID") {
    if (args.empty()) return Value::Null();
    MARLIX_ASSIGN_OR_RETURN(v, eval_server_expr(args[0], ctx));
    const std::string t = text_of(v);
    // Like DB_ID: the id is name_hash of the text given, when table_exists finds that table.
    return table_exists(*ctx.db.catalog, t) ? Value::Int(name_hash(t)) : Value::Null();
  }
  if (upper == "COL_LENGTH") {
    if (args.size() < 2) return Value::Null();
    MARLIX_ASSIGN_OR_RETURN(t, eval_server_expr(args[0], ctx));
    MARLIX_ASSIGN_OR_RETURN(c, eval_server_expr(args[1], ctx));
    // Gives 1 for any existing column, whatever its type, and NULL otherwise.
    return column_exists(*ctx.db.catalog, text_of(t), text_of(c)) ? Value::Int(1) : Value::Null();
  }
  if (upper == "CONCAT") {
    // NULL arguments are skipped. Each piece's size is checked before it is appended, so `out`
    // never grows past the text limit.
    std::string out;
    for (const Expr& a : args) {
      MARLIX_ASSIGN_OR_RETURN(v, eval_server_expr(a, ctx));
      if (v.is_null()) continue;
      const std::string piece = text_of(v);
      MARLIX_TRY(executor::check_text_size(out.size() + piece.size(), "CONCAT"));
      out += piece;
    }
    return Value::Text(std::move(out));
  }
  if (upper == "DATEDIFF" || upper == "DATEDIFF_BIG") return eval_datediff(args, ctx);
  if (auto text = session_text(upper, ctx)) return Value::Text(std::move(*text));
  // Both always answer 1, whatever their arguments.
  if (upper == "IS_MEMBER" || upper == "HAS_PERMS_BY_NAME") return Value::Int(1);

  // Evaluated values become literals, so the executor sees no variables.
  Expr::Function call{name, {}, false};
  call.args.reserve(args.size());
  for (const Expr& a : args) {
    MARLIX_ASSIGN_OR_RETURN(v, eval_server_expr(a, ctx));
    call.args.push_back(value_literal(v));
  }
  return eval_by_executor(Expr(std::move(call)));
}

}  // namespace marlix::server
