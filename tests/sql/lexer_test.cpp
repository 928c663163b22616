// The lexer: token kinds and values with their positions, keyword and name
// rules, comments, numbers, and every error with its position.
#include "sql/lexer.h"

#include <gtest/gtest.h>

namespace marlix::sql {
namespace {

using K = TokenKind;

// Records a lexer failure as a test failure but still returns an empty list, so the caller's own
// size checks report it too.
std::vector<Spanned> lex(const std::string& text) {
  auto r = Lexer(text).tokenize();
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? r.value() : std::vector<Spanned>{};
}

// Debug texts of all tokens, joined by spaces (Eof included).
std::string kinds(const std::string& text) {
  std::string out;
  for (const Spanned& s : lex(text)) {
    if (!out.empty()) out += ' ';
    out += s.token.debug();
  }
  return out;
}

TEST(LexerTest, TokensOfSmallInputs) {
  struct Case {
    const char* input;
    // Numbers need digits on both sides of the dot to be floats, and an exponent only follows a
    // fraction. As a result ".5", "1." and "1e5" split into several tokens, and a minus sign is
    // always its own token.
    const char* tokens;
  } cases[] = {
      {"", "Eof"},
      {"  -- only a comment", "Eof"},
      {"select SELECT SeLeCt", "Select Select Select Eof"},
      {"[select] \"select\" `select`", "Ident(\"select\") Ident(\"select\") Ident(\"select\") Eof"},
      {"SOME any AUTO_INCREMENT", "Any Any AutoIncrement Eof"},
      {"TRAN USE DATABASE LOGIN USER WORK",
       "Ident(\"TRAN\") Ident(\"USE\") Ident(\"DATABASE\") Ident(\"LOGIN\") Ident(\"USER\") "
       "Ident(\"WORK\") Eof"},
      {"datetime2 UniqueIdentifier smalldatetime", "DateTime2 UniqueIdentifier SmallDateTime Eof"},
      {"'it''s'", "StrLit(\"it's\") Eof"},
      {"N'abc' n'abc'", "StrLit(\"abc\") StrLit(\"abc\") Eof"},
      {"N 'abc'", "Ident(\"N\") StrLit(\"abc\") Eof"},
      {"[a]]b] [] \"\"", "Ident(\"a]b\") Ident(\"\") Ident(\"\") Eof"},
      {"\"a\"\"b\"", "Ident(\"a\") Ident(\"b\") Eof"},
      {"[a\"b] \"a]b\" `a[b`", "Ident(\"a\\\"b\") Ident(\"a]b\") Ident(\"a[b\") Eof"},
      {"a--x", "Ident(\"a\") Eof"},
      {"/* a /* b */ c */", "Ident(\"c\") Star Slash Eof"},
      {"1.5E+3 2.5e-1 3.0E2", "FloatLit(1500) FloatLit(0.25) FloatLit(300) Eof"},
      {"1.2.3", "FloatLit(1.2) Dot IntLit(3) Eof"},
      {".5 1. 1e5", "Dot IntLit(5) IntLit(1) Dot IntLit(1) Ident(\"e5\") Eof"},
      {"12abc", "IntLit(12) Ident(\"abc\") Eof"},
      {"9223372036854775807", "IntLit(9223372036854775807) Eof"},
      {"-5", "Minus IntLit(5) Eof"},
      {"@total @@ROWCOUNT @ @a.b",
       "AtIdent(\"total\") AtIdent(\"@ROWCOUNT\") AtIdent(\"\") AtIdent(\"a\") Dot Ident(\"b\") "
       "Eof"},
      {"<> != <= !> >= !< || :: < > = |", "Ne Ne Le Le Ge Ge Concat DoubleColon Lt Gt Eq Pipe Eof"},
      {"+-*/%&^~(),;.:",
       "Plus Minus Star Slash Percent Ampersand Caret Tilde LParen RParen Comma "
       "Semicolon Dot Colon Eof"},
      {"a\tb\r\nc", "Ident(\"a\") Ident(\"b\") Ident(\"c\") Eof"},
      {"_x1 x_2", "Ident(\"_x1\") Ident(\"x_2\") Eof"},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(c.input), c.tokens) << c.input;
}

// Lines and columns are 1-based. Eof sits just past the last character: in "a b" it is at 1:4.
// "\r\n" counts as one line break.
TEST(LexerTest, Positions) {
  struct Case {
    const char* input;
    std::vector<std::pair<uint32_t, uint32_t>> positions;  // of every token, Eof last
  } cases[] = {
      {"", {{1, 1}}},
      {"a b", {{1, 1}, {1, 3}, {1, 4}}},
      {"  -- c\n/* x */", {{2, 8}}},
      {"a\n  b", {{1, 1}, {2, 3}, {2, 4}}},
      // A multi-byte character counts one column per byte.
      {"'é' x", {{1, 1}, {1, 6}, {1, 7}}},
      // A literal spanning lines is positioned at its quote.
      {"'a\nb' x", {{1, 1}, {2, 4}, {2, 5}}},
      {"/* a\n\n */ x", {{3, 5}, {3, 6}}},
      {"<>x", {{1, 1}, {1, 3}, {1, 4}}},
      {"\r\nx", {{2, 1}, {2, 2}}},
  };
  for (const Case& c : cases) {
    // Sizes are asserted first so that indexing positions stays in range.
    auto tokens = lex(c.input);
    ASSERT_EQ(tokens.size(), c.positions.size()) << c.input;
    for (size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].line, c.positions[i].first) << c.input << " token " << i;
      EXPECT_EQ(tokens[i].col, c.positions[i].second) << c.input << " token " << i;
    }
  }
}

