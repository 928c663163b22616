// The parser's frame: token operations, errors, the batch loop, statement
// dispatch, and the control, variable, transaction and procedure-call
// statements that the dispatcher parses itself.
#include "sql/parser.h"

#include <algorithm>
#include <cstdint>

#include "common/ascii.h"
#include "common/huge_pages.h"
#include "common/request_memory.h"

namespace marlix::sql {

std::string ParseError::to_string() const {
  return "parse error at " + std::to_string(line) + ":" + std::to_string(col) + ": " + message;
}

std::string ParseError::debug() const {
  return "ParseError { message: " + debug_quote(message) + ", line: " + std::to_string(line) +
         ", col: " + std::to_string(col) + " }";
}

// ---- token operations -------------------------------------------------------

Parser::Parser(std::vector<Spanned> tokens) : tokens_(std::move(tokens)) {
  if (tokens_.empty() || tokens_.back().token.kind != TokenKind::Eof)
    tokens_.push_back(Spanned{Token::of(TokenKind::Eof), 0, 0});
}

Parser::Parser(Lexer& lexer) : lexer_(&lexer), charge_(current_request_memory()) {
  window_.emplace();
}

const Token Parser::kEof = Token::of(TokenKind::Eof);

const Spanned* Parser::lex_to(size_t i) const {
  while (i >= window_->size() && !lexed_all_) {
    auto next = lexer_->next();
    if (!next.ok()) {
      lex_error_ = std::move(next).error();
      lexed_all_ = true;
      window_->push_back(Spanned{Token::of(TokenKind::Eof), lex_error_->line, lex_error_->col});
      break;
    }
    lexed_all_ = next->token.kind == TokenKind::Eof;
    if (charge_ != nullptr && !charge_->add(kChargedBytesPerToken).ok()) {
      lex_error_ = memory_limit_lex_error(next->line, next->col);
      lexed_all_ = true;
      window_->push_back(Spanned{Token::of(TokenKind::Eof), next->line, next->col});
      break;
    }
    window_->push_back(std::move(next).value());
  }
  return i < window_->size() ? &(*window_)[i] : nullptr;
}

void Parser::drop_consumed() {
  if (lexer_ == nullptr) return;
  const size_t n = std::min(pos_, window_->size());
  window_->erase(window_->begin(), window_->begin() + static_cast<std::ptrdiff_t>(n));
  pos_ -= n;
}

std::optional<LexError> Parser::lex_error() {
  if (lexer_ == nullptr) return std::nullopt;
  while (!lexed_all_) {
    auto next = lexer_->next();
    if (!next.ok()) {
      lex_error_ = std::move(next).error();
      lexed_all_ = true;
    } else {
      lexed_all_ = next->token.kind == TokenKind::Eof;
    }
  }
  return lex_error_;
}

bool Parser::at_ident(std::string_view word, size_t ahead) const {
  const Token& t = peek(ahead);
  return t.kind == TokenKind::Ident && ascii_iequals(t.text, word);
}

const Token& Parser::advance() {
  const Spanned* s = token_at(pos_);
  if (s == nullptr) return kEof;
  ++pos_;
  return s->token;
}

ParseStatus Parser::expect(TokenKind kind) {
  if (at(kind)) {
    advance();
    return {};
  }
  return err("expected " + Token::of(kind).debug() + ", got " + peek().debug());
}

bool Parser::skip(TokenKind kind) {
  if (!at(kind)) return false;
  advance();
  return true;
}

bool Parser::skip_ident(std::string_view word) {
  if (!at_ident(word)) return false;
  advance();
  return true;
}

ParseResult<std::string> Parser::expect_ident() {
  const Token& t = peek();
  if (t.kind == TokenKind::Ident) return advance().text;
  if (t.kind == TokenKind::AtIdent) return "@" + advance().text;
  if (auto name = keyword_as_ident(t.kind)) {
    advance();
    return *name;
  }
  return err("expected identifier, got " + t.debug());
}

ParseResult<std::string> Parser::expect_qualified_ident() {
  MARLIX_ASSIGN_OR_RETURN(name, expect_ident());
  while (skip(TokenKind::Dot)) {
    MARLIX_ASSIGN_OR_RETURN(part, expect_ident());
    name += "." + part;
  }
  return name;
}

ParseResult<int64_t> Parser::expect_int() {
  Token t = advance();
  if (t.kind == TokenKind::IntLit) return t.int_value;
  // Reported at the token after the consumed one.
  return err("expected integer, got " + t.debug());
}

void Parser::skip_to_end() {
  while (!at(TokenKind::Go) && !at(TokenKind::Semicolon) && !at(TokenKind::Eof)) advance();
}

ParseError Parser::error(std::string message) const {
  const Spanned* s = token_at(pos_);
  if (s == nullptr) return ParseError{std::move(message), 0, 0};
  return ParseError{std::move(message), s->line, s->col};
}

ParseStatus Parser::check_nesting() const {
  if (nesting_ > kMaxNesting)
    return err("nesting too deep (more than " + std::to_string(kMaxNesting) + " levels)");
  return {};
}

// ---- batches ------------------------------------------------------------------

// Lexes as it parses, so only one statement's tokens are held at a time. A
// lexical error anywhere in the text is the batch's error, even after a
// parse error earlier in it, as when the whole text is lexed first. A short
// text is lexed first: its token list is small, and the parser reads a flat
// list faster than the window it fills from the lexer.
Result<std::vector<Statement>> parse_batch(std::string_view text) {
  constexpr std::size_t kLexFirstBelow = 4096;
  if (text.size() < kLexFirstBelow) {
    auto tokens = Lexer(text).tokenize();
    if (!tokens.ok()) return err(tokens.error().to_string());
    return parse_tokens(std::move(tokens).value());
  }
  // Reserved, once the first statement parses, for one statement per
  // semicolon (an upper bound, as strings and comments may hold some): a
  // regrowth would move every statement parsed so far into fresh memory. At
  // most one per 24 bytes, so that text that is mostly semicolons reserves
  // little; unused capacity is address space only.
  const std::size_t semicolons =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), ';'));
  const std::size_t expected = std::min(semicolons + 1, text.size() / 24 + 1);
  Lexer lexer(text);
  Parser parser(lexer);
  std::vector<Statement> out;
  while (!parser.at(TokenKind::Eof)) {
    auto st = parser.parse_statement();
    if (!st.ok()) {
      if (auto lex = parser.lex_error()) return err(lex->to_string());
      return err(st.error().to_string());
    }
    parser.drop_consumed();
    if (st->is<Statement::Empty>()) continue;
    if (out.empty()) {
      out.reserve(expected);
      advise_huge_pages(out);
    }
    out.push_back(std::move(st).value());
  }
  if (auto lex = parser.lex_error()) return err(lex->to_string());
  return out;
}

