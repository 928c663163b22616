// The expression grammar: a precedence-climbing parser (parse_expr) over an
// operand parser (parse_prefix). Operators of one binding power group from
// the left, so a long chain a + b + ... is parsed by a loop, not recursion,
// into a left spine that walkers also follow with a loop; the depth of real
// nesting (operands within operands) is counted and bounded.
#include "sql/parser.h"

#include <algorithm>

namespace marlix::sql {

std::optional<std::string> keyword_as_ident(TokenKind kind) {
  switch (kind) {
    case TokenKind::Merge:
    case TokenKind::Key:
    case TokenKind::Truncate:
    case TokenKind::Identity:
    case TokenKind::Procedure:
    case TokenKind::Proc:
    case TokenKind::Exec:
    case TokenKind::Execute:
    case TokenKind::Return:
    case TokenKind::Go:
    case TokenKind::Output:
    case TokenKind::Declare:
    case TokenKind::Print:
    case TokenKind::All:
    case TokenKind::Any:
    case TokenKind::Top:
    case TokenKind::Fetch:
    case TokenKind::Next:
    case TokenKind::First:
    case TokenKind::Rows:
    case TokenKind::Row:
    case TokenKind::Only:
    case TokenKind::Left:
    case TokenKind::Right:
    case TokenKind::Full:
    case TokenKind::Begin:
    case TokenKind::Save:
    case TokenKind::Savepoint:
    case TokenKind::End:
    case TokenKind::Convert:
    case TokenKind::Over:
    case TokenKind::Partition:
    case TokenKind::Cascade:
    case TokenKind::Restrict:
    case TokenKind::Using:
    case TokenKind::Matched:
    case TokenKind::While:
    case TokenKind::Break:
    case TokenKind::Continue:
    case TokenKind::Goto:
    case TokenKind::Throw:
    case TokenKind::Raiserror:
    case TokenKind::Try:
    case TokenKind::Catch:
    case TokenKind::Bit:
    case TokenKind::Money:
    case TokenKind::Binary:
    case TokenKind::Xml:
    case TokenKind::Image: {
      std::string word(keyword_word(kind));
      // Only ASCII letters are lowered, so any other byte of the keyword's spelling passes through
      // unchanged.
      for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return word;
    }
    default:
      return std::nullopt;
  }
}

namespace {

// Returns nothing for tokens that are not plain binary operators, so infix_power falls through to
// its own switch for NOT, IN, LIKE, BETWEEN, IS and the dot.
std::optional<BinaryOp> binary_op(TokenKind k) {
  switch (k) {
    case TokenKind::Plus:
      return BinaryOp::Add;
    case TokenKind::Minus:
      return BinaryOp::Sub;
    case TokenKind::Star:
      return BinaryOp::Mul;
    case TokenKind::Slash:
      return BinaryOp::Div;
    case TokenKind::Percent:
      return BinaryOp::Mod;
    case TokenKind::Concat:
      return BinaryOp::Concat;
    case TokenKind::Eq:
      return BinaryOp::Eq;
    case TokenKind::Ne:
      return BinaryOp::NotEq;
    case TokenKind::Lt:
      return BinaryOp::Lt;
    case TokenKind::Le:
      return BinaryOp::LtEq;
    case TokenKind::Gt:
      return BinaryOp::Gt;
    case TokenKind::Ge:
      return BinaryOp::GtEq;
    case TokenKind::And:
      return BinaryOp::And;
    case TokenKind::Or:
      return BinaryOp::Or;
    case TokenKind::Ampersand:
      return BinaryOp::BitAnd;
    case TokenKind::Pipe:
      return BinaryOp::BitOr;
    case TokenKind::Caret:
      return BinaryOp::BitXor;
    default:
      return std::nullopt;
  }
}

// Binding power of an operator token, or nothing when the token is not one.
std::optional<uint8_t> infix_power(TokenKind k) {
  // Plain binary operators take their power from binary_op_power; the rest are fixed here. The dot
  // binds tightest at 90, and NOT as an infix token stands only for NOT IN, NOT LIKE or NOT
  // BETWEEN.
  if (auto op = binary_op(k)) return binary_op_power(*op);
  switch (k) {
    case TokenKind::Not:
      return 22;
    case TokenKind::In:
    case TokenKind::Like:
    case TokenKind::Between:
    case TokenKind::Is:
      return 30;
    case TokenKind::Dot:
      return 90;
    default:
      return std::nullopt;
  }
}

// These names are read as zero-argument function calls even without parentheses, compared after
// upper-casing.
const char* const kNiladicNames[] = {"SYSTEM_USER",  "CURRENT_TIMESTAMP", "CURRENT_DATE",
                                     "CURRENT_TIME", "CURRENT_USER",      "SESSION_USER"};
// Most names are shorter than every niladic name and need no comparison.
constexpr size_t kShortestNiladic = 11;  // SYSTEM_USER

std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

}  // namespace

// A depth equal to kMaxExprDepth is still accepted; only a larger one fails.
ParseStatus Parser::check_expr_depth(uint32_t depth) const {
  if (depth > kMaxExprDepth)
    return err("expression too deep (more than " + std::to_string(kMaxExprDepth) + " levels)");
  return {};
}

// min_bp is the weakest operator this call may absorb. max_depth_seen_ is shared with parse_prefix
// and nested calls: each callee raises it to the deepest level met below it. last_depth_ hands the
// caller the depth of the expression just returned.
ParseResult<Expr> Parser::parse_expr(uint8_t min_bp) {
  NestingGuard guard(*this);
  MARLIX_TRY(check_nesting());
  // Saved because the loop below zeroes max_depth_seen_ before each operator to measure that
  // operator's right operand alone.
  uint32_t outer_seen = max_depth_seen_;
  MARLIX_ASSIGN_OR_RETURN(left, parse_prefix());
  uint32_t depth = last_depth_;
  for (;;) {
    TokenKind op = peek().kind;
    auto power = infix_power(op);
    // Stops at a non-operator or at one weaker than min_bp. A right operand is parsed with min_bp
    // one above its operator, so in a - b - c it stops at the second '-' and this loop folds it as
    // (a - b) - c.
    if (!power || *power < min_bp) break;
    // After parse_infix, max_depth_seen_ then holds only the depth reported by the operands parsed
    // to the right of this operator.
    max_depth_seen_ = 0;
    // Read before the move, since left is consumed by parse_infix.
    const bool extends_spine = left.is<Expr::Binary>();
    MARLIX_ASSIGN_OR_RETURN(combined, parse_infix(std::move(left), op, *power));
    left = std::move(combined);
    // Depth counts what a walker's recursion meets. A qualifier (a.b) adds
    // no node. A binary operator over a binary left operand extends a left
    // spine, which walkers follow with a loop (sql::left_spine): only its
    // right operand is one level down. Every other operator adds a level.
    if (op == TokenKind::Dot) {
    } else if (extends_spine && left.is<Expr::Binary>()) {
      // Example a + b + c: a gives depth 1, a + b gives 1 + max(1, 1) = 2, and adding c gives
      // max(2, 1 + 1) = 2, so a chain of any length stays at 2.
      depth = std::max(depth, 1 + max_depth_seen_);
    } else {
      // Also the case for IN, LIKE, BETWEEN and IS, whose results are not Binary nodes even when
      // left was.
      depth = 1 + std::max(depth, max_depth_seen_);
    }
    // Checked after each operator, so an over-deep expression fails as soon as it crosses the
    // limit rather than after the whole chain.
    MARLIX_TRY(check_expr_depth(depth));
  }
  // Reports upward the larger of what the caller had already seen and this expression's depth.
  max_depth_seen_ = std::max(outer_seen, depth);
  last_depth_ = depth;
  return left;
}

// Consumes the operator; bp is its binding power. Operands of LIKE and BETWEEN are parsed at 31,
// which stops them at any operator below 31, including NOT and the IN/LIKE/BETWEEN/IS group.
ParseResult<Expr> Parser::parse_infix(Expr left, TokenKind op, uint8_t bp) {
  advance();  // the operator
  bool negated = false;
  uint8_t operand_bp = 31;
  if (op == TokenKind::Not) {
    if (!at(TokenKind::In) && !at(TokenKind::Like) && !at(TokenKind::Between))
      return err("expected IN, LIKE, or BETWEEN after NOT");
    negated = true;
    // In the NOT form the pattern and bounds are parsed at 23, just above NOT's 22, so they absorb
    // more operators than the plain form's 31.
    operand_bp = 23;
    // The keyword after NOT becomes op, so the switch treats NOT IN as IN with negated set.
    op = advance().kind;
  }
  switch (op) {
    case TokenKind::In: {
      // IN takes only a parenthesised list of expressions, each parsed at power 0.
      MARLIX_TRY(expect(TokenKind::LParen));
      MARLIX_ASSIGN_OR_RETURN(list, parse_expr_list());
      MARLIX_TRY(expect(TokenKind::RParen));
      return Expr(Expr::InList{std::move(left), std::move(list), negated});
    }
    case TokenKind::Like: {
      MARLIX_ASSIGN_OR_RETURN(pattern, parse_expr(operand_bp));
      return Expr(Expr::Like{std::move(left), std::move(pattern), negated});
    }
    case TokenKind::Between: {
      MARLIX_ASSIGN_OR_RETURN(low, parse_expr(operand_bp));
      MARLIX_TRY(expect(TokenKind::And));
      MARLIX_ASSIGN_OR_RETURN(high, parse_expr(operand_bp));
      return Expr(Expr::Between{std::move(left), std::move(low), std::move(high), negated});
    }
    case TokenKind::Is: {
      // Only IS NULL and IS NOT NULL are accepted; any other word after IS fails at expect.
      bool is_not = skip(TokenKind::Not);
      MARLIX_TRY(expect(TokenKind::Null));
      return Expr(Expr::IsNull{std::move(left), is_not});
    }
    case TokenKind::Dot: {
      // A dot is only valid after a column, so (a).b or 1.x is an error.
      auto* col = left.get_if<Expr::Column>();
      if (col == nullptr) return err("unexpected '.' in expression");
      std::string name;
      if (skip(TokenKind::Star)) {
        name.push_back('*');  // not = "*", which GCC 12 -O3 misreads (-Wrestrict)
      } else {
        MARLIX_ASSIGN_OR_RETURN(part, expect_ident());
        name = std::move(part);
      }
      // a.b.c keeps only the last qualifier: qualifier b, name c.
      return Expr::column(std::move(col->name), std::move(name));
    }
    default: {
      // Parsing the right side at bp + 1 makes operators of equal power group from the left.
      MARLIX_ASSIGN_OR_RETURN(right, parse_expr(static_cast<uint8_t>(bp + 1)));
      // Every token reaching this default came through binary_op in infix_power, so the optional
      // always holds a value here.
      return Expr::binary(std::move(left), *binary_op(op), std::move(right));
    }
  }
}

// max_depth_seen_ is zeroed so only this operand's children report into it; the original value is
// restored on both success and failure.
ParseResult<Expr> Parser::parse_prefix() {
  // Children report their depths into max_depth_seen_; this operand's depth
  // is one more, except for a parenthesis, which adds no node.
  uint32_t outer_seen = max_depth_seen_;
  max_depth_seen_ = 0;
  // Tested before the switch consumes the parenthesis; (a) then has the same depth as a.
  bool parenthesised = at(TokenKind::LParen);
  auto result = [&]() -> ParseResult<Expr> {
    const Token& t = peek();
    switch (t.kind) {
      case TokenKind::Not:
      case TokenKind::Minus:
      case TokenKind::Tilde: {
        UnaryOp op = t.kind == TokenKind::Not     ? UnaryOp::Not
                     : t.kind == TokenKind::Minus ? UnaryOp::Neg
                                                  : UnaryOp::BitNot;
        advance();
        // NOT's operand stops only at operators below 25, while '-' and '~' stop at anything below
        // 51, so NOT takes a much wider operand.
        MARLIX_ASSIGN_OR_RETURN(operand, parse_expr(op == UnaryOp::Not ? 25 : 51));
        return Expr::unary(op, std::move(operand));
      }
      case TokenKind::IntLit:
        return Expr::integer(advance().int_value);
      case TokenKind::FloatLit:
        return Expr::floating(advance().float_value);
      case TokenKind::StrLit:
        return Expr::text(advance().text);
      case TokenKind::Null:
        advance();
        return Expr::null();
      case TokenKind::True:
        advance();
        return Expr::boolean(true);
      case TokenKind::False:
        advance();
        return Expr::boolean(false);
      case TokenKind::AtIdent:
        return Expr(Expr::Variable{advance().text});
      case TokenKind::Star:
        advance();
        return Expr(Expr::Star{});
      case TokenKind::LParen: {
        advance();
        MARLIX_ASSIGN_OR_RETURN(inner, parse_expr(0));
        MARLIX_TRY(expect(TokenKind::RParen));
        return inner;
      }
      case TokenKind::Exists:
        return parse_exists();
      case TokenKind::Case:
        return parse_case();
      case TokenKind::Cast:
        return parse_cast();
      case TokenKind::Convert:
        // CONVERT is also a name (keyword_as_ident); as an operand it is the cast.
        return parse_convert();
      case TokenKind::Count:
      case TokenKind::Sum:
      case TokenKind::Avg:
      case TokenKind::Min:
      case TokenKind::Max:
      case TokenKind::Coalesce:
        // These functions get an upper-case name; parse_keyword_function itself consumes the
        // keyword, so no advance happens here.
        return parse_keyword_function(upper_ascii(std::string(keyword_word(t.kind))));
      case TokenKind::Char:
        // CHAR( in an expression is the built-in function; CHAR is otherwise
        // only a type word.
        if (at(TokenKind::LParen, 1)) {
          advance();
          return parse_call("char");
        }
        break;
      case TokenKind::Ident: {
        std::string name = advance().text;
        // An identifier followed by '(' is a call, with its name kept as written rather than
        // case-folded.
        if (at(TokenKind::LParen)) return parse_call(std::move(name));
        // The length test skips upper-casing for names too short to match. A match such as
        // current_user becomes Function CURRENT_USER with no arguments and no DISTINCT.
        if (name.size() >= kShortestNiladic) {
          std::string upper = upper_ascii(name);
          for (const char* niladic : kNiladicNames)
            if (upper == niladic) return Expr(Expr::Function{std::move(upper), {}, false});
        }
        return Expr::column(std::move(name));
      }
      default:
        // A keyword usable as a name takes its lower-case spelling: with '(' it is a call,
        // otherwise a column.
        if (auto name = keyword_as_ident(t.kind)) {
          advance();
          if (at(TokenKind::LParen)) return parse_call(std::move(*name));
          return Expr::column(std::move(*name));
        }
        break;
    }
    return err("unexpected token in expression: " + peek().debug());
  }();
  // Restoring here keeps a failed operand from disturbing the caller's depth accounting.
  if (!result.ok()) {
    max_depth_seen_ = outer_seen;
    return result;
  }
  uint32_t depth = max_depth_seen_ + (parenthesised ? 0 : 1);
  // A window wraps its call and EXISTS wraps a subquery: one level more.
  if (result->is<Expr::Window>() ||
      (result->is<Expr::Function>() && !result->as<Expr::Function>().args.empty() &&
       result->as<Expr::Function>().args[0].is<Expr::Subquery>()))
    ++depth;
  max_depth_seen_ = outer_seen;
  last_depth_ = depth;
  // The check runs after the shared state is restored, so a depth error leaves the caller's
  // counters as they were.
  MARLIX_TRY(check_expr_depth(depth));
  return result;
}

ParseResult<Expr> Parser::parse_call(std::string name) {
  MARLIX_TRY(expect(TokenKind::LParen));
  // DISTINCT is read right after '(' as in f(DISTINCT x); empty parentheses give a call with no
  // arguments.
  Expr::Function f{std::move(name), {}, skip(TokenKind::Distinct)};
  if (!skip(TokenKind::RParen)) {
    MARLIX_ASSIGN_OR_RETURN(args, parse_expr_list());
    f.args = std::move(args);
    MARLIX_TRY(expect(TokenKind::RParen));
  }
  return maybe_window(std::move(f));
}

ParseResult<Expr> Parser::parse_keyword_function(std::string name) {
  advance();  // COUNT, SUM, AVG, MIN, MAX or COALESCE
  MARLIX_TRY(expect(TokenKind::LParen));
  Expr::Function f{std::move(name), {}, skip(TokenKind::Distinct)};
  // COUNT(*) keeps a single Star argument. Without '*', at least one expression is required, since
  // an empty list fails in parse_expr.
  if (skip(TokenKind::Star)) {
    f.args.push_back(Expr::Star{});
  } else {
    MARLIX_ASSIGN_OR_RETURN(args, parse_expr_list());
    f.args = std::move(args);
  }
  MARLIX_TRY(expect(TokenKind::RParen));
  return maybe_window(std::move(f));
}

// Without OVER the function is returned unchanged; with it, the call is wrapped in a Window node
// holding optional PARTITION BY and ORDER BY lists.
ParseResult<Expr> Parser::maybe_window(Expr function) {
  if (!skip(TokenKind::Over)) return function;
  MARLIX_TRY(expect(TokenKind::LParen));
  Expr::Window w;
  w.function = std::move(function);
  if (skip(TokenKind::Partition)) {
    MARLIX_TRY(expect(TokenKind::By));
    MARLIX_ASSIGN_OR_RETURN(partition, parse_expr_list());
    w.partition_by = std::move(partition);
  }
  if (at(TokenKind::Order) && at(TokenKind::By, 1)) {
    advance();
    advance();
    MARLIX_ASSIGN_OR_RETURN(order, parse_order_by());
    w.order_by = std::move(order);
  }
  // A frame clause (ROWS BETWEEN ...) is read over; it has no effect.
  while (!at(TokenKind::RParen) && !at(TokenKind::Eof)) advance();
  MARLIX_TRY(expect(TokenKind::RParen));
  return Expr(std::move(w));
}

// Always reads at least one expression; a comma must be followed by another one.
ParseResult<std::vector<Expr>> Parser::parse_expr_list() {
  std::vector<Expr> list;
  do {
    MARLIX_ASSIGN_OR_RETURN(e, parse_expr(0));
    list.push_back(std::move(e));
  } while (skip(TokenKind::Comma));
  return list;
}

// EXISTS is represented as a function named EXISTS whose first argument is the Subquery, the shape
// parse_prefix counts as one extra level.
ParseResult<Expr> Parser::parse_exists() {
  advance();  // EXISTS
  MARLIX_TRY(expect(TokenKind::LParen));
  MARLIX_ASSIGN_OR_RETURN(query, parse_select());
  MARLIX_TRY(expect(TokenKind::RParen));
  Expr::Function f{"EXISTS", {}, false};
  f.args.push_back(Expr::Subquery{std::move(query)});
  return Expr(std::move(f));
}

ParseResult<Expr> Parser::parse_case() {
  advance();  // CASE
  Expr::Case c;
  // A token other than WHEN starts a simple CASE operand. Zero WHEN clauses and no ELSE are
  // accepted, but END is required.
  if (!at(TokenKind::When)) {
    MARLIX_ASSIGN_OR_RETURN(operand, parse_expr(0));
    c.operand = std::move(operand);
  }
  while (skip(TokenKind::When)) {
    MARLIX_ASSIGN_OR_RETURN(when, parse_expr(0));
    MARLIX_TRY(expect(TokenKind::Then));
    MARLIX_ASSIGN_OR_RETURN(then, parse_expr(0));
    c.when_clauses.push_back(Expr::WhenClause{std::move(when), std::move(then)});
  }
  if (skip(TokenKind::Else)) {
    MARLIX_ASSIGN_OR_RETURN(else_result, parse_expr(0));
    c.else_result = std::move(else_result);
  }
  MARLIX_TRY(expect(TokenKind::End));
  return Expr(std::move(c));
}

ParseResult<Expr> Parser::parse_cast() {
  advance();  // CAST
  MARLIX_TRY(expect(TokenKind::LParen));
  MARLIX_ASSIGN_OR_RETURN(e, parse_expr(0));
  MARLIX_TRY(expect(TokenKind::As));
  MARLIX_ASSIGN_OR_RETURN(type, parse_data_type());
  MARLIX_TRY(expect(TokenKind::RParen));
  // CAST(e AS type) and CONVERT(type, e) build the same Cast node, with their arguments in
  // opposite orders.
  return Expr(Expr::Cast{std::move(e), type});
}

ParseResult<Expr> Parser::parse_convert() {
  advance();  // CONVERT
  MARLIX_TRY(expect(TokenKind::LParen));
  MARLIX_ASSIGN_OR_RETURN(type, parse_data_type());
  MARLIX_TRY(expect(TokenKind::Comma));
  MARLIX_ASSIGN_OR_RETURN(e, parse_expr(0));
  if (skip(TokenKind::Comma)) {
    // The style is parsed so its tokens are consumed and syntax-checked, then discarded.
    MARLIX_ASSIGN_OR_RETURN(style, parse_expr(0));  // the style is not kept
    (void)style;
  }
  MARLIX_TRY(expect(TokenKind::RParen));
  return Expr(Expr::Cast{std::move(e), type});
}

}  // namespace marlix::sql
