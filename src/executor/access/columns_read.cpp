/*
 * Answers whether a SELECT may read the columns of one of its sources by walking the statement
 * tree with a Walker bound to that source. The walk visits every clause of a block and follows
 * common table expressions, subqueries and set-operation blocks, returning true as soon as
 * anything might read the source. Nesting past a depth cap also counts as a read. One mode may
 * exempt one column and stops at the first read. The other marks each matching column in the
 * caller's vector and stops only at a wildcard that may cover the source. Both public functions
 * give the cautious answer for a source number out of range.
 */
#include "executor/access/columns_read.h"

#include <string>
#include <type_traits>
#include <variant>

#include "catalog/names.h"

namespace marlix::executor {

using sql::Expr;
using sql::SelectStmt;

namespace {

// Deeper statements are taken as reading everything.
constexpr int kMaxDepth = 64;

// Holds references to the scope and its chosen source, so both must outlive the walk. Each
// constructor sets at most one of allowed_ and read_, and which one is set picks the mode.
class Walker {
 public:
  Walker(const Scope& scope, std::size_t source, std::optional<std::size_t> allowed)
      : scope_(scope), source_(scope.sources()[source]) {
    // An allowed position past the source's columns is ignored, so every column then counts as
    // read.
    if (allowed && *allowed < source_.columns.size()) allowed_ = &source_.columns[*allowed];
  }
  // Marks in `read` each column read instead of stopping at the first: the
  // walk then gives true only for a wildcard that may cover the source.
  Walker(const Scope& scope, std::size_t source, std::vector<bool>& read)
      : scope_(scope), source_(scope.sources()[source]), read_(&read) {
    // The vector is sized to the source's columns and cleared, so a reused vector keeps no old
    // marks.
    read.assign(source_.columns.size(), false);
  }

  // Whether the block reads a column of the source; `top` for the block
  // whose sources the scope lists.
  bool block(const SelectStmt& s, bool top, int depth) {
    // Too deep a tree is not walked further and counts as a read, the cautious answer.
    if (depth > kMaxDepth) return true;
    for (const sql::Cte& c : s.ctes)
      if (block(*c.query, false, depth + 1)) return true;
    for (const sql::SelectItem& item : s.items) {
      if (std::holds_alternative<sql::SelectItem::Wildcard>(item.node)) return true;
      if (const auto* q = std::get_if<sql::SelectItem::QualifiedWildcard>(&item.node)) {
        // At the top block a qualified wildcard counts unless its qualifier names only another
        // source. In nested blocks every qualified wildcard counts.
        if (!top || maybe_ours(q->table)) return true;
      } else if (expr(std::get<sql::SelectItem::Expr>(item.node).expr, depth + 1)) {
        return true;
      }
    }
    for (const sql::Join& j : s.joins)
      if (j.on && expr(*j.on, depth + 1)) return true;
    if (s.where_clause && expr(*s.where_clause, depth + 1)) return true;
    for (const Expr& g : s.group_by)
      if (expr(g, depth + 1)) return true;
    if (s.having && expr(*s.having, depth + 1)) return true;
    for (const sql::OrderByItem& o : s.order_by)
      if (expr(o.expr, depth + 1)) return true;
    // Set-operation blocks, like subqueries and common table expressions, are walked with top
    // false, so their wildcards always count.
    for (const sql::SetOp& op : s.set_ops)
      if (block(*op.query, false, depth + 1)) return true;
    return false;
  }

  bool expr(const Expr& e, int depth) {
    if (depth > kMaxDepth) return true;
    return std::visit(
        [&](const auto& n) -> bool {
          using N = std::decay_t<decltype(n)>;
          auto sub = [&](const Expr& x) { return expr(x, depth + 1); };
          if constexpr (std::is_same_v<N, Expr::Column>) {
            return column(n);
          } else if constexpr (std::is_same_v<N, Expr::Binary>) {
            // Down the left spine in place: a long chain costs no stack.
            for (const Expr::Binary* b = &n;;) {
              // Every binary operator is walked the same way, whatever its kind. For ((a + b) + c)
              // the walk checks c, then b, then a, with no recursion down the left.
              if (sub(*b->right)) return true;
              // The template keyword is needed because the node's type depends on the lambda's
              // parameter.
              const auto* next = b->left->template get_if<Expr::Binary>();
              if (next == nullptr) return sub(*b->left);
              b = next;
            }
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
            for (const sql::OrderByItem& o : n.order_by)
              if (sub(o.expr)) return true;
            return false;
          } else if constexpr (std::is_same_v<N, Expr::Case>) {
            if (n.operand && sub(**n.operand)) return true;
            for (const Expr::WhenClause& w : n.when_clauses)
              if (sub(*w.when) || sub(*w.then)) return true;
            return n.else_result && sub(**n.else_result);
          } else if constexpr (std::is_same_v<N, Expr::Subquery>) {
            return block(*n.query, false, depth + 1);
          } else {
            // Literals, variables and the * of COUNT(*) name no column.
            return false;
          }
        },
        e.node);
  }

 private:
  // Whether a qualifier may name the source: it does, or no other source of
  // the block answers to it (a subquery's or an enclosing query's may).
  bool maybe_ours(const std::string& table) const {
    // With sources t and u, qualifier u is not ours, while a qualifier that neither t nor u
    // answers to counts as ours.
    if (source_.answers_to(table)) return true;
    for (const ScopeSource& s : scope_.sources())
      if (&s != &source_ && s.answers_to(table)) return false;
    return true;
  }

  bool column(const Expr::Column& c) const {
    if (c.table && !maybe_ours(*c.table)) return false;
    if (c.name == "*") return true;
    // The exempt column is matched by name, ignoring ASCII case, so a read of it never counts.
    if (allowed_ != nullptr && catalog::ascii_iequals(*allowed_, c.name)) return false;
    // In marking mode every column with a matching name is marked and the walk goes on. In the
    // other mode the first match ends the walk with true.
    for (std::size_t i = 0; i < source_.columns.size(); ++i) {
      if (!catalog::ascii_iequals(source_.columns[i], c.name)) continue;
      if (read_ == nullptr) return true;
      (*read_)[i] = true;
    }
    // A name the source lacks cannot read it.
    return false;
  }

  const Scope& scope_;
  const ScopeSource& source_;
  // Null when no column is exempt.
  const std::string* allowed_ = nullptr;
  // Null outside marking mode.
  std::vector<bool>* read_ = nullptr;
};

}  // namespace

bool reads_source_columns(const SelectStmt& stmt, const Scope& scope, std::size_t source,
                          std::optional<std::size_t> allowed) {
  if (source >= scope.sources().size()) return true;
  return Walker(scope, source, allowed).block(stmt, true, 0);
}

std::optional<std::vector<bool>> source_columns_read(const SelectStmt& stmt, const Scope& scope,
                                                     std::size_t source) {
  if (source >= scope.sources().size()) return std::nullopt;
  std::vector<bool> read;
  // True means a wildcard may cover the source, so every column may be read and no mask is given.
  if (Walker(scope, source, read).block(stmt, true, 0)) return std::nullopt;
  return read;
}

}  // namespace marlix::executor