Result<std::vector<Statement>> parse_tokens(std::vector<Spanned> tokens) {
  // Reserved, once the first statement parses, for one statement per
  // semicolon that ends one: a regrowth would move every statement parsed so
  // far into fresh memory. At most one per eight tokens, so that text that is
  // mostly semicolons reserves little.
  std::size_t ends = 0;
  TokenKind previous = TokenKind::Semicolon;
  for (const Spanned& t : tokens) {
    if (t.token.kind == TokenKind::Semicolon && previous != TokenKind::Semicolon) ++ends;
    previous = t.token.kind;
  }
  const std::size_t expected = std::min(ends + 1, tokens.size() / 8 + 1);
  Parser parser(std::move(tokens));
  std::vector<Statement> out;
  while (!parser.at(TokenKind::Eof)) {
    auto st = parser.parse_statement();
    if (!st.ok()) return err(st.error().to_string());
    if (st->is<Statement::Empty>()) continue;
    if (out.empty()) {
      out.reserve(expected);
      advise_huge_pages(out);
    }
    out.push_back(std::move(st).value());
  }
  return out;
}

Result<Expr> parse_expr(std::string_view text) {
  std::string full = "SELECT 1 WHERE ";
  full += text;
  Lexer lexer(full);
  auto tokens = lexer.tokenize();
  if (!tokens.ok()) return err(tokens.error().to_string());
  Parser parser(std::move(tokens).value());
  auto st = parser.parse_statement();
  if (!st.ok()) return err(st.error().to_string());
  auto* select = st->get_if<Statement::Select>();
  if (select == nullptr) return err("unexpected statement in check expression");
  if (!select->where_clause) return err("empty check expression");
  return std::move(*select->where_clause);
}

// ---- statement dispatch -------------------------------------------------------

ParseResult<Statement> Parser::parse_statement() {
  NestingGuard guard(*this);
  MARLIX_TRY(check_nesting());
  while (at(TokenKind::Go) || at(TokenKind::Semicolon)) advance();
  if (at(TokenKind::Eof)) return Statement(Statement::Empty{});
  ParseResult<Statement> st = dispatch_statement();
  if (st.ok()) skip(TokenKind::Semicolon);
  return st;
}

// Runs one statement parser and wraps its payload. Kept out of line, one
// instance per payload type, so that the payloads' storage is not all
// reserved in the dispatcher's frame, which recursion (IF, blocks) repeats.
template <class X>
[[gnu::noinline]] ParseResult<Statement> Parser::statement_from(ParseResult<X> (Parser::*parse)()) {
  ParseResult<X> r = (this->*parse)();
  if (!r.ok()) return ::marlix::err(std::move(r).error());
  return Statement(std::move(r).value());
}

