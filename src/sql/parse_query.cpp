// Parsers of the statements that read and change rows: SELECT with its
// clauses and set operations, WITH, INSERT, UPDATE, DELETE, MERGE, TRUNCATE.
//
// Guarantees beyond the bare grammar:
// - A chain of set operations is held flat by its first block and applies
//   left to right; ORDER BY, LIMIT, OFFSET and FETCH may only follow the last
//   block and then apply to the whole result.
// - A row count written as a variable is kept by name, never turned into a
//   number the parser cannot know.
// - Common table expressions written before INSERT ... SELECT become the
//   source query's own; before any other data change they are refused rather
//   than dropped, so a CTE name can never silently mean a real table.
#include <memory>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/quoted.h"
#include "sql/parser.h"

namespace marlix::sql {
namespace {

using K = TokenKind;

// Whether two names are the same under the full Unicode lower-casing that
// common table expression names are looked up with.
bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](std::string_view s) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
  };
  return lower(a) == lower(b);
}

// An INSERT whose target names one of its source's common table expressions
// would write the real table of that name; refuse it.
ParseStatus check_target_not_cte(const InsertStmt& ins, ParseError at_insert) {
  if (!ins.select) return {};
  for (const Cte& c : (*ins.select)->ctes) {
    if (same_name(c.name, ins.table)) {
      at_insert.message = "cannot insert into common table expression " + single_quoted(c.name);
      return Err<ParseError>{std::move(at_insert)};
    }
  }
  return {};
}

bool at_set_op(const Parser& p) { return p.at(K::Union) || p.at(K::Intersect) || p.at(K::Except); }

// Subqueries recurse through SELECT (EXISTS, common table expressions), so
// the functions on that path read each clause in a small out-of-line helper
// and write straight into the tree: the frames repeated per nesting level
// stay small.

// Moves a parsed value into `dst`, or passes the error on.
template <class T, class D>
ParseStatus take(ParseResult<T>&& r, D& dst) {
  if (!r.ok()) return Err<ParseError>{std::move(r).error()};
  dst = std::move(r).value();
  return {};
}

// An optional alias: AS name, or a plain identifier alone (only a plain
// identifier is an alias without AS).
[[gnu::noinline]] ParseStatus read_alias(Parser& p, std::optional<std::string>& alias) {
  if (p.skip(K::As)) return take(p.expect_ident(), alias);
  if (p.at(K::Ident)) alias = p.advance().text;
  return {};
}

[[gnu::noinline]] ParseStatus read_expr(Parser& p, std::optional<Expr>& dst) {
  return take(p.parse_expr(0), dst);
}

[[gnu::noinline]] ParseStatus read_expr_list(Parser& p, std::vector<Expr>& dst) {
  return take(p.parse_expr_list(), dst);
}

[[gnu::noinline]] ParseStatus read_count(Parser& p, std::optional<uint64_t>& count,
                                         std::optional<std::string>& variable) {
  auto r = p.parse_row_count();
  if (!r.ok()) return Err<ParseError>{std::move(r).error()};
  if (r.value().variable) {
    count.reset();
    variable = std::move(r.value().variable);
  } else {
    count = r.value().count;
    variable.reset();
  }
  return {};
}

bool has_tail(const SelectStmt& s) {
  return !s.order_by.empty() || s.limit || s.limit_variable || s.offset || s.offset_variable;
}

// The clauses that end a query: ORDER BY, LIMIT, OFFSET and FETCH.
[[gnu::noinline]] ParseStatus read_query_tail(Parser& p, SelectStmt& s) {
  if (p.at(K::Order) && p.at(K::By, 1)) {
    p.advance();
    p.advance();
    MARLIX_TRY(take(p.parse_order_by(), s.order_by));
  }
  if (p.skip(K::Limit)) MARLIX_TRY(read_count(p, s.limit, s.limit_variable));
  if (p.skip(K::Offset)) {
    MARLIX_TRY(read_count(p, s.offset, s.offset_variable));
    p.skip(K::Rows);
    p.skip(K::Row);
  }
  if (p.skip(K::Fetch)) {
    p.skip(K::Next);
    p.skip(K::First);
    MARLIX_TRY(read_count(p, s.limit, s.limit_variable));  // FETCH replaces a LIMIT count
    p.skip(K::Rows);
    p.skip(K::Row);
    p.skip(K::Only);
  }
  return {};
}

