/*
 * Reads one bracketed or quoted token from the start of a text, undoing doubled closing
 * characters.
 */
#include "sql/quoted.h"

namespace marlix::sql {

std::optional<QuotedToken> read_quoted(std::string_view text) {
  if (text.empty() || !opens_quoted(text[0])) return std::nullopt;
  const char close = text[0] == '[' ? ']' : text[0];
  QuotedToken out;
  size_t i = 1;
  for (;;) {
    size_t at = text.find(close, i);
    if (at == std::string_view::npos) return std::nullopt;
    out.value.append(text.substr(i, at - i));
    // For 'it''s', the quote found at 3 is doubled, so the search resumes at 5; a single closer
    // ends the token.
    if (at + 1 < text.size() && text[at + 1] == close) {
      out.value += close;  // doubled: one closing character, and the token goes on
      i = at + 2;
      continue;
    }
    out.length = at + 1;
    return out;
  }
}

}  // namespace marlix::sql
