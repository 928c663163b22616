// SQL text of an expression, as stored for CHECK constraints and read back
// by sql::parse_expr. Every operator node is parenthesised, apart from a left
// operand of the same binding power (a chain a + b - c reads "(a + b - c)"),
// so the text needs no precedence rules beyond left grouping; names go
// between brackets; literals are written so
// that they read back as the same kind and value. Kinds whose meaning a
// stored text cannot keep (subqueries, EXISTS, variables, windows) are
// reported instead of rendered.
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/float_text.h"
#include "sql/ast.h"
#include "sql/parser.h"
#include "sql/token.h"

namespace marlix::sql {

namespace {

std::string bracketed(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';  // the lexer reads ]] as ]
  }
  out += ']';
  return out;
}

bool is_plain_word(std::string_view s) {
  if (s.empty()) return false;
  auto start = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (!start(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// A function name written bare reads back as a call of the same function
// unless it is a keyword with another meaning before "(" (CAST, CONVERT,
// EXISTS, SELECT, ...); such names go between brackets.
std::string function_name(const std::string& name, bool has_args) {
  if (!is_plain_word(name)) return bracketed(name);
  auto kw = keyword_kind(name);
  if (!kw) return name;
  switch (*kw) {
    case TokenKind::Count:
    case TokenKind::Sum:
    case TokenKind::Avg:
    case TokenKind::Min:
    case TokenKind::Max:
    case TokenKind::Coalesce:
      // These keywords need at least one argument to read back as a call.
      return has_args ? name : bracketed(name);
    case TokenKind::Char:
      // CHAR( reads back as the call.
      return name;
    case TokenKind::Convert:
      // CONVERT( reads back as the cast, not as a call.
      return bracketed(name);
    default:
      // Keywords that also serve as names read back as the call.
      return keyword_as_ident(*kw) ? name : bracketed(name);
  }
}

Result<std::string> float_text(double v) {
  if (std::isnan(v)) return err("a CHECK expression cannot contain a NaN literal");
  if (std::isinf(v)) return std::string(v > 0 ? "1.0e999" : "(-1.0e999)");
  std::string text = marlix::float_text(std::fabs(v));
  // A whole number keeps a fractional part so that it reads back as a float.
  if (text.find('.') == std::string::npos) text += ".0";
  if (std::signbit(v)) return "(-" + text + ")";
  return text;
}

std::string int_text(int64_t v) {
  if (v >= 0) return std::to_string(v);
  // The most negative value has no literal of its own magnitude.
  if (v == std::numeric_limits<int64_t>::min()) return "((-9223372036854775807) - 1)";
  return "(-" + std::to_string(-v) + ")";
}

std::string text_literal(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

Result<std::string> render(const Expr& e);
Result<std::string> render_chain(const Expr::Binary& top);

Result<std::string> render_list(const std::vector<Expr>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    MARLIX_ASSIGN_OR_RETURN(item, render(list[i]));
    out += item;
  }
  return out;
}

// A left spine a + b - c ... is rendered with a loop. A left operand whose
// operator binds like its parent's is written without its own parentheses:
// operators of one power group from the left, so the text reads back as the
// same tree, and a chain of any length reads back without nesting.
Result<std::string> render_chain(const Expr::Binary& top) {
  std::vector<const Expr::Binary*> spine = left_spine(top);
  MARLIX_ASSIGN_OR_RETURN(text, render(*spine.back()->left));
  std::optional<uint8_t> power;
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    const Expr::Binary& b = **it;
    if (power && *power != binary_op_power(b.op)) text = "(" + text + ")";
    power = binary_op_power(b.op);
    MARLIX_ASSIGN_OR_RETURN(right, render(*b.right));
    text += " ";
    text += binary_op_text(b.op);
    text += " ";
    text += right;
  }
  return "(" + text + ")";
}

Result<std::string> render_literal(const Expr::Literal& lit) {
  const auto& v = lit.value;
  if (std::holds_alternative<Expr::Null>(v)) return std::string("NULL");
  if (auto* i = std::get_if<int64_t>(&v)) return int_text(*i);
  if (auto* d = std::get_if<double>(&v)) return float_text(*d);
  if (auto* s = std::get_if<LiteralText>(&v)) return text_literal(s->str());
  return std::string(std::get<bool>(v) ? "TRUE" : "FALSE");
}

Result<std::string> render(const Expr& e) {
  if (auto* lit = e.get_if<Expr::Literal>()) return render_literal(*lit);
  if (auto* col = e.get_if<Expr::Column>()) {
    if (col->table) return bracketed(*col->table) + "." + bracketed(col->name);
    return bracketed(col->name);
  }
  if (e.is<Expr::Variable>()) return err("a CHECK expression cannot contain a variable");
  if (auto* b = e.get_if<Expr::Binary>()) return render_chain(*b);
  if (auto* u = e.get_if<Expr::Unary>()) {
    MARLIX_ASSIGN_OR_RETURN(inner, render(*u->expr));
    switch (u->op) {
      case UnaryOp::Neg:
        return "(-" + inner + ")";
      case UnaryOp::Not:
        return "(NOT " + inner + ")";
      case UnaryOp::BitNot:
        return "(~" + inner + ")";
    }
  }
  if (auto* n = e.get_if<Expr::IsNull>()) {
    MARLIX_ASSIGN_OR_RETURN(inner, render(*n->expr));
    return "(" + inner + (n->negated ? " IS NOT NULL)" : " IS NULL)");
  }
  if (auto* in = e.get_if<Expr::InList>()) {
    MARLIX_ASSIGN_OR_RETURN(inner, render(*in->expr));
    MARLIX_ASSIGN_OR_RETURN(list, render_list(in->list));
    return "(" + inner + (in->negated ? " NOT IN (" : " IN (") + list + "))";
  }
  if (auto* like = e.get_if<Expr::Like>()) {
    MARLIX_ASSIGN_OR_RETURN(inner, render(*like->expr));
    MARLIX_ASSIGN_OR_RETURN(pattern, render(*like->pattern));
    return "(" + inner + (like->negated ? " NOT LIKE " : " LIKE ") + pattern + ")";
  }
  if (auto* bt = e.get_if<Expr::Between>()) {
    MARLIX_ASSIGN_OR_RETURN(inner, render(*bt->expr));
    MARLIX_ASSIGN_OR_RETURN(low, render(*bt->low));
    MARLIX_ASSIGN_OR_RETURN(high, render(*bt->high));
    return "(" + inner + (bt->negated ? " NOT BETWEEN " : " BETWEEN ") + low + " AND " + high + ")";
  }
  if (auto* f = e.get_if<Expr::Function>()) {
    if (f->name == "EXISTS" && !f->args.empty() && f->args[0].is<Expr::Subquery>())
      return err("a CHECK expression cannot contain EXISTS");
    MARLIX_ASSIGN_OR_RETURN(args, render_list(f->args));
    return function_name(f->name, !f->args.empty()) + "(" + (f->distinct ? "DISTINCT " : "") +
           args + ")";
  }
  if (e.is<Expr::Window>()) return err("a CHECK expression cannot contain a window function");
  if (e.is<Expr::Star>()) return std::string("*");
  if (auto* c = e.get_if<Expr::Cast>()) {
    MARLIX_ASSIGN_OR_RETURN(inner, render(*c->expr));
    return "CAST(" + inner + " AS " + c->data_type.to_sql() + ")";
  }
  if (auto* c = e.get_if<Expr::Case>()) {
    std::string out = "CASE";
    if (c->operand) {
      MARLIX_ASSIGN_OR_RETURN(operand, render(**c->operand));
      out += " " + operand;
    }
    for (const Expr::WhenClause& w : c->when_clauses) {
      MARLIX_ASSIGN_OR_RETURN(when, render(*w.when));
      MARLIX_ASSIGN_OR_RETURN(then, render(*w.then));
      out += " WHEN " + when + " THEN " + then;
    }
    if (c->else_result) {
      MARLIX_ASSIGN_OR_RETURN(else_result, render(**c->else_result));
      out += " ELSE " + else_result;
    }
    return out + " END";
  }
  return err("a CHECK expression cannot contain a subquery");
}

}  // namespace

Result<std::string> expr_to_sql(const Expr& e) {
  MARLIX_ASSIGN_OR_RETURN(text, render(e));
  // Nesting adds parentheses (every unary operator, every operand that is
  // itself an operator), so a tree the parser accepted can render deeper
  // than it reads back.
  auto back = parse_expr(text);
  if (!back.ok()) return err("a CHECK expression whose text would not read back: " + back.error());
  return text;
}

}  // namespace marlix::sql
