/*
 * Turns parsed expressions, SELECT queries and statements into one line of canonical text, so
 * tests can compare trees by string instead of node by node. Each tree_text overload tries the
 * alternatives of its node in turn and recurses through the helpers here, which all build their
 * lists with join. Every operator, predicate and subquery is wrapped in parentheses, so the shape
 * of the tree shows in the text, and columns are printed in brackets. Statements with no form
 * here, such as control flow, fall back to their kind number.
 */
#include "tree_text.h"

#include <charconv>
#include <cstdio>

namespace marlix::sql::testing {
namespace {

// Renders each item with the given callable and puts sep between items; an empty vector gives an
// empty string.
template <class T, class F>
std::string join(const std::vector<T>& items, F&& render, const char* sep = ", ") {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += render(items[i]);
  }
  return out;
}

std::string names(const std::vector<std::string>& v) {
  return join(v, [](const std::string& s) { return s; });
}

// std::to_chars writes the shortest text that reads back as d, which drops the point for whole
// numbers. .0 is then appended so a double never looks like an integer: 2.0 gives 2 and then 2.0,
// while 1e+20, inf and nan are left as they are.
std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
  return s;
}

// Ascending is the default and adds nothing, so only descending items are marked.
std::string order_text(const OrderByItem& o) {
  return tree_text(o.expr) + (o.ascending ? "" : " DESC");
}