ParseResult<Statement> Parser::dispatch_statement() {
  switch (peek().kind) {
    case TokenKind::Select:
      return statement_from(&Parser::parse_select);
    case TokenKind::With:
      return parse_with_cte();
    case TokenKind::Insert:
      return statement_from(&Parser::parse_insert);
    case TokenKind::Update:
      return statement_from(&Parser::parse_update);
    case TokenKind::Delete:
      return statement_from(&Parser::parse_delete);
    case TokenKind::Merge:
      return statement_from(&Parser::parse_merge);
    case TokenKind::Truncate:
      return statement_from(&Parser::parse_truncate_statement);
    case TokenKind::Set:
      if (at(TokenKind::AtIdent, 1)) return statement_from(&Parser::parse_set_var);
      break;
    case TokenKind::Create:
      if (at(TokenKind::Index, 1) || at(TokenKind::Unique, 1))
        return statement_from(&Parser::parse_create_index);
      // A procedure body cannot be skipped safely (it may hold semicolons),
      // so refuse the whole batch rather than run part of it.
      if (at(TokenKind::Procedure, 1)) return err("CREATE PROCEDURE is not supported");
      if (at(TokenKind::Proc, 1)) return err("CREATE PROC is not supported");
      if (at_ident("user", 1) || at_ident("login", 1))
        return statement_from(&Parser::parse_create_login);
      if (at_ident("database", 1)) return statement_from(&Parser::parse_create_database);
      return statement_from(&Parser::parse_create_table);
    case TokenKind::Drop:
      if (at(TokenKind::Index, 1)) return statement_from(&Parser::parse_drop_index);
      if (at_ident("user", 1) || at_ident("login", 1))
        return statement_from(&Parser::parse_drop_login);
      if (at_ident("database", 1)) return statement_from(&Parser::parse_drop_database);
      return statement_from(&Parser::parse_drop_table);
    case TokenKind::Alter:
      if (at_ident("user", 1) || at_ident("login", 1))
        return statement_from(&Parser::parse_alter_login);
      return statement_from(&Parser::parse_alter_table);
    case TokenKind::Ident:
      if (at_ident("use")) return statement_from(&Parser::parse_use_statement);
      break;
    case TokenKind::Exec:
    case TokenKind::Execute:
      return statement_from(&Parser::parse_execute);
    case TokenKind::Print:
      return statement_from(&Parser::parse_print);
    case TokenKind::Declare:
      return statement_from(&Parser::parse_declare);
    case TokenKind::If:
      return statement_from(&Parser::parse_if);
    case TokenKind::Begin:
      if (at(TokenKind::Transaction, 1) || at_ident("work", 1) || at(TokenKind::Semicolon, 1) ||
          at(TokenKind::Eof, 1))
        return transaction_statement();
      return statement_from(&Parser::parse_block_statement);
    case TokenKind::Commit:
    case TokenKind::Rollback:
      return transaction_statement();
    case TokenKind::Save:
    case TokenKind::Savepoint:
      return statement_from(&Parser::parse_savepoint);
    case TokenKind::Return:
      return parse_return();
    case TokenKind::While:
      // A loop body cannot be skipped safely either; see CREATE PROCEDURE.
      return err("WHILE is not supported");
    default:
      break;
  }
  return err("expected statement, got " + peek().debug());
}

// ---- statements parsed here ---------------------------------------------------

[[gnu::noinline]] ParseResult<Statement> Parser::transaction_statement() {
  TokenKind keyword = advance().kind;  // BEGIN, COMMIT or ROLLBACK
  skip(TokenKind::Transaction);
  skip_ident("work");
  if (keyword == TokenKind::Begin) return Statement(Statement::BeginTransaction{});
  if (keyword == TokenKind::Commit) return Statement(Statement::Commit{});
  return Statement(Statement::Rollback{});
}

ParseResult<Statement::Savepoint> Parser::parse_savepoint() {
  advance();  // SAVE or SAVEPOINT
  skip(TokenKind::Savepoint);
  skip(TokenKind::Transaction);
  Statement::Savepoint sp;
  if (auto name = expect_ident(); name.ok()) sp.name = std::move(name).value();
  return sp;
}

ParseResult<Statement::Print> Parser::parse_print() {
  advance();  // PRINT
  MARLIX_ASSIGN_OR_RETURN(e, parse_expr(0));
  return Statement::Print{std::move(e)};
}

ParseResult<Statement::Truncate> Parser::parse_truncate_statement() {
  MARLIX_ASSIGN_OR_RETURN(table, parse_truncate());
  return Statement::Truncate{std::move(table)};
}

ParseResult<Statement::Use> Parser::parse_use_statement() {
  MARLIX_ASSIGN_OR_RETURN(db, parse_use_database());
  return Statement::Use{std::move(db)};
}

