// The lexer: turns the whole text of one batch into tokens, each with its
// line and column, ending with Eof at the position just past the input. The
// first lexical error stops the run; no tokens are returned alongside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sql/token.h"

namespace marlix::sql {

struct LexError {
  std::string message;
  uint32_t line = 0;
  uint32_t col = 0;
  // The text was not read further because its tokens would pass the
  // server's memory limit; the message is the limit's.
  bool memory_limit = false;

  // "lex error at {line}:{col}: {message}", or the limit's message alone.
  std::string to_string() const;
  // Lists the three fields by name.
  std::string debug() const;
};

// What one token and its share of the syntax tree parsed from it hold, as
// charged against the memory of the request being served
// (common/request_memory.h) for every token that tokenize() returns or a
// parser reads from a Lexer: an item of a long IN list (a number and a
// comma) costs two tokens, its list slot and its expression node.
inline constexpr std::uint64_t kChargedBytesPerToken = 160;

// The error of a text whose tokens would pass the memory limit.
LexError memory_limit_lex_error(uint32_t line, uint32_t col);

// Reads one batch. Holds the input bytes (UTF-8), the byte offset and the
// line and column of the current byte. Not reusable after tokenize().
class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}

  // The whole text; its tokens are charged to the thread's current request.
  Result<std::vector<Spanned>, LexError> tokenize();
  // The next token, for a reader that takes them one at a time: Eof at the
  // end (again on every later call), or the error that tokenize() would
  // stop at. After an error the lexer is not read further.
  Result<Spanned, LexError> next();
  // The bytes of the token the last next() read (or failed on):
  // [token_begin(), token_end()), past blanks and comments.
  size_t token_begin() const { return token_begin_; }
  size_t token_end() const { return pos_; }

  // Called on the opening single quote; consumes through the closing one.
  Result<Token, LexError> lex_string();
  // Called on the opening quote (" or `); consumes through `close`.
  Result<Token, LexError> lex_quoted_ident(char close);

 private:
  bool at_end() const { return pos_ >= input_.size(); }
  unsigned char peek(size_t ahead = 0) const {
    return pos_ + ahead < input_.size() ? static_cast<unsigned char>(input_[pos_ + ahead]) : 0;
  }
  void bump();  // consumes one byte, keeping line and column
  LexError error_here(std::string message) const {
    return LexError{std::move(message), line_, col_};
  }

  Result<bool, LexError> skip_blanks_and_comments();
  Result<Token, LexError> lex_bracket_ident();
  Result<Token, LexError> lex_number();
  Token lex_variable();
  // Into a token that holds nothing yet.
  void lex_word_into(Token& tok);
  // The next token into `out`, which holds nothing yet: next()'s token, or
  // its error.
  Result<bool, LexError> read_token(Spanned& out);

  std::string_view input_;
  size_t pos_ = 0;
  size_t token_begin_ = 0;
  uint32_t line_ = 1;
  uint32_t col_ = 1;
};

}  // namespace marlix::sql