// The kind of join that starts at the current token (consumed), or nothing.
ParseResult<std::optional<JoinKind>> parse_join_kind(Parser& p) {
  if (p.at(K::Join) || p.at(K::Inner)) {
    p.skip(K::Inner);
    MARLIX_TRY(p.expect(K::Join));
    return std::optional<JoinKind>(JoinKind::Inner);
  }
  if (p.at(K::Left) || p.at(K::Right) || p.at(K::Full)) {
    JoinKind kind = p.at(K::Left)    ? JoinKind::Left
                    : p.at(K::Right) ? JoinKind::Right
                                     : JoinKind::Full;
    p.advance();
    p.skip(K::Outer);
    MARLIX_TRY(p.expect(K::Join));
    return std::optional<JoinKind>(kind);
  }
  if (p.skip(K::Cross)) {
    MARLIX_TRY(p.expect(K::Join));
    return std::optional<JoinKind>(JoinKind::Cross);
  }
  return std::optional<JoinKind>();
}

// FROM and the joins after it.
[[gnu::noinline]] ParseStatus read_sources(Parser& p, SelectStmt& s) {
  if (p.skip(K::From)) MARLIX_TRY(take(p.parse_table_ref(), s.from));
  for (;;) {
    auto kind = parse_join_kind(p);
    if (!kind.ok()) return Err<ParseError>{std::move(kind).error()};
    if (!kind.value()) return {};
    Join& j = s.joins.emplace_back();
    j.kind = *kind.value();
    MARLIX_TRY(take(p.parse_table_ref(), j.table));
    if (p.skip(K::On)) MARLIX_TRY(read_expr(p, j.on));
  }
}

// One query block from SELECT through HAVING.
[[gnu::noinline]] ParseStatus read_select_block(Parser& p, SelectStmt& s) {
  MARLIX_TRY(p.expect(K::Select));
  s.distinct = p.skip(K::Distinct);
  if (p.skip(K::Top)) MARLIX_TRY(read_count(p, s.top, s.top_variable));
  MARLIX_TRY(take(p.parse_select_items(), s.items));
  MARLIX_TRY(read_sources(p, s));
  if (p.skip(K::Where)) MARLIX_TRY(read_expr(p, s.where_clause));
  if (p.at(K::Group) && p.at(K::By, 1)) {
    p.advance();
    p.advance();
    MARLIX_TRY(read_expr_list(p, s.group_by));
  }
  if (p.skip(K::Having)) MARLIX_TRY(read_expr(p, s.having));
  return {};
}

// The alias after a select-list expression, and the item appended.
[[gnu::noinline]] ParseStatus finish_select_item(Parser& p, Expr e,
                                                 std::vector<SelectItem>& items) {
  if (const auto* c = e.get_if<Expr::Column>(); c && c->table && c->name == "*") {
    items.push_back(SelectItem{SelectItem::QualifiedWildcard{*c->table}});
    return {};
  }
  SelectItem::Expr item{std::move(e), std::nullopt};
  MARLIX_TRY(read_alias(p, item.alias));
  items.push_back(SelectItem{std::move(item)});
  return {};
}

// One select-list item, appended to `items`: *, t.* or an expression with
// an optional alias.
[[gnu::noinline]] ParseStatus read_select_item(Parser& p, std::vector<SelectItem>& items) {
  if (p.skip(K::Star)) {
    items.push_back(SelectItem{SelectItem::Wildcard{}});
    return {};
  }
  std::optional<Expr> e;
  MARLIX_TRY(read_expr(p, e));
  return finish_select_item(p, std::move(*e), items);
}

