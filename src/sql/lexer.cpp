// One pass over the batch with at most two bytes of look-ahead. Columns
// count bytes, so a multi-byte UTF-8 character advances the column by its
// length; only a line feed starts a new line.
#include "sql/lexer.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "common/huge_pages.h"
#include "common/memory_limit.h"
#include "common/request_memory.h"
#include "common/utf8.h"

namespace marlix::sql {

std::string LexError::to_string() const {
  if (memory_limit) return message;
  return "lex error at " + std::to_string(line) + ":" + std::to_string(col) + ": " + message;
}

LexError memory_limit_lex_error(uint32_t line, uint32_t col) {
  return LexError{memory_limit_message(), line, col, true};
}

std::string LexError::debug() const {
  return "LexError { message: " + debug_quote(message) + ", line: " + std::to_string(line) +
         ", col: " + std::to_string(col) + " }";
}

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_word_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_word_char(unsigned char c) { return is_word_start(c) || is_digit(c); }

std::optional<TokenKind> two_byte_operator(unsigned char a, unsigned char b) {
  switch (a) {
    case '<':
      if (b == '>') return TokenKind::Ne;
      if (b == '=') return TokenKind::Le;
      break;
    case '>':
      if (b == '=') return TokenKind::Ge;
      break;
    case '!':
      if (b == '=') return TokenKind::Ne;
      if (b == '<') return TokenKind::Ge;
      if (b == '>') return TokenKind::Le;
      break;
    case '|':
      if (b == '|') return TokenKind::Concat;
      break;
    case ':':
      if (b == ':') return TokenKind::DoubleColon;
      break;
  }
  return std::nullopt;
}

std::optional<TokenKind> one_byte_punctuation(unsigned char c) {
  switch (c) {
    case '=':
      return TokenKind::Eq;
    case '<':
      return TokenKind::Lt;
    case '>':
      return TokenKind::Gt;
    case '+':
      return TokenKind::Plus;
    case '-':
      return TokenKind::Minus;
    case '*':
      return TokenKind::Star;
    case '/':
      return TokenKind::Slash;
    case '%':
      return TokenKind::Percent;
    case '&':
      return TokenKind::Ampersand;
    case '|':
      return TokenKind::Pipe;
    case '^':
      return TokenKind::Caret;
    case '~':
      return TokenKind::Tilde;
    case '(':
      return TokenKind::LParen;
    case ')':
      return TokenKind::RParen;
    case ',':
      return TokenKind::Comma;
    case ';':
      return TokenKind::Semicolon;
    case '.':
      return TokenKind::Dot;
    case ':':
      return TokenKind::Colon;
  }
  return std::nullopt;
}

}  // namespace

void Lexer::bump() {
  if (at_end()) return;
  if (input_[pos_] == '\n') {
    ++line_;
    col_ = 1;
  } else {
    ++col_;
  }
  ++pos_;
}

Result<bool, LexError> Lexer::skip_blanks_and_comments() {
  while (!at_end() && peek() < '0') {
    unsigned char c = peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      bump();
    } else if (c == '-' && peek(1) == '-') {
      while (!at_end() && peek() != '\n') bump();
    } else if (c == '/' && peek(1) == '*') {
      bump();
      bump();
      while (!(peek() == '*' && peek(1) == '/')) {
        if (at_end()) return err(error_here("unterminated block comment"));
        bump();
      }
      bump();
      bump();
    } else {
      break;
    }
  }
  return true;
}

Result<std::vector<Spanned>, LexError> Lexer::tokenize() {
  std::vector<Spanned> out;
  // About one token per three bytes in statement-heavy text (a batch of
  // INSERTs runs close to that): reserving for it spares the list a regrowth,
  // which copies every token into fresh memory. Unused capacity is address
  // space only: its pages are never touched. The small slack keeps a short
  // statement's list (a point select) within the allocator's per-thread
  // cache, which a list of a kilobyte or more misses.
  out.reserve(input_.size() / 3 + 4);
  advise_huge_pages(out);
  MemoryCharge* const charge = current_request_memory();
  for (;;) {
    // Each token is lexed into its place in the list, not moved there.
    Spanned& s = out.emplace_back();
    MARLIX_TRY(read_token(s));
    if (charge != nullptr && !charge->add(kChargedBytesPerToken).ok())
      return err(memory_limit_lex_error(s.line, s.col));
    if (s.token.kind == TokenKind::Eof) return out;
  }
}

Result<Spanned, LexError> Lexer::next() {
  Spanned s;
  MARLIX_TRY(read_token(s));
  return s;
}

