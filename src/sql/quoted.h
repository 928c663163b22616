// Quoted names and texts outside a full batch: commands that are not SQL
// statements (security commands, dot-command arguments) read a bracketed
// name or a quoted text by the rules the lexer applies inside a batch.
// Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marlix::sql {

struct QuotedToken {
  std::string value;  // the text between the delimiters, escapes undone
  size_t length = 0;  // bytes consumed, both delimiters included
};

// The quoted token that opens at text[0]: "[" runs to its "]", a single or
// double quote to the next quote of its kind; inside, the closing character
// written twice stands for one ("[a]]b]" is a]b, 'it''s' is it's). Nothing
// when text does not open with one of the three or the token never closes.
std::optional<QuotedToken> read_quoted(std::string_view text);

// Whether `c` opens a quoted token.
inline bool opens_quoted(char c) { return c == '[' || c == '\'' || c == '"'; }

}  // namespace marlix::sql