// A query block with its set operations and trailing clauses.
[[gnu::noinline]] ParseStatus read_select(Parser& p, SelectStmt& root) {
  MARLIX_TRY(read_select_block(p, root));
  MARLIX_TRY(read_query_tail(p, root));
  while (at_set_op(p)) {
    if (has_tail(root))
      return p.err(
          "ORDER BY, LIMIT, OFFSET and FETCH must follow the last query of a set operation");
    SetOpKind kind = SetOpKind::Except;
    if (p.skip(K::Union)) {
      kind = p.skip(K::All) ? SetOpKind::UnionAll : SetOpKind::Union;
    } else if (p.skip(K::Intersect)) {
      kind = SetOpKind::Intersect;
    } else {
      p.advance();
    }
    root.set_ops.push_back(SetOp{kind, Box<SelectStmt>()});
    MARLIX_TRY(read_select_block(p, *root.set_ops.back().query));
    MARLIX_TRY(read_query_tail(p, root));
  }
  return {};
}

// The error for a data change after WITH whose tree has no place for the
// common table expressions: refusing beats resolving their names to tables.
ParseError cte_refused(const Parser& p, const char* what) {
  return p.error(std::string("common table expressions cannot be used with ") + what);
}

}  // namespace

ParseResult<SelectStmt> Parser::parse_select() {
  NestingGuard guard(*this);
  MARLIX_TRY(check_nesting());
  // Built on the heap: this frame repeats once per subquery level.
  auto s = std::make_unique<SelectStmt>();
  MARLIX_TRY(read_select(*this, *s));
  return std::move(*s);
}

ParseResult<std::vector<SelectItem>> Parser::parse_select_items() {
  std::vector<SelectItem> items;
  do {
    MARLIX_TRY(read_select_item(*this, items));
  } while (skip(K::Comma));
  return items;
}

ParseResult<TableRef> Parser::parse_table_ref() {
  TableRef t;
  MARLIX_ASSIGN_OR_RETURN(name, expect_qualified_ident());
  t.name = std::move(name);
  MARLIX_TRY(read_alias(*this, t.alias));
  if (skip(K::With)) {
    MARLIX_TRY(expect(K::LParen));
    do {
      MARLIX_ASSIGN_OR_RETURN(hint, expect_ident());
      t.hints.push_back(std::move(hint));
    } while (skip(K::Comma));
    MARLIX_TRY(expect(K::RParen));
  }
  return t;
}

ParseResult<std::vector<OrderByItem>> Parser::parse_order_by() {
  std::vector<OrderByItem> items;
  do {
    OrderByItem& item = items.emplace_back();
    MARLIX_TRY(take(parse_expr(0), item.expr));
    if (skip(K::Desc))
      item.ascending = false;
    else
      skip(K::Asc);
  } while (skip(K::Comma));
  return items;
}

ParseResult<Parser::RowCount> Parser::parse_row_count() {
  if (at(K::IntLit)) return RowCount{static_cast<uint64_t>(advance().int_value), std::nullopt};
  if (at(K::AtIdent)) return RowCount{0, advance().text};
  return err("expected row count, got " + peek().debug());
}

ParseResult<std::vector<std::string>> Parser::parse_ident_list() {
  std::vector<std::string> names;
  do {
    MARLIX_ASSIGN_OR_RETURN(name, expect_ident());
    names.push_back(std::move(name));
  } while (skip(K::Comma));
  return names;
}

ParseResult<std::vector<Cte>> Parser::parse_cte_list() {
  std::vector<Cte> ctes;
  do {
    Cte cte;
    MARLIX_ASSIGN_OR_RETURN(name, expect_ident());
    cte.name = std::move(name);
    // Only "( name ," or "( name )" opens a column list.
    if (at(K::LParen) && at(K::Ident, 1) && (at(K::RParen, 2) || at(K::Comma, 2))) {
      advance();
      MARLIX_ASSIGN_OR_RETURN(columns, parse_ident_list());
      cte.columns = std::move(columns);
      MARLIX_TRY(expect(K::RParen));
    }
    MARLIX_TRY(expect(K::As));
    MARLIX_TRY(expect(K::LParen));
    MARLIX_ASSIGN_OR_RETURN(query, parse_select());
    cte.query = Box<SelectStmt>(std::move(query));
    MARLIX_TRY(expect(K::RParen));
    ctes.push_back(std::move(cte));
  } while (skip(K::Comma));
  return ctes;
}