std::string fk_action_text(FkAction a) {
  switch (a) {
    case FkAction::Cascade:
      return "CASCADE";
    case FkAction::SetNull:
      return "SET NULL";
    case FkAction::SetDefault:
      return "SET DEFAULT";
    case FkAction::Restrict:
      return "RESTRICT";
    case FkAction::NoAction:
      return "NO ACTION";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

std::string assignment_text(const Assignment& a) { return a.column + " = " + tree_text(a.value); }

std::string table_ref_text(const TableRef& t) {
  std::string s = t.name;
  if (t.alias) s += " AS " + *t.alias;
  if (!t.hints.empty()) s += " WITH (" + names(t.hints) + ")";
  return s;
}

std::string join_text(const Join& j) {
  // The name is picked by the kind's integer value, so this array must stay in the order of the
  // join kind's enumerators.
  static const char* kinds[] = {"INNER JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN", "CROSS JOIN"};
  std::string s = std::string(kinds[static_cast<int>(j.kind)]) + " " + table_ref_text(j.table);
  if (j.on) s += " ON " + tree_text(*j.on);
  return s;
}

std::string item_text(const SelectItem& item) {
  if (std::holds_alternative<SelectItem::Wildcard>(item.node)) return "*";
  if (auto* q = std::get_if<SelectItem::QualifiedWildcard>(&item.node)) return q->table + ".*";
  // The last alternative is read with std::get, which throws if the node holds an alternative not
  // checked above.
  const auto& e = std::get<SelectItem::Expr>(item.node);
  return tree_text(e.expr) + (e.alias ? " AS " + *e.alias : "");
}

std::string column_def_text(const ColumnDef& c) {
  std::string s = c.name + " " + c.data_type.to_string();
  if (!c.nullable) s += " NOT NULL";
  if (c.primary_key) s += " PRIMARY KEY";
  if (c.unique) s += " UNIQUE";
  // The identity pair is printed as its first and second values in parentheses.
  if (c.identity)
    s += " IDENTITY(" + std::to_string(c.identity->first) + ", " +
         std::to_string(c.identity->second) + ")";
  if (c.default_expr) s += " DEFAULT " + tree_text(*c.default_expr);
  if (c.check_expr) s += " CHECK " + tree_text(*c.check_expr);
  return s;
}

std::string constraint_text(const TableConstraint& c) {
  if (auto* p = std::get_if<TableConstraint::PrimaryKey>(&c.node))
    return "PRIMARY KEY (" + names(p->columns) + ")";
  if (auto* u = std::get_if<TableConstraint::Unique>(&c.node))
    return "UNIQUE (" + names(u->columns) + ")";
  if (auto* f = std::get_if<TableConstraint::ForeignKey>(&c.node)) {
    // The optional constraint name comes first, then only the clauses that are set.
    std::string s = f->name ? "CONSTRAINT " + *f->name + " " : "";
    s += "FOREIGN KEY (" + names(f->columns) + ") REFERENCES " + f->ref_table;
    if (!f->ref_columns.empty()) s += " (" + names(f->ref_columns) + ")";
    if (f->on_delete) s += " ON DELETE " + fk_action_text(*f->on_delete);
    if (f->on_update) s += " ON UPDATE " + fk_action_text(*f->on_update);
    return s;
  }
  // Any node that is not a primary key, unique or foreign key is read as a check.
  const auto& k = std::get<TableConstraint::Check>(c.node);
  return (k.name ? "CONSTRAINT " + *k.name + " " : "") + "CHECK " + tree_text(k.expr);
}

// A variable takes precedence over the number. The callers in this file call it only when one of
// the two is set.
std::string count_text(const std::optional<uint64_t>& n, const std::optional<std::string>& var) {
  if (var) return "@" + *var;
  return std::to_string(*n);
}

std::string merge_clause_text(const MergeClause& c) {
  // The three clause forms differ only in their keywords, and each adds its AND condition only
  // when one is present.
  if (auto* u = std::get_if<MergeClause::MatchedUpdate>(&c.node))
    return "WHEN MATCHED" + (u->condition ? " AND " + tree_text(*u->condition) : "") +
           " THEN UPDATE SET " + join(u->assignments, assignment_text);
  if (auto* d = std::get_if<MergeClause::MatchedDelete>(&c.node))
    return "WHEN MATCHED" + (d->condition ? " AND " + tree_text(*d->condition) : "") +
           " THEN DELETE";
  const auto& i = std::get<MergeClause::NotMatchedInsert>(c.node);
  std::string s =
      "WHEN NOT MATCHED" + (i.condition ? " AND " + tree_text(*i.condition) : "") + " THEN INSERT";
  if (!i.columns.empty()) s += " (" + names(i.columns) + ")";
  // The values list is always printed, even when the column list is left out.
  return s + " VALUES (" + join(i.values, [](const Expr& e) { return tree_text(e); }) + ")";
}

std::string expr_list(const std::vector<Expr>& v) {
  return join(v, [](const Expr& e) { return tree_text(e); });
}

}  // namespace

// Literals print in SQL form, with text between single quotes and booleans as TRUE or FALSE. For
// example, t.a IS NULL renders as ([t].[a] IS NULL).
std::string tree_text(const Expr& e) {
  using E = Expr;
  if (auto* l = e.get_if<E::Literal>()) {
    const auto& v = l->value;
    if (std::holds_alternative<E::Null>(v)) return "NULL";
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return float_text(*d);
    if (auto* t = std::get_if<LiteralText>(&v)) return "'" + t->str() + "'";
    // Bool is the alternative left once null, integer, double and text are ruled out.
    return std::get<bool>(v) ? "TRUE" : "FALSE";
  }
  if (auto* c = e.get_if<E::Column>())
    return (c->table ? "[" + *c->table + "]." : "") + "[" + c->name + "]";
  if (auto* v = e.get_if<E::Variable>()) return "@" + v->name;
  if (auto* b = e.get_if<E::Binary>())
    return "(" + tree_text(*b->left) + " " + binary_op_text(b->op) + " " + tree_text(*b->right) +
           ")";
  if (auto* u = e.get_if<E::Unary>()) {
    // Any unary operator other than negation and NOT is printed as ~.
    const char* op = u->op == UnaryOp::Neg ? "-" : u->op == UnaryOp::Not ? "NOT " : "~";
    return "(" + std::string(op) + tree_text(*u->expr) + ")";
  }
  if (auto* n = e.get_if<E::IsNull>())
    return "(" + tree_text(*n->expr) + (n->negated ? " IS NOT NULL)" : " IS NULL)");
  if (auto* in = e.get_if<E::InList>())
    return "(" + tree_text(*in->expr) + (in->negated ? " NOT IN (" : " IN (") +
           expr_list(in->list) + "))";
  if (auto* lk = e.get_if<E::Like>())
    return "(" + tree_text(*lk->expr) + (lk->negated ? " NOT LIKE " : " LIKE ") +
           tree_text(*lk->pattern) + ")";
  if (auto* bt = e.get_if<E::Between>())
    return "(" + tree_text(*bt->expr) + (bt->negated ? " NOT BETWEEN " : " BETWEEN ") +
           tree_text(*bt->low) + " AND " + tree_text(*bt->high) + ")";
  if (auto* f = e.get_if<E::Function>())
    return f->name + "(" + (f->distinct ? "DISTINCT " : "") + expr_list(f->args) + ")";
  if (auto* w = e.get_if<E::Window>()) {
    std::string s = tree_text(*w->function) + " OVER (";
    if (!w->partition_by.empty()) s += "PARTITION BY " + expr_list(w->partition_by);
    // A space separates ORDER BY from PARTITION BY only when both are present.
    if (!w->order_by.empty())
      s += std::string(w->partition_by.empty() ? "" : " ") + "ORDER BY " +
           join(w->order_by, order_text);
    return s + ")";
  }
  if (e.is<E::Star>()) return "*";
  if (auto* c = e.get_if<E::Cast>())
    return "CAST(" + tree_text(*c->expr) + " AS " + c->data_type.to_string() + ")";
  if (auto* k = e.get_if<E::Case>()) {
    std::string s = "CASE";
    if (k->operand) s += " " + tree_text(**k->operand);
    for (const auto& w : k->when_clauses)
      s += " WHEN " + tree_text(*w.when) + " THEN " + tree_text(*w.then);
    if (k->else_result) s += " ELSE " + tree_text(**k->else_result);
    return s + " END";
  }
  // Any expression not matched above is read as a subquery and printed in parentheses.
  return "(" + tree_text(*e.as<E::Subquery>().query) + ")";
}

// Clauses are emitted in a fixed order: CTEs, SELECT, FROM, joins, WHERE, GROUP BY, HAVING, set
// operations, ORDER BY, LIMIT, OFFSET.
std::string tree_text(const SelectStmt& s) {
  std::string out;
  if (!s.ctes.empty())
    out += "WITH " +
           join(s.ctes,
                [](const Cte& c) {
                  return c.name + (c.columns.empty() ? "" : " (" + names(c.columns) + ")") +
                         " AS (" + tree_text(*c.query) + ")";
                }) +
           " ";
  out += "SELECT";
  if (s.distinct) out += " DISTINCT";
  // TOP is printed when either a count or a variable is set, and LIMIT and OFFSET follow the same
  // rule below.
  if (s.top || s.top_variable) out += " TOP " + count_text(s.top, s.top_variable);
  out += " " + join(s.items, item_text);
  if (s.from) out += " FROM " + table_ref_text(*s.from);
  for (const auto& j : s.joins) out += " " + join_text(j);
  if (s.where_clause) out += " WHERE " + tree_text(*s.where_clause);
  if (!s.group_by.empty()) out += " GROUP BY " + expr_list(s.group_by);
  if (s.having) out += " HAVING " + tree_text(*s.having);
  // Each set operation's query is wrapped in angle brackets so its own clauses cannot be mistaken
  // for the outer query's. The array is indexed by the kind's value and must follow its enumerator
  // order.
  static const char* ops[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
  for (const auto& op : s.set_ops)
    out += std::string(" ") + ops[static_cast<int>(op.kind)] + " <" + tree_text(*op.query) + ">";
  if (!s.order_by.empty()) out += " ORDER BY " + join(s.order_by, order_text);
  if (s.limit || s.limit_variable) out += " LIMIT " + count_text(s.limit, s.limit_variable);
  if (s.offset || s.offset_variable) out += " OFFSET " + count_text(s.offset, s.offset_variable);
  return out;
}

std::string tree_text(const Statement& st) {
  using S = Statement;
  if (auto* s = st.get_if<S::Select>()) return tree_text(*s);
  if (auto* s = st.get_if<S::Insert>()) {
    std::string out = "INSERT INTO " + s->table;
    if (!s->columns.empty()) out += " (" + names(s->columns) + ")";
    // An INSERT fed by a query prints the query in place of VALUES rows, and each VALUES row is
    // parenthesized.
    if (s->select) return out + " " + tree_text(**s->select);
    return out + " VALUES " +
           join(s->values, [](const std::vector<Expr>& row) { return "(" + expr_list(row) + ")"; });
  }
  if (auto* s = st.get_if<S::Update>())
    return "UPDATE " + s->table + " SET " + join(s->assignments, assignment_text) +
           (s->where_clause ? " WHERE " + tree_text(*s->where_clause) : "");
  if (auto* s = st.get_if<S::Delete>())
    return "DELETE FROM " + s->table +
           (s->where_clause ? " WHERE " + tree_text(*s->where_clause) : "");
  if (auto* s = st.get_if<S::Merge>())
    return "MERGE " + s->target + (s->alias ? " AS " + *s->alias : "") + " USING " +
           table_ref_text(s->source) + " ON " + tree_text(s->on) + " " +
           join(s->clauses, merge_clause_text, " ");
  if (auto* s = st.get_if<S::CreateDatabase>())
    return std::string("CREATE DATABASE ") + (s->if_not_exists ? "IF NOT EXISTS " : "") + s->name;
  if (auto* s = st.get_if<S::DropDatabase>())
    return std::string("DROP DATABASE ") + (s->if_exists ? "IF EXISTS " : "") + s->name;
  if (auto* s = st.get_if<S::CreateLogin>())
    return std::string("CREATE LOGIN ") + (s->if_not_exists ? "IF NOT EXISTS " : "") + s->name +
           " PASSWORD '" + s->password + "'";
  if (auto* s = st.get_if<S::CreateTable>()) {
    std::string out = std::string("CREATE TABLE ") + (s->if_not_exists ? "IF NOT EXISTS " : "") +
                      s->name + " (" + join(s->columns, column_def_text);
    // Table constraints are set apart from the column list by a vertical bar.
    if (!s->constraints.empty()) out += " | " + join(s->constraints, constraint_text);
    return out + ")";
  }
  if (auto* s = st.get_if<S::DropLogin>())
    return std::string("DROP LOGIN ") + (s->if_exists ? "IF EXISTS " : "") + s->name;
  if (auto* s = st.get_if<S::DropTable>())
    return std::string("DROP TABLE ") + (s->if_exists ? "IF EXISTS " : "") + s->name;
  if (auto* s = st.get_if<S::AlterLogin>()) {
    std::string out = "ALTER LOGIN " + s->name + " ";
    const auto& a = s->action.node;
    if (auto* p = std::get_if<AlterLoginAction::Password>(&a))
      return out + "PASSWORD '" + p->password + "'";
    if (auto* r = std::get_if<AlterLoginAction::Role>(&a)) return out + "ROLE " + r->role;
    if (std::holds_alternative<AlterLoginAction::Enable>(a)) return out + "ENABLE";
    if (std::holds_alternative<AlterLoginAction::Disable>(a)) return out + "DISABLE";
    // UNLOCK is the action left after password, role, enable and disable.
    return out + "UNLOCK";
  }
  if (auto* s = st.get_if<S::CreateIndex>())
    return std::string("CREATE ") + (s->unique ? "UNIQUE " : "") + "INDEX " +
           (s->if_not_exists ? "IF NOT EXISTS " : "") + s->index_name + " ON " + s->table + " (" +
           s->column + ")";
  if (auto* s = st.get_if<S::DropIndex>())
    return std::string("DROP INDEX ") + (s->if_exists ? "IF EXISTS " : "") + s->index_name +
           " ON " + s->table;
  if (auto* s = st.get_if<S::AlterTable>()) {
    std::string out = "ALTER TABLE " + s->table + " ";
    const auto& a = s->action.node;
    if (auto* x = std::get_if<AlterTableAction::AddColumn>(&a))
      return out + "ADD COLUMN " + column_def_text(x->column);
    if (auto* x = std::get_if<AlterTableAction::DropColumn>(&a))
      return out + "DROP COLUMN " + x->column;
    if (auto* x = std::get_if<AlterTableAction::AlterColumn>(&a))
      return out + "ALTER COLUMN " + column_def_text(x->column);
    if (auto* x = std::get_if<AlterTableAction::AddConstraint>(&a))
      return out + "ADD " + (x->name ? "CONSTRAINT " + *x->name + " " : "") +
             constraint_text(x->constraint);
    // Any other alter action is read as dropping a constraint.
    return out + "DROP CONSTRAINT " + std::get<AlterTableAction::DropConstraint>(a).name;
  }
  if (auto* s = st.get_if<S::Truncate>()) return "TRUNCATE " + s->table;
  if (auto* s = st.get_if<S::Use>()) return "USE " + s->database;
  // The procedure name is followed by a space even when there are no arguments.
  if (auto* s = st.get_if<S::Execute>()) return "EXEC " + s->procedure + " " + expr_list(s->args);
  if (auto* s = st.get_if<S::Declare>())
    return "DECLARE @" + s->name + " " + s->data_type.to_string() +
           (s->value ? " = " + tree_text(*s->value) : "");
  if (auto* s = st.get_if<S::SetVar>()) return "SET @" + s->name + " = " + tree_text(s->value);
  if (auto* s = st.get_if<S::Print>()) return "PRINT " + tree_text(s->expr);
  // Transaction statements print one fixed form, so keyword variants such as WORK and TRANSACTION
  // are not distinguished.
  if (st.is<S::BeginTransaction>()) return "BEGIN TRANSACTION";
  if (st.is<S::Commit>()) return "COMMIT";
  if (st.is<S::Rollback>()) return "ROLLBACK";
  if (auto* s = st.get_if<S::Savepoint>()) return "SAVE " + s->name;
  // Control flow belongs to the parser core and has its own tests.
  return "kind " + std::to_string(st.kind());
}

}  // namespace marlix::sql::testing
