// The recursive-descent parser of the SQL dialect, over the finished token
// list of one batch. The first error of any kind ends the parse; nothing
// recovers or resynchronises. Nesting (parentheses, subqueries, blocks, IF)
// is bounded, and so is the depth of every expression tree it builds, so
// neither parsing nor any recursive walk of the result can exhaust the stack.
//
// The grammar is spread over several files: parser.cpp (token operations,
// statement dispatch, control and variable statements), parse_expr.cpp
// (expressions), parse_query.cpp (queries and data changes) and
// parse_definition.cpp (definitions, USE and logins).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory_charge.h"
#include "common/result.h"
#include "sql/ast.h"
#include "sql/lexer.h"
#include "sql/token.h"

namespace marlix::sql {

struct ParseError {
  std::string message;
  uint32_t line = 0;  // 0 with col 0 when the index is past the end of the tokens
  uint32_t col = 0;

  // "parse error at {line}:{col}: {message}"
  std::string to_string() const;
  // Lists the three fields by name.
  std::string debug() const;
};

template <class T>
using ParseResult = Result<T, ParseError>;
using ParseStatus = Result<void, ParseError>;

// Parses a whole batch: the statements in source order, or the display text
// of the first LexError or ParseError (and no statements).
Result<std::vector<Statement>> parse_batch(std::string_view text);
// The same over a batch already lexed (`tokens` as Lexer::tokenize gave them,
// ending with Eof), for a caller that reads the tokens first.
Result<std::vector<Statement>> parse_tokens(std::vector<Spanned> tokens);

// Parses a stored condition text (a CHECK constraint) on its own: the
// condition, or the display text of the error ("unexpected statement in
// check expression", "empty check expression" or a lex or parse error).
Result<Expr> parse_expr(std::string_view text);

// The name a keyword kind may stand for (its word in lower case), or nothing
// for the kinds that cannot be names.
std::optional<std::string> keyword_as_ident(TokenKind kind);

// Holds the token list (always ending with Eof) and the index of the current
// token. Reading at or past the end gives Eof. A parser over a Lexer reads
// the tokens as it needs them instead: a lexical error then reads as Eof
// (the caller asks lex_error() after the parse), and the tokens of finished
// statements can be dropped, so a batch of any length holds only the tokens
// of the statement being parsed.
class Parser {
 public:
  // Deepest nesting of parentheses, subqueries, blocks and IF statements.
  static constexpr uint32_t kMaxNesting = 128;
  // Deepest expression tree, counted as walkers recurse: a chain a + b + ...
  // is one level whatever its length (sql::left_spine), its operands and
  // every other node one level more.
  static constexpr uint32_t kMaxExprDepth = 1024;

  explicit Parser(std::vector<Spanned> tokens);
  // Reads from `lexer`, which must outlive the parser; the tokens read are
  // charged to the thread's current request (kChargedBytesPerToken), and
  // past the memory limit the text reads as ending there with the limit's
  // error as its lexical error.
  explicit Parser(Lexer& lexer);

  // Over a Lexer: drops the tokens before the current one. Only between
  // statements: references to dropped tokens dangle.
  void drop_consumed();
  // Over a Lexer: the first lexical error of the whole text, reading it to
  // its end if the parse stopped earlier. None over a token list.
  std::optional<LexError> lex_error();

  // ---- token operations ----------------------------------------------------
  const Token& peek(size_t ahead = 0) const {
    const Spanned* s = token_at(pos_ + ahead);
    return s != nullptr ? s->token : kEof;
  }
  // Whether the token `ahead` places on has this kind (nothing is consumed).
  bool at(TokenKind kind, size_t ahead = 0) const { return peek(ahead).kind == kind; }
  // Whether the token `ahead` places on is an Ident with this text (ASCII case ignored).
  bool at_ident(std::string_view word, size_t ahead = 0) const;
  // The current token, then moves past it (Eof at the end, without moving).
  const Token& advance();
  Token advance_take() { return advance(); }
  ParseStatus expect(TokenKind kind);
  bool skip(TokenKind kind);
  bool skip_ident(std::string_view word);
  ParseResult<std::string> expect_ident();
  ParseResult<std::string> expect_qualified_ident();
  ParseResult<int64_t> expect_int();
  void skip_to_end();
  // A ParseError at the current position.
  ParseError error(std::string message) const;
  Err<ParseError> err(std::string message) const {
    return Err<ParseError>{error(std::move(message))};
  }

  // Counts one level of nesting while alive; check it with enter_nesting().
  class NestingGuard {
   public:
    explicit NestingGuard(Parser& p) : p_(p) { ++p_.nesting_; }
    ~NestingGuard() { --p_.nesting_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

   private:
    Parser& p_;
  };
  // Fails with "nesting too deep" when more than kMaxNesting guards are alive.
  ParseStatus check_nesting() const;

  // ---- statements, control and variables (parser.cpp) ----------------------
  ParseResult<Statement> parse_statement();
  ParseResult<std::vector<Statement>> parse_block();
  ParseResult<std::vector<Statement>> parse_statement_or_block();
  ParseResult<Statement::If> parse_if();
  ParseResult<Statement::Declare> parse_declare();
  ParseResult<SetVarStmt> parse_set_var();
  ParseResult<ExecuteStmt> parse_execute();
  ParseResult<Statement> parse_return();

