// Tokens of the SQL dialect. A token is a kind plus, for the five valued
// kinds (IntLit, FloatLit, StrLit, Ident, AtIdent), a value. Keywords are
// kinds of their own; names keep the case they were written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlix::sql {

// 175 kinds in declaration order: keywords and type words (0..145), valued
// kinds (146..150), punctuation and the end marker (151..174).
enum class TokenKind : uint8_t {
  Select,
  From,
  Where,
  Insert,
  Into,
  Values,
  Update,
  Set,
  Delete,
  Merge,
  Create,
  Table,
  Drop,
  Alter,
  Add,
  Column,
  Index,
  Unique,
  Primary,
  Key,
  References,
  Default,
  Constraint,
  Foreign,
  Check,
  Truncate,
  Identity,
  AutoIncrement,
  Procedure,
  Proc,
  Exec,
  Execute,
  Return,
  Go,
  Output,
  Declare,
  Print,
  And,
  Or,
  Not,
  In,
  Like,
  Between,
  Is,
  Exists,
  All,
  Any,
  Null,
  True,
  False,
  As,
  Distinct,
  Order,
  By,
  Asc,
  Desc,
  Group,
  Having,
  Limit,
  Offset,
  Top,
  Fetch,
  Next,
  First,
  Rows,
  Row,
  Only,
  Join,
  Inner,
  Left,
  Right,
  Full,
  Outer,
  Cross,
  On,
  Union,
  Intersect,
  Except,
  Begin,
  Commit,
  Rollback,
  Transaction,
  Save,
  Savepoint,
  Case,
  When,
  Then,
  Else,
  End,
  Cast,
  Count,
  Sum,
  Avg,
  Min,
  Max,
  Coalesce,
  Convert,
  With,
  Over,
  Partition,
  Cascade,
  Restrict,
  Using,
  Matched,
  If,
  While,
  Break,
  Continue,
  Goto,
  Throw,
  Raiserror,
  Try,
  Catch,
  Int,
  Integer,
  Bigint,
  Smallint,
  Float,
  Double,
  Real,
  Numeric,
  Decimal,
  Varchar,
  Char,
  Text,
  Boolean,
  Bool,
  Date,
  Time,
  Timestamp,
  Datetime,
  TinyInt,
  Bit,
  NVarchar,
  NChar,
  NText,
  UniqueIdentifier,
  Money,
  SmallMoney,
  DateTime2,
  DateTimeOffset,
  SmallDateTime,
  VarBinary,
  Binary,
  Xml,
  Image,
  // Valued kinds.
  IntLit,
  FloatLit,
  StrLit,
  Ident,
  AtIdent,
  // Punctuation and the end marker.
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Concat,
  Ampersand,
  Pipe,
  Caret,
  Tilde,
  LParen,
  RParen,
  Comma,
  Semicolon,
  Dot,
  Colon,
  DoubleColon,
  Eof,
};

inline constexpr int kTokenKindCount = 175;

// The kind's name as written above ("Select", "IntLit", "Eof").
const char* token_kind_name(TokenKind kind);

// The keyword kind of a word (any case), or nothing: "some" gives Any,
// "auto_increment" gives AutoIncrement.
std::optional<TokenKind> keyword_kind(std::string_view word);

// The upper-case word of a keyword kind ("AUTO_INCREMENT"; Any gives "ANY").
// Empty for non-keyword kinds.
std::string_view keyword_word(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::Eof;
  int64_t int_value = 0;   // IntLit
  double float_value = 0;  // FloatLit
  std::string text;        // StrLit, Ident, AtIdent

  static Token of(TokenKind k) { return Token{k, 0, 0, {}}; }
  static Token int_lit(int64_t v) { return Token{TokenKind::IntLit, v, 0, {}}; }
  static Token float_lit(double v) { return Token{TokenKind::FloatLit, 0, v, {}}; }
  static Token str_lit(std::string s) { return Token{TokenKind::StrLit, 0, 0, std::move(s)}; }
  static Token ident(std::string s) { return Token{TokenKind::Ident, 0, 0, std::move(s)}; }
  static Token at_ident(std::string s) { return Token{TokenKind::AtIdent, 0, 0, std::move(s)}; }

  // Same kind and, for valued kinds, equal values (floats by numeric value).
  bool operator==(const Token& other) const;

  // "Select", "Comma", "IntLit(42)", "Ident(\"foo\")".
  std::string debug() const;
};

// Text in double quotes with backslash escapes for quotes, backslashes and
// control characters, as shown in debug texts.
std::string debug_quote(std::string_view text);

// A token with the line and column (both from 1) of its first character.
struct Spanned {
  Token token;
  uint32_t line = 1;
  uint32_t col = 1;
};

}  // namespace marlix::sql