ParseResult<Statement::Block> Parser::parse_block_statement() {
  MARLIX_ASSIGN_OR_RETURN(body, parse_block());
  return Statement::Block{std::move(body)};
}

ParseResult<ExecuteStmt> Parser::parse_execute() {
  advance();  // EXEC or EXECUTE
  ExecuteStmt exec;
  if (skip(TokenKind::LParen)) {
    MARLIX_ASSIGN_OR_RETURN(e, parse_expr(0));
    MARLIX_TRY(expect(TokenKind::RParen));
    exec.procedure = "@dynamic";
    exec.args.push_back(std::move(e));
    return exec;
  }
  MARLIX_ASSIGN_OR_RETURN(name, expect_qualified_ident());
  exec.procedure = std::move(name);
  while (!at(TokenKind::Go) && !at(TokenKind::Semicolon) && !at(TokenKind::Eof)) {
    if (at(TokenKind::AtIdent) && at(TokenKind::Eq, 1)) {
      advance();  // the parameter name is not kept
      advance();
    }
    MARLIX_ASSIGN_OR_RETURN(arg, parse_expr(0));
    exec.args.push_back(std::move(arg));
    if (!skip(TokenKind::Comma)) break;
  }
  return exec;
}

ParseResult<Statement> Parser::parse_return() {
  advance();  // RETURN
  if (!at(TokenKind::Semicolon) && !at(TokenKind::Eof)) {
    // A returned value has no meaning here; whatever it consumed stays consumed.
    (void)parse_expr(0);
  }
  return Statement(Statement::Empty{});
}

ParseResult<SetVarStmt> Parser::parse_set_var() {
  MARLIX_TRY(expect(TokenKind::Set));
  if (!at(TokenKind::AtIdent)) return err("expected @variable after SET, got " + peek().debug());
  SetVarStmt set;
  set.name = advance().text;
  MARLIX_TRY(expect(TokenKind::Eq));
  MARLIX_ASSIGN_OR_RETURN(value, parse_expr(0));
  set.value = std::move(value);
  return set;
}

ParseResult<Statement::Declare> Parser::parse_declare() {
  MARLIX_TRY(expect(TokenKind::Declare));
  if (!at(TokenKind::AtIdent))
    return err("expected @variable after DECLARE, got " + peek().debug());
  Statement::Declare decl;
  decl.name = advance().text;
  MARLIX_ASSIGN_OR_RETURN(type, parse_data_type());
  decl.data_type = type;
  if (skip(TokenKind::Eq)) {
    MARLIX_ASSIGN_OR_RETURN(value, parse_expr(0));
    decl.value = std::move(value);
  }
  return decl;
}

ParseResult<Statement::If> Parser::parse_if() {
  MARLIX_TRY(expect(TokenKind::If));
  Statement::If st;
  MARLIX_ASSIGN_OR_RETURN(cond, parse_expr(0));
  st.condition = std::move(cond);
  MARLIX_ASSIGN_OR_RETURN(then_branch, parse_statement_or_block());
  st.then_branch = std::move(then_branch);
  if (skip(TokenKind::Else)) {
    MARLIX_ASSIGN_OR_RETURN(else_branch, parse_statement_or_block());
    st.else_branch = std::move(else_branch);
  }
  return st;
}

// Parses one statement straight into `out`, keeping no copy of it in this
// frame (blocks and IF branches recurse through here).
[[gnu::noinline]] ParseStatus Parser::parse_statement_into(Statement& out) {
  ParseResult<Statement> r = parse_statement();
  if (!r.ok()) return ::marlix::err(std::move(r).error());
  out = std::move(r).value();
  return {};
}

ParseResult<std::vector<Statement>> Parser::parse_statement_or_block() {
  while (skip(TokenKind::Semicolon)) {
  }
  if (at(TokenKind::Begin)) return parse_block();
  std::vector<Statement> out(1);
  ParseStatus status = parse_statement_into(out[0]);
  if (!status.ok()) return ::marlix::err(std::move(status).error());
  return out;
}

ParseResult<std::vector<Statement>> Parser::parse_block() {
  NestingGuard guard(*this);
  MARLIX_TRY(check_nesting());
  MARLIX_TRY(expect(TokenKind::Begin));
  std::vector<Statement> out;
  for (;;) {
    while (skip(TokenKind::Semicolon)) {
    }
    if (at(TokenKind::End)) {
      advance();
      skip(TokenKind::Semicolon);
      return out;
    }
    if (at(TokenKind::Eof)) return err("expected END before end of input");
    out.emplace_back();
    ParseStatus status = parse_statement_into(out.back());
    if (!status.ok()) return ::marlix::err(std::move(status).error());
    if (out.back().is<Statement::Empty>()) out.pop_back();
  }
}

}  // namespace marlix::sql