  // ---- expressions (parse_expr.cpp) ----------------------------------------
  ParseResult<Expr> parse_expr(uint8_t min_bp);
  ParseResult<Expr> parse_prefix();
  ParseResult<Expr> maybe_window(Expr function);
  ParseResult<std::vector<Expr>> parse_expr_list();

  // ---- queries and data changes (parse_query.cpp) --------------------------
  // parse_select guards its own nesting (a chain of set operations recurses).
  ParseResult<SelectStmt> parse_select();
  ParseResult<Statement> parse_with_cte();
  // The common table expressions after WITH (WITH itself already consumed).
  ParseResult<std::vector<Cte>> parse_cte_list();
  ParseResult<InsertStmt> parse_insert();
  ParseResult<UpdateStmt> parse_update();
  ParseResult<DeleteStmt> parse_delete();
  ParseResult<MergeStmt> parse_merge();
  ParseResult<std::string> parse_truncate();
  ParseResult<std::vector<SelectItem>> parse_select_items();
  ParseResult<TableRef> parse_table_ref();
  ParseResult<std::vector<OrderByItem>> parse_order_by();
  // A row count: a number, or a variable kept by name (without its first @)
  // for the server to evaluate.
  struct RowCount {
    uint64_t count = 0;
    std::optional<std::string> variable;
  };
  ParseResult<RowCount> parse_row_count();
  ParseResult<std::vector<std::string>> parse_ident_list();
  ParseResult<std::vector<Assignment>> parse_merge_assignments();

  // ---- definitions, USE and logins (parse_definition.cpp) ------------------
  ParseResult<CreateTableStmt> parse_create_table();
  ParseResult<ColumnDef> parse_column_def();
  ParseResult<TableConstraint> parse_table_constraint_body();
  ParseResult<std::vector<std::string>> parse_pk_col_list();
  ParseResult<std::optional<FkAction>> parse_fk_action_clause(TokenKind keyword);
  ParseResult<FkAction> parse_fk_action();
  ParseResult<DataType> parse_data_type();
  ParseResult<std::optional<uint32_t>> parse_paren_int_or_max();
  ParseResult<Statement::AlterTable> parse_alter_table();
  ParseResult<Statement::CreateIndex> parse_create_index();
  ParseResult<Statement::DropIndex> parse_drop_index();
  ParseResult<Statement::DropTable> parse_drop_table();
  ParseResult<Statement::CreateDatabase> parse_create_database();
  ParseResult<Statement::DropDatabase> parse_drop_database();
  ParseResult<std::string> parse_use_database();
  ParseResult<CreateLoginStmt> parse_create_login();
  ParseResult<Statement::DropLogin> parse_drop_login();
  ParseResult<AlterLoginStmt> parse_alter_login();
  ParseResult<std::string> parse_password_clause();

 private:
  ParseResult<Statement> dispatch_statement();
  template <class X>
  ParseResult<Statement> statement_from(ParseResult<X> (Parser::*parse)());
  ParseStatus parse_statement_into(Statement& out);
  ParseResult<Statement> transaction_statement();
  ParseResult<Statement::Savepoint> parse_savepoint();
  ParseResult<Statement::Print> parse_print();
  ParseResult<Statement::Truncate> parse_truncate_statement();
  ParseResult<Statement::Use> parse_use_statement();
  ParseResult<Statement::Block> parse_block_statement();

  // Parses the operator at the current token onto `left` (parse_expr step 3).
  ParseResult<Expr> parse_infix(Expr left, TokenKind op, uint8_t bp);
  ParseResult<Expr> parse_call(std::string name);
  ParseResult<Expr> parse_case();
  ParseResult<Expr> parse_exists();
  ParseResult<Expr> parse_cast();
  ParseResult<Expr> parse_convert();
  ParseResult<Expr> parse_keyword_function(std::string name);
  ParseStatus check_expr_depth(uint32_t depth) const;

  // Token `i` counted from the window's start, lexing up to it first when
  // reading from a Lexer. Every look at a token comes here, so the tokens
  // already at hand are found inline.
  const Spanned* token_at(size_t i) const {
    if (lexer_ == nullptr) return i < tokens_.size() ? &tokens_[i] : nullptr;
    if (i < window_->size()) return &(*window_)[i];
    return lex_to(i);
  }
  // token_at over a Lexer for a token not lexed yet.
  const Spanned* lex_to(size_t i) const;

  static const Token kEof;

  std::vector<Spanned> tokens_;
  // Reading from a Lexer: the tokens lexed and not yet dropped (a deque, so
  // that a reference to one stays valid while more are lexed), and the first
  // lexical error. Filled from const reads, hence mutable.
  Lexer* lexer_ = nullptr;
  // Made only when reading from a Lexer: an empty deque allocates.
  mutable std::optional<std::deque<Spanned>> window_;
  mutable std::optional<LexError> lex_error_;
  mutable bool lexed_all_ = false;
  MemoryCharge* charge_ = nullptr;  // the request's, reading from a Lexer
  size_t pos_ = 0;
  uint32_t nesting_ = 0;
  // Depth of the expression tree parse_prefix or parse_expr returned last.
  uint32_t last_depth_ = 0;
  // Deepest tree among the expressions returned since the enclosing
  // composite node started collecting its children.
  uint32_t max_depth_seen_ = 0;
};

}  // namespace marlix::sql
