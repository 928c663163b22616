/*
 * Recognises the security command forms in a request's text. parse_security_command trims white
 * space and trailing semicolons, then looks only at the first word: unless it is ALTER, GRANT,
 * DENY or REVOKE the text is not a command and is never split further. Otherwise
 * split_security_words cuts the whole text into words, fixed word positions pick the form, and its
 * words fill the command struct; words beyond the form make an error.
 */
#include "server/security_command.h"

#include <algorithm>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "catalog/utf8.h"

namespace marlix::server {
namespace {

// No bounds check: every caller tests the word count first.
bool is(const std::vector<std::string>& words, size_t i, std::string_view keyword) {
  return catalog::ascii_iequals(words[i], keyword);
}

bool is_state(const std::string& word) {
  return catalog::ascii_iequals(word, "GRANT") || catalog::ascii_iequals(word, "DENY") ||
         catalog::ascii_iequals(word, "REVOKE");
}

// ",,a,," becomes "a"; a word of commas only becomes empty because e stops at b.
void strip_both_ends(std::string& w, char c) {
  size_t b = 0;
  while (b < w.size() && w[b] == c) ++b;
  size_t e = w.size();
  while (e > b && w[e - 1] == c) --e;
  w = w.substr(b, e - b);
}

// Byte length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::vector<std::string> split_security_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  bool in_word = false;
  size_t i = 0;
  while (i < text.size()) {
    // min keeps a lead byte near the end from reaching past the text; each code point is tested
    // alone, and it is white space when trimming removes all of it.
    size_t len = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string_view piece = text.substr(i, len);
    bool space = catalog::trim_unicode_white_space(piece).empty();
    if (space) {
      if (in_word) words.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.append(piece);
      in_word = true;
    }
    i += len;
  }
  if (in_word) words.push_back(std::move(current));
  // Commas go first, then quotes, then brackets, so "'bob'," becomes bob; only the outer brackets
  // go, so "[dbo].[t]" becomes "dbo].[t".
  for (auto& w : words) {
    strip_both_ends(w, ',');
    strip_both_ends(w, '\'');
    strip_both_ends(w, '"');
    size_t b = 0;
    while (b < w.size() && w[b] == '[') ++b;
    w.erase(0, b);
    while (!w.empty() && w.back() == ']') w.pop_back();
  }
  return words;
}

std::optional<Result<SecurityCommand>> parse_security_command(std::string_view text) {
  std::string_view t = catalog::trim_unicode_white_space(text);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  t = catalog::trim_unicode_white_space(t);
  // Every command starts with ALTER or a permission state: any other text
  // (a bulk load of megabytes, say) is not split into words at all.
  size_t first_end = 0;
  while (first_end < t.size()) {
    size_t len = std::min(sequence_length(static_cast<unsigned char>(t[first_end])), t.size() - first_end);
    if (catalog::trim_unicode_white_space(t.substr(first_end, len)).empty()) break;
    first_end += len;
  }
  std::vector<std::string> head = split_security_words(t.substr(0, first_end));
  if (head.empty() || !(is(head, 0, "ALTER") || is_state(head[0]))) return std::nullopt;
  std::vector<std::string> w = split_security_words(t);

  std::optional<SecurityCommand> command;
  size_t used = 0;
  // ALTER DATABASE sales ROLE reader FOR LOGIN ann gives database sales, login ann, role reader;
  // is_state on word 3 keeps the next form from matching ROLE.
  if (w.size() >= 8 && is(w, 0, "ALTER") && is(w, 1, "DATABASE") && is(w, 3, "ROLE") &&
      is(w, 5, "FOR") && is(w, 6, "LOGIN")) {
    command = SetDatabaseRoleCommand{w[2], w[7], w[4]};
    used = 8;
  } else if (w.size() >= 9 && is(w, 0, "ALTER") && is(w, 1, "DATABASE") && is_state(w[3]) &&
             is(w, 5, "ON") && is(w, 7, "TO")) {
    // ALTER DATABASE sales GRANT SELECT ON t TO ann stores the object as "sales:t".
    command = SetObjectPermissionCommand{catalog::unicode_upper(w[3]), w[4], w[2] + ":" + w[6], w[8]};
    used = 9;
  } else if (w.size() >= 6 && is_state(w[0]) && is(w, 2, "ON") && is(w, 4, "TO")) {
    command = SetObjectPermissionCommand{catalog::unicode_upper(w[0]), w[1], w[3], w[5]};
    used = 6;
  }
  if (!command) return std::nullopt;
  if (w.size() > used) {
    // A command followed by anything else (say "; SELECT 1") must not run as
    // a command on a mangled last word, nor let the rest slip past unchecked.
    std::string rest;
    // The rest is rebuilt from the stripped words joined by single spaces, so "... TO ann extra,
    // 'x'" reports 'extra x'.
    for (size_t i = used; i < w.size(); ++i) rest += (i > used ? " " : "") + w[i];
    return Result<SecurityCommand>(err("unexpected text after security command: '" + rest + "'"));
  }
  return Result<SecurityCommand>(std::move(*command));
}

}  // namespace marlix::server
