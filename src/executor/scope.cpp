/*
 * Gives each query level a Scope that lists its sources in order and gives every input column a
 * key from slot_key, numbered across all sources at that depth. find searches one level. resolve
 * walks from this scope out through the enclosing scopes and marks every level it passed through
 * as reading an outer row. Binder::bind copies an expression and rewrites each column reference to
 * such a key, and can rewrite aggregate calls and window functions into references to ExprSlots
 * that it appends to lists the caller owns. any_node is a read-only walk that contains_aggregate,
 * contains_window and is_grouped use to test a tree before binding.
 */
#include "executor/scope.h"

#include <charconv>
#include <utility>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "executor/builtins.h"

namespace marlix::executor {

using catalog::ascii_iequals;
using sql::Expr;

namespace {

// Deeper than any tree the parser makes; guards the recursion of the binder.
constexpr int kMaxBindDepth = 4096;

// Returns the text after the last dot, for example "dbo.t" gives "t". A name with no dot comes
// back whole.
std::string_view last_part(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

bool ScopeSource::answers_to(std::string_view table) const {
  // An alias hides the written name: once a source has an alias, t.c matches only that alias.
  if (alias) return ascii_iequals(*alias, table);
  // dbo.t without an alias answers to dbo.t and to t, so that t.c and
  // dbo.t.c (which the parser reads as t.c) both name its columns.
  return ascii_iequals(name, table) || ascii_iequals(last_part(name), table);
}

// Example: depth 0, part 'a', i 12 gives the marker byte followed by "0a12". The 24-byte buffer is
// large enough for the decimal digits of any 64-bit value.
std::string slot_key(int depth, char part, std::size_t i) {
  // \x1f never occurs in a name a statement can write unquoted, and the key
  // holds no '.', so header resolution can only match it exactly. Built
  // without temporaries: every statement makes a few of these.
  char digits[24];
  std::string key;
  key.push_back('\x1f');
  key.append(digits, std::to_chars(digits, digits + sizeof digits, depth).ptr);
  key.push_back(part);
  key.append(digits, std::to_chars(digits, digits + sizeof digits, i).ptr);
  return key;
}

void Scope::add_source(std::string name, std::optional<std::string> alias,
                       std::vector<std::string> columns) {
  // The offset is the key count before this source is added, so it is where the source's columns
  // start in the concatenated input row. Example: after a 3-column source, the next source starts
  // at offset 3.
  ScopeSource s{std::move(name), std::move(alias), std::move(columns), keys_.size()};
  keys_.reserve(keys_.size() + s.columns.size());
  for (std::size_t i = 0; i < s.columns.size(); ++i)
    keys_.push_back(slot_key(depth_, 'i', keys_.size()));
  sources_.push_back(std::move(s));
}

// Sources are rebuilt through add_source at the same depth, so each prefix column gets exactly the
// key it has in this scope. An n larger than the source count copies them all.
Scope Scope::prefix(std::size_t n) const {
  Scope p(depth_, outer_);
  for (std::size_t i = 0; i < n && i < sources_.size(); ++i)
    p.add_source(sources_[i].name, sources_[i].alias, sources_[i].columns);
  return p;
}

Result<std::optional<std::string>> Scope::find(const std::optional<std::string>& table,
                                               std::string_view name) const {
  // Tracks the source and the absolute input position of the first match. Sources that the
  // qualifier excludes are skipped whole.
  const ScopeSource* found_in = nullptr;
  std::size_t found_at = 0;
  for (const ScopeSource& s : sources_) {
    if (table && !s.answers_to(*table)) continue;
    for (std::size_t c = 0; c < s.columns.size(); ++c) {
      if (!ascii_iequals(s.columns[c], name)) continue;
      if (found_in == nullptr) {
        found_in = &s;
        found_at = s.offset + c;
      } else if (found_in != &s) {
        return err("ambiguous column name " + single_quoted(name));
      }
      break;  // the first column of that name within one source
    }
  }
  // Not found is an empty value, not an error, so that resolve can go on to the enclosing levels.
  if (found_in == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(keys_[found_at]);
}

Result<std::string> Scope::resolve(const std::optional<std::string>& table,
                                   std::string_view name) const {
  // The innermost level that has the name wins, so it shadows the same name further out. An
  // ambiguity at any level fails at once.
  for (const Scope* s = this; s != nullptr; s = s->outer_) {
    MARLIX_ASSIGN_OR_RETURN(key, s->find(table, name));
    if (!key) continue;
    // Marks each scope from this one up to, but not including, the level where the name was found.
    // Example: a name found two levels out marks this scope and its immediate outer scope.
    for (const Scope* r = this; r != s; r = r->outer_) r->reads_outer_ = true;
    return std::move(*key);
  }
  return err("column " + single_quoted(name) + " not found");
}

std::vector<const ScopeSource*> Scope::wildcard_sources(
    const std::optional<std::string>& table) const {
  std::vector<const ScopeSource*> out;
  for (const ScopeSource& s : sources_)
    if (!table || s.answers_to(*table)) out.push_back(&s);
  return out;
}

bool is_aggregate_name(std::string_view name) {
  // Uses a Unicode upper-case, so sum, Sum and SUM all count as aggregates.
  std::string u = catalog::unicode_upper(name);
  return u == "SUM" || u == "AVG" || u == "MIN" || u == "MAX" || u == "COUNT" || u == "COUNT_BIG" ||
         u == "STRING_AGG";
}

namespace {

// Calls `visit` on every node of `e` outside subqueries; a visit that returns
// true stops the walk below that node. Returns whether any visit did.
template <class Visit>
bool any_node(const Expr& e, Visit&& visit, int depth = 0) {
  // Past the depth limit the subtree is not visited and counts as not matching.
  if (depth > kMaxBindDepth) return false;
  if (visit(e)) return true;
  auto sub = [&](const Expr& x) { return any_node(x, visit, depth + 1); };
  return std::visit(
      [&](const auto& n) -> bool {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Expr::Binary>) {
          // Down a chain with a loop, visiting in the order recursion would.
          std::vector<const Expr::Binary*> spine{&n};
          while (const auto* next = spine.back()->left->get_if<Expr::Binary>()) {
            if (visit(*spine.back()->left)) return true;
            spine.push_back(next);
          }
          // Visits the leftmost leaf first, then each right operand from the innermost node
          // outward, so ((a+b)+c)+d is visited a, b, c, d.
          if (sub(*spine.back()->left)) return true;
          for (auto it = spine.rbegin(); it != spine.rend(); ++it)
            if (sub(*(*it)->right)) return true;
          return false;
        } else if constexpr (std::is_same_v<N, Expr::Unary> || std::is_same_v<N, Expr::IsNull> ||
                             std::is_same_v<N, Expr::Cast>) {
          return sub(*n.expr);
        } else if constexpr (std::is_same_v<N, Expr::InList>) {
          if (sub(*n.expr)) return true;
          for (const Expr& x : n.list)
            if (sub(x)) return true;
          return false;
        } else if constexpr (std::is_same_v<N, Expr::Like>) {
          return sub(*n.expr) || sub(*n.pattern);
        } else if constexpr (std::is_same_v<N, Expr::Between>) {
          return sub(*n.expr) || sub(*n.low) || sub(*n.high);
        } else if constexpr (std::is_same_v<N, Expr::Function>) {
          for (const Expr& x : n.args)
            if (sub(x)) return true;
          return false;
        } else if constexpr (std::is_same_v<N, Expr::Window>) {
          if (sub(*n.function)) return true;
          for (const Expr& x : n.partition_by)
            if (sub(x)) return true;
          for (const auto& o : n.order_by)
            if (sub(o.expr)) return true;
          return false;
        } else if constexpr (std::is_same_v<N, Expr::Case>) {
          if (n.operand && sub(**n.operand)) return true;
          for (const auto& w : n.when_clauses)
            if (sub(*w.when) || sub(*w.then)) return true;
          return n.else_result && sub(**n.else_result);
        } else {
          return false;  // leaves and subqueries
        }
      },
      e.node);
}

}  // namespace

bool contains_aggregate(const Expr& e) {
  bool found = false;
  any_node(e, [&](const Expr& x) {
    if (x.is<Expr::Window>()) return true;  // not entered, not an aggregate
    if (const auto* f = x.get_if<Expr::Function>(); f && is_aggregate_name(f->name)) {
      found = true;
      return true;
    }
    return false;
  });
  return found;
}

bool contains_window(const Expr& e) {
  return any_node(e, [](const Expr& x) { return x.is<Expr::Window>(); });
}

bool is_grouped(const sql::SelectStmt& s) {
  // HAVING on its own makes a block grouped. Aggregates are looked for only in the select list,
  // not in ORDER BY.
  if (!s.group_by.empty() || s.having) return true;
  for (const sql::SelectItem& item : s.items) {
    const auto* e = std::get_if<sql::SelectItem::Expr>(&item.node);
    if (e && contains_aggregate(e->expr)) return true;
  }
  return false;
}

Result<Expr> Binder::bind(const Expr& e) const {
  // The caller's tree is never modified. On failure the partly bound copy is simply dropped.
  Expr copy = e;
  MARLIX_TRY(bind_in_place(copy, 0));
  return copy;
}

Status Binder::bind_column(Expr& e) const {
  auto& c = e.as<Expr::Column>();
  // The scope is not consulted here, so t does not have to name a source for this rewrite.
  if (c.table && c.name == "*") {  // t.* inside an expression reads as *
    e = Expr(Expr::Star{});
    return {};
  }
  // Only unqualified names can match an output name. The first output whose name matches takes
  // precedence over any input column of that name.
  if (!c.table && outputs_) {
    for (const OutputName& o : *outputs_) {
      if (ascii_iequals(o.name, c.name)) {
        e = Expr::column(o.key);
        return {};
      }
    }
  }
  MARLIX_ASSIGN_OR_RETURN(key, scope_.resolve(c.table, c.name));
  e = Expr::column(std::move(key));
  return {};
}

Status Binder::bind_function(Expr& e, int depth) const {
  auto& f = e.as<Expr::Function>();
  // Only a binder given an aggregate list collects aggregates. Without one, SUM and the others
  // fall through to builtin_kind like any other function.
  if (aggregates_ && is_aggregate_name(f.name)) {
    // The arguments range over the input rows: no output names, and an
    // aggregate inside an aggregate is the scalar function.
    Binder inner(scope_);
    inner.window_error(window_error_);
    Expr call = e;
    for (Expr& a : call.as<Expr::Function>().args) MARLIX_TRY(inner.bind_in_place(a, depth + 1));
    // The size is read before the push, so slots are numbered from 0. Example: the second
    // aggregate at depth 0 gets slot_key(0, 'a', 1).
    std::string key = slot_key(scope_.depth(), 'a', aggregates_->size());
    aggregates_->push_back(ExprSlot{std::move(call), key});
    e = Expr::column(std::move(key));
    return {};
  }
  switch (builtin_kind(catalog::unicode_upper(f.name))) {
    case BuiltinKind::Unknown:  // fails by its name whatever its arguments hold
    case BuiltinKind::Fixed:    // never looks at its arguments
      return {};
    case BuiltinKind::DateDiff: {
      for (std::size_t i = 0; i < f.args.size(); ++i) {
        // Only a bare column in the first position is left unbound. Any other expression in that
        // position is bound like the remaining arguments.
        if (i == 0 && f.args[i].is<Expr::Column>()) continue;  // the unit, read as a word
        MARLIX_TRY(bind_in_place(f.args[i], depth + 1));
      }
      return {};
    }
    case BuiltinKind::Iif:
    case BuiltinKind::Plain:
      break;
  }
  for (Expr& a : f.args) MARLIX_TRY(bind_in_place(a, depth + 1));
  return {};
}

Status Binder::bind_window(Expr& e, int depth) const {
  // A binder with no window list rejects the window function with whatever message window_error
  // set.
  if (!windows_) return err(window_error_);
  Binder inner(scope_);  // window keys and arguments range over the input rows
  inner.window_error("window functions cannot be nested");
  Expr w = e;
  auto& win = w.as<Expr::Window>();
  // For a function call, only its arguments are bound. This keeps SUM(x) OVER (...) from being
  // collected as an aggregate even by a binder that has an aggregate list.
  if (auto* f = win.function->get_if<Expr::Function>()) {
    for (Expr& a : f->args) MARLIX_TRY(inner.bind_in_place(a, depth + 1));
  } else {
    MARLIX_TRY(inner.bind_in_place(*win.function, depth + 1));
  }
  for (Expr& p : win.partition_by) MARLIX_TRY(inner.bind_in_place(p, depth + 1));
  for (auto& o : win.order_by) MARLIX_TRY(inner.bind_in_place(o.expr, depth + 1));
  // Window slots are numbered in the order the functions are met, in the same way as aggregate
  // slots.
  std::string key = slot_key(scope_.depth(), 'w', windows_->size());
  windows_->push_back(ExprSlot{std::move(w), key});
  e = Expr::column(std::move(key));
  return {};
}

Status Binder::bind_in_place(Expr& e, int depth) const {
  if (depth > kMaxBindDepth) return err("expression nested too deeply");
  auto sub = [&](Expr& x) { return bind_in_place(x, depth + 1); };
  // These three kinds can replace e itself, so they are handled before the visit, which only binds
  // children in place.
  if (e.is<Expr::Column>()) return bind_column(e);
  if (e.is<Expr::Function>()) return bind_function(e, depth);
  if (e.is<Expr::Window>()) return bind_window(e, depth);
  return std::visit(
      [&](auto& n) -> Status {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Expr::Binary>) {
          // A chain is bound with a loop, its operands in evaluation order.
          std::vector<Expr::Binary*> spine = sql::left_spine(n);
          // Each right operand is bound at depth + 1 from this node. A long chain therefore does
          // not add to the depth the way nested recursion would.
          MARLIX_TRY(sub(*spine.back()->left));
          for (auto it = spine.rbegin(); it != spine.rend(); ++it) MARLIX_TRY(sub(*(*it)->right));
          return {};
        } else if constexpr (std::is_same_v<N, Expr::Unary> || std::is_same_v<N, Expr::IsNull> ||
                             std::is_same_v<N, Expr::Cast>) {
          return sub(*n.expr);
        } else if constexpr (std::is_same_v<N, Expr::InList>) {
          MARLIX_TRY(sub(*n.expr));
          for (Expr& x : n.list) MARLIX_TRY(sub(x));
          return {};
        } else if constexpr (std::is_same_v<N, Expr::Like>) {
          MARLIX_TRY(sub(*n.expr));
          return sub(*n.pattern);
        } else if constexpr (std::is_same_v<N, Expr::Between>) {
          MARLIX_TRY(sub(*n.expr));
          MARLIX_TRY(sub(*n.low));
          return sub(*n.high);
        } else if constexpr (std::is_same_v<N, Expr::Case>) {
          if (n.operand) MARLIX_TRY(sub(**n.operand));
          for (auto& w : n.when_clauses) {
            MARLIX_TRY(sub(*w.when));
            MARLIX_TRY(sub(*w.then));
          }
          if (n.else_result) MARLIX_TRY(sub(**n.else_result));
          return {};
        } else {
          return {};  // literals, variables, *, subqueries
        }
      },
      e.node);
}

}  // namespace marlix::executor