ParseResult<Statement> Parser::parse_with_cte() {
  MARLIX_TRY(expect(K::With));
  MARLIX_ASSIGN_OR_RETURN(ctes, parse_cte_list());
  if (at(K::Select)) {
    MARLIX_ASSIGN_OR_RETURN(s, parse_select());
    s.ctes = std::move(ctes);
    return Statement(std::move(s));
  }
  if (at(K::Insert)) {
    ParseError values_refused = cte_refused(*this, "INSERT ... VALUES");
    ParseError at_insert = error("");
    MARLIX_ASSIGN_OR_RETURN(ins, parse_insert());
    if (!ins.select) return Err<ParseError>{values_refused};
    // The outer list comes first, as it was written first.
    auto& own = (*ins.select)->ctes;
    for (Cte& c : own) ctes.push_back(std::move(c));
    own = std::move(ctes);
    MARLIX_TRY(check_target_not_cte(ins, std::move(at_insert)));
    return Statement(std::move(ins));
  }
  if (at(K::Update)) return Err<ParseError>{cte_refused(*this, "UPDATE")};
  if (at(K::Delete)) return Err<ParseError>{cte_refused(*this, "DELETE")};
  return err("expected SELECT/INSERT/UPDATE/DELETE after WITH, got " + peek().debug());
}

ParseResult<InsertStmt> Parser::parse_insert() {
  ParseError at_insert = error("");
  MARLIX_TRY(expect(K::Insert));
  MARLIX_TRY(expect(K::Into));
  InsertStmt ins;
  MARLIX_ASSIGN_OR_RETURN(table, expect_qualified_ident());
  ins.table = std::move(table);
  if (at(K::LParen) && !at(K::Select, 1) && !at(K::With, 1)) {
    advance();
    MARLIX_ASSIGN_OR_RETURN(columns, parse_ident_list());
    ins.columns = std::move(columns);
    MARLIX_TRY(expect(K::RParen));
  }
  if (at(K::Select)) {
    MARLIX_ASSIGN_OR_RETURN(s, parse_select());
    ins.select = Box<SelectStmt>(std::move(s));
    return ins;
  }
  if (skip(K::With)) {
    MARLIX_ASSIGN_OR_RETURN(ctes, parse_cte_list());
    MARLIX_ASSIGN_OR_RETURN(s, parse_select());
    s.ctes = std::move(ctes);
    ins.select = Box<SelectStmt>(std::move(s));
    MARLIX_TRY(check_target_not_cte(ins, std::move(at_insert)));
    return ins;
  }
  MARLIX_TRY(expect(K::Values));
  do {
    MARLIX_TRY(expect(K::LParen));
    MARLIX_ASSIGN_OR_RETURN(row, parse_expr_list());
    ins.values.push_back(std::move(row));
    MARLIX_TRY(expect(K::RParen));
  } while (skip(K::Comma));
  return ins;
}

ParseResult<UpdateStmt> Parser::parse_update() {
  MARLIX_TRY(expect(K::Update));
  UpdateStmt u;
  MARLIX_ASSIGN_OR_RETURN(table, expect_qualified_ident());
  u.table = std::move(table);
  MARLIX_TRY(expect(K::Set));
  do {
    MARLIX_ASSIGN_OR_RETURN(column, expect_ident());
    MARLIX_TRY(expect(K::Eq));
    MARLIX_ASSIGN_OR_RETURN(value, parse_expr(0));
    u.assignments.push_back(Assignment{std::move(column), std::move(value)});
  } while (skip(K::Comma));
  if (skip(K::Where)) {
    MARLIX_ASSIGN_OR_RETURN(where, parse_expr(0));
    u.where_clause = std::move(where);
  }
  return u;
}

ParseResult<DeleteStmt> Parser::parse_delete() {
  MARLIX_TRY(expect(K::Delete));
  MARLIX_TRY(expect(K::From));
  DeleteStmt d;
  MARLIX_ASSIGN_OR_RETURN(table, expect_qualified_ident());
  d.table = std::move(table);
  if (skip(K::Where)) {
    MARLIX_ASSIGN_OR_RETURN(where, parse_expr(0));
    d.where_clause = std::move(where);
  }
  return d;
}