// String and bracketed identifier values keep their raw text, including a newline and non-ASCII
// bytes.
TEST(LexerTest, ValuesKeepTheirText) {
  auto tokens = lex("'naïve\nline' [日本] MyTable @Var 42 0.1");
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_EQ(tokens[0].token.text, "naïve\nline");
  EXPECT_EQ(tokens[1].token.text, "日本");
  EXPECT_EQ(tokens[2].token, Token::ident("MyTable"));
  EXPECT_EQ(tokens[3].token, Token::at_ident("Var"));
  EXPECT_EQ(tokens[4].token, Token::int_lit(42));
  EXPECT_EQ(tokens[5].token, Token::float_lit(0.1));
  EXPECT_EQ(tokens[6].token.kind, K::Eof);
}

// Unterminated constructs report the position just past the input's end; for example, "'abc"
// reports col 5. Overflow reports the column after the digits: the 19 digits of
// "9223372036854775808" give col 20. A stray character is reported at its own column.
TEST(LexerTest, Errors) {
  struct Case {
    std::string input;
    const char* message;
    uint32_t line, col;
  } cases[] = {
      {"!", "expected '=', '<', or '>' after '!'", 1, 2},
      {"a !x", "expected '=', '<', or '>' after '!'", 1, 4},
      {"/* open", "unterminated block comment", 1, 8},
      {"x /* a\nb", "unterminated block comment", 2, 2},
      {"'abc", "unterminated string literal", 1, 5},
      {"'it''", "unterminated string literal", 1, 6},
      {"\"abc", "unterminated quoted identifier", 1, 5},
      {"`abc", "unterminated quoted identifier", 1, 5},
      {"[abc", "unterminated bracket identifier", 1, 5},
      {"[a]]", "unterminated bracket identifier", 1, 5},
      {"9223372036854775808", "integer overflow", 1, 20},
      {"x 99999999999999999999 y", "integer overflow", 1, 23},
      {"1.5e", "invalid float literal", 1, 5},
      {"1.5e+", "invalid float literal", 1, 6},
      {"\f", "unexpected character '\f'", 1, 1},
      {"\v", "unexpected character '\v'", 1, 1},
      {"#", "unexpected character '#'", 1, 1},
      {"$", "unexpected character '$'", 1, 1},
      {"?", "unexpected character '?'", 1, 1},
      {"\\", "unexpected character '\\'", 1, 1},
      {"{", "unexpected character '{'", 1, 1},
      {"}", "unexpected character '}'", 1, 1},
      {"]", "unexpected character ']'", 1, 1},
      {"a\n  #", "unexpected character '#'", 2, 3},
      {"é", "unexpected character 'é'", 1, 1},
      {"x 日", "unexpected character '日'", 1, 3},
      // A broken sequence is named by its bytes up to where it breaks.
      {"\xC3 A", "unexpected character '\xC3'", 1, 1},
      {"\xE6\x97", "unexpected character '\xE6\x97'", 1, 1},
      {"\xFF\x80", "unexpected character '\xFF'", 1, 1},
  };
  for (const Case& c : cases) {
    auto r = Lexer(c.input).tokenize();
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
    EXPECT_EQ(r.error().line, c.line) << c.input;
    EXPECT_EQ(r.error().col, c.col) << c.input;
  }
}

TEST(LexerTest, NulByteIsAnUnexpectedCharacter) {
  // The length 3 keeps the embedded NUL, which a plain literal would end at.
  auto r = Lexer(std::string("a\0b", 3)).tokenize();
  ASSERT_FALSE(r.ok());
  // The expected message is 24 bytes: 22 before the NUL, the NUL, and the closing quote.
  EXPECT_EQ(r.error().message, std::string("unexpected character '\0'", 24));
  EXPECT_EQ(r.error().col, 2u);
}

// Debug forms escape quotes, backslashes and newlines. Token equality compares values for valued
// kinds, and identifier comparison is case-sensitive.
TEST(LexerTest, DisplayAndDebugForms) {
  LexError e{"integer overflow", 3, 7};
  EXPECT_EQ(e.to_string(), "lex error at 3:7: integer overflow");
  EXPECT_EQ(e.debug(), "LexError { message: \"integer overflow\", line: 3, col: 7 }");
  EXPECT_EQ(Token::str_lit("a\"b\\c\nd").debug(), "StrLit(\"a\\\"b\\\\c\\nd\")");
  EXPECT_EQ(Token::of(K::Semicolon).debug(), "Semicolon");
  EXPECT_EQ(Token::float_lit(0.1).debug(), "FloatLit(0.1)");
  EXPECT_EQ(Token::int_lit(-3).debug(), "IntLit(-3)");
  // Equality compares values only for valued kinds.
  EXPECT_EQ(Token::float_lit(1.0), Token::float_lit(1.0));
  EXPECT_NE(Token::ident("a"), Token::ident("A"));
  EXPECT_NE(Token::ident("a"), Token::str_lit("a"));
  // Pins the enum numbering: Eof must stay last so that kTokenKindCount covers every kind in loops
  // over all kinds.
  EXPECT_EQ(static_cast<int>(K::Image), 145);
  EXPECT_EQ(static_cast<int>(K::IntLit), 146);
  EXPECT_EQ(static_cast<int>(K::Eof), kTokenKindCount - 1);
}

}  // namespace
}  // namespace marlix::sql