Result<bool, LexError> Lexer::read_token(Spanned& out) {
  MARLIX_TRY(skip_blanks_and_comments());
  token_begin_ = pos_;
  const uint32_t line = line_, col = col_;
  out.line = line;
  out.col = col;
  Token& tok = out.token;
  if (at_end()) {
    tok.kind = TokenKind::Eof;
    return true;
  }
  unsigned char c = peek();
  if (auto two = two_byte_operator(c, peek(1))) {
    bump();
    bump();
    tok.kind = *two;
  } else if (c == '!') {
    bump();
    return err(error_here("expected '=', '<', or '>' after '!'"));
  } else if (auto one = one_byte_punctuation(c)) {
    bump();
    tok.kind = *one;
  } else if (c == '\'') {
    MARLIX_ASSIGN_OR_RETURN(t, lex_string());
    tok = std::move(t);
  } else if ((c == 'N' || c == 'n') && peek(1) == '\'') {
    bump();  // the national-string prefix is dropped
    MARLIX_ASSIGN_OR_RETURN(t, lex_string());
    tok = std::move(t);
  } else if (c == '"' || c == '`') {
    MARLIX_ASSIGN_OR_RETURN(t, lex_quoted_ident(static_cast<char>(c)));
    tok = std::move(t);
  } else if (c == '[') {
    MARLIX_ASSIGN_OR_RETURN(t, lex_bracket_ident());
    tok = std::move(t);
  } else if (c == '@') {
    tok = lex_variable();
  } else if (is_digit(c)) {
    MARLIX_ASSIGN_OR_RETURN(t, lex_number());
    tok = std::move(t);
  } else if (is_word_start(c)) {
    lex_word_into(tok);
  } else {
    const size_t n = utf8_char_at(input_, pos_).length;
    return err(
        LexError{"unexpected character '" + std::string(input_.substr(pos_, n)) + "'", line, col});
  }
  return true;
}

Result<Token, LexError> Lexer::lex_string() {
  bump();  // opening quote
  std::string text;
  for (;;) {
    if (at_end()) return err(error_here("unterminated string literal"));
    char c = input_[pos_];
    bump();
    if (c == '\'') {
      if (peek() != '\'') break;
      bump();  // a doubled quote stands for one
    }
    text += c;
  }
  return Token::str_lit(std::move(text));
}

Result<Token, LexError> Lexer::lex_quoted_ident(char close) {
  bump();  // opening quote
  size_t start = pos_;
  while (!at_end() && input_[pos_] != close) bump();
  if (at_end()) return err(error_here("unterminated quoted identifier"));
  std::string text(input_.substr(start, pos_ - start));
  bump();  // closing quote
  return Token::ident(std::move(text));
}

Result<Token, LexError> Lexer::lex_bracket_ident() {
  bump();  // [
  std::string text;
  for (;;) {
    if (at_end()) return err(error_here("unterminated bracket identifier"));
    char c = input_[pos_];
    bump();
    if (c == ']') {
      if (peek() != ']') break;
      bump();  // ]] stands for ]
    }
    text += c;
  }
  return Token::ident(std::move(text));
}

Token Lexer::lex_variable() {
  bump();  // @
  size_t start = pos_;
  if (peek() == '@') bump();
  while (!at_end() && is_word_char(peek())) bump();
  return Token::at_ident(std::string(input_.substr(start, pos_ - start)));
}

Result<Token, LexError> Lexer::lex_number() {
  size_t start = pos_;
  while (is_digit(peek())) bump();
  if (peek() == '.' && is_digit(peek(1))) {
    bump();
    while (is_digit(peek())) bump();
    if (peek() == 'e' || peek() == 'E') {
      bump();
      if (peek() == '+' || peek() == '-') bump();
      size_t digits_start = pos_;
      while (is_digit(peek())) bump();
      if (pos_ == digits_start) return err(error_here("invalid float literal"));
    }
    std::string text(input_.substr(start, pos_ - start));
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: take the nearest value
      // (infinity or zero), as the C library rounds it.
      v = std::strtod(text.c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
      return err(error_here("invalid float literal"));
    }
    return Token::float_lit(v);
  }
  int64_t v = 0;
  auto r = std::from_chars(input_.data() + start, input_.data() + pos_, v);
  if (r.ec != std::errc()) return err(error_here("integer overflow"));
  return Token::int_lit(v);
}

void Lexer::lex_word_into(Token& tok) {
  size_t start = pos_;
  while (!at_end() && is_word_char(peek())) bump();
  std::string_view word = input_.substr(start, pos_ - start);
  if (auto kw = keyword_kind(word)) {
    tok.kind = *kw;
    return;
  }
  tok.kind = TokenKind::Ident;
  tok.text.assign(word);
}

}  // namespace marlix::sql