ParseResult<std::string> Parser::parse_truncate() {
  MARLIX_TRY(expect(K::Truncate));
  skip(K::Table);
  return expect_qualified_ident();
}

ParseResult<std::vector<Assignment>> Parser::parse_merge_assignments() {
  std::vector<Assignment> out;
  do {
    MARLIX_ASSIGN_OR_RETURN(column, expect_ident());
    if (skip(K::Dot)) {  // t.col assigns col
      MARLIX_ASSIGN_OR_RETURN(second, expect_ident());
      column = std::move(second);
    }
    MARLIX_TRY(expect(K::Eq));
    MARLIX_ASSIGN_OR_RETURN(value, parse_expr(0));
    out.push_back(Assignment{std::move(column), std::move(value)});
  } while (skip(K::Comma));
  return out;
}

ParseResult<MergeStmt> Parser::parse_merge() {
  MARLIX_TRY(expect(K::Merge));
  skip(K::Into);
  MergeStmt m;
  MARLIX_ASSIGN_OR_RETURN(target, expect_qualified_ident());
  m.target = std::move(target);
  MARLIX_TRY(read_alias(*this, m.alias));
  MARLIX_TRY(expect(K::Using));
  MARLIX_ASSIGN_OR_RETURN(source, parse_table_ref());
  m.source = std::move(source);
  MARLIX_TRY(expect(K::On));
  MARLIX_ASSIGN_OR_RETURN(on, parse_expr(0));
  m.on = std::move(on);

  while (skip(K::When)) {
    std::optional<Expr> condition;
    if (skip(K::Matched)) {
      if (skip(K::And)) {
        MARLIX_ASSIGN_OR_RETURN(c, parse_expr(0));
        condition = std::move(c);
      }
      MARLIX_TRY(expect(K::Then));
      if (skip(K::Update)) {
        MARLIX_TRY(expect(K::Set));
        MARLIX_ASSIGN_OR_RETURN(assignments, parse_merge_assignments());
        m.clauses.push_back(
            MergeClause{MergeClause::MatchedUpdate{std::move(condition), std::move(assignments)}});
      } else if (skip(K::Delete)) {
        m.clauses.push_back(MergeClause{MergeClause::MatchedDelete{std::move(condition)}});
      } else {
        return err("expected UPDATE or DELETE after WHEN MATCHED THEN, got " + peek().debug());
      }
    } else if (skip(K::Not)) {
      MARLIX_TRY(expect(K::Matched));
      if (skip(K::By)) {
        // BY SOURCE selects the target rows that have no source row, the
        // opposite of what an insert clause acts on: refuse it.
        if (at_ident("source")) return err("WHEN NOT MATCHED BY SOURCE is not supported");
        MARLIX_TRY(expect_ident());
      }
      if (skip(K::And)) {
        MARLIX_ASSIGN_OR_RETURN(c, parse_expr(0));
        condition = std::move(c);
      }
      MARLIX_TRY(expect(K::Then));
      MARLIX_TRY(expect(K::Insert));
      MergeClause::NotMatchedInsert ins;
      ins.condition = std::move(condition);
      if (skip(K::LParen)) {
        MARLIX_ASSIGN_OR_RETURN(columns, parse_ident_list());
        ins.columns = std::move(columns);
        MARLIX_TRY(expect(K::RParen));
      }
      MARLIX_TRY(expect(K::Values));
      MARLIX_TRY(expect(K::LParen));
      MARLIX_ASSIGN_OR_RETURN(values, parse_expr_list());
      ins.values = std::move(values);
      MARLIX_TRY(expect(K::RParen));
      m.clauses.push_back(MergeClause{std::move(ins)});
    } else {
      return err("expected MATCHED or NOT MATCHED after WHEN, got " + peek().debug());
    }
  }
  if (m.clauses.empty()) return err("MERGE requires at least one WHEN clause");
  return m;
}

}  // namespace marlix::sql
