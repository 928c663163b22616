// Test helpers for expressions: parsing one expression from text and the
// SQL text an expression renders to (or its error, in angle brackets).
#pragma once

#include <string>

#include "sql/parser.h"

namespace marlix::sql::testing {

// Parses one expression that must span the whole text.
inline ParseResult<Expr> parse_one(const std::string& text) {
  auto tokens = Lexer(text).tokenize();
  if (!tokens.ok()) return Err<ParseError>{ParseError{tokens.error().to_string(), 0, 0}};
  Parser p(std::move(tokens).value());
  auto e = p.parse_expr(0);
  if (e.ok() && !p.at(TokenKind::Eof)) return p.err("trailing " + p.peek().debug());
  return e;
}

inline std::string render(const Expr& e) {
  auto r = expr_to_sql(e);
  return r.ok() ? r.value() : "<" + r.error() + ">";
}

}  // namespace marlix::sql::testing
