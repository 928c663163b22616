#include "server/security/security_command.h"

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "sql/quoted.h"

namespace marlix::server {
namespace {

bool is_keyword(const SecurityWord& word, std::string_view keyword) {
  return !word.quoted && catalog::ascii_iequals(word.text, keyword);
}

bool is(const std::vector<SecurityWord>& words, size_t i, std::string_view keyword) {
  return is_keyword(words[i], keyword);
}

bool is_state(const SecurityWord& word) {
  return is_keyword(word, "GRANT") || is_keyword(word, "DENY") || is_keyword(word, "REVOKE");
}

void strip_both_ends(std::string_view& w, char c) {
  while (!w.empty() && w.front() == c) w.remove_prefix(1);
  while (!w.empty() && w.back() == c) w.remove_suffix(1);
}

// The plain-word rules: commas, then single and double quotes at both ends,
// then "[" at the start and "]" at the end. Cut as a view and copied once:
// every request's first word goes through here.
std::string plain_word(std::string_view w) {
  strip_both_ends(w, ',');
  strip_both_ends(w, '\'');
  strip_both_ends(w, '"');
  while (!w.empty() && w.front() == '[') w.remove_prefix(1);
  while (!w.empty() && w.back() == ']') w.remove_suffix(1);
  return std::string(w);
}

// Reads the words of a text one at a time.
class WordReader {
 public:
  explicit WordReader(std::string_view text) : text_(text) {}

  // The next word; nothing at the end of the text or at a bracket or quote
  // that never closes (then unterminated() holds).
  std::optional<SecurityWord> next() {
    skip_white_space();
    if (pos_ >= text_.size()) return std::nullopt;
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
    if (pos_ < text_.size() && sql::opens_quoted(text_[pos_])) {
      auto token = sql::read_quoted(text_.substr(pos_));
      if (!token) {
        unterminated_ = true;
        pos_ = text_.size();
        return std::nullopt;
      }
      pos_ += token->length;
      while (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
      return SecurityWord{std::move(token->value), true};
    }
    pos_ = start;
    while (pos_ < text_.size() && !at_white_space()) pos_ += piece_length();
    return SecurityWord{plain_word(text_.substr(start, pos_ - start)), false};
  }

  bool unterminated() const { return unterminated_; }

 private:
  size_t piece_length() const { return utf8_char_at(text_, pos_).length; }
  bool at_white_space() const {
    // Every request's text is probed for a command: ASCII, the common case,
    // is decided without the Unicode tables (its white space is tab to
    // carriage return and the space).
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return catalog::is_unicode_white_space(utf8_char_at(text_, pos_).value);
  }
  void skip_white_space() {
    while (pos_ < text_.size() && at_white_space()) pos_ += piece_length();
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool unterminated_ = false;
};

}  // namespace

std::optional<std::vector<SecurityWord>> split_security_words(std::string_view text) {
  WordReader reader(text);
  std::vector<SecurityWord> words;
  while (auto word = reader.next()) words.push_back(std::move(*word));
  if (reader.unterminated()) return std::nullopt;
  return words;
}

std::optional<Result<SecurityCommand>> parse_security_command(std::string_view text) {
  std::string_view t = catalog::trim_unicode_white_space(text);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  t = catalog::trim_unicode_white_space(t);
  // Every command starts with ALTER or a permission state: any other text
  // (a bulk load of megabytes, say) is not split into words at all. A text
  // that starts with a letter has that letter and those after it as its
  // first word's start: one that starts with none of them is no command,
  // which every request's text is asked.
  const char first = t.empty() ? '\0' : t.front();
  if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) {
    bool head = false;
    for (std::string_view word : {"ALTER", "GRANT", "DENY", "REVOKE"})
      head = head ||
             (t.size() >= word.size() && catalog::ascii_iequals(t.substr(0, word.size()), word));
    if (!head) return std::nullopt;
  }
  WordReader reader(t);
  std::optional<SecurityWord> head = reader.next();
  if (!head || !(is_keyword(*head, "ALTER") || is_state(*head))) return std::nullopt;
  std::vector<SecurityWord> w{std::move(*head)};
  while (auto word = reader.next()) w.push_back(std::move(*word));
  if (reader.unterminated()) return std::nullopt;

  std::optional<SecurityCommand> command;
  size_t used = 0;
  if (w.size() >= 8 && is(w, 0, "ALTER") && is(w, 1, "DATABASE") && is(w, 3, "ROLE") &&
      is(w, 5, "FOR") && is(w, 6, "LOGIN")) {
    command = SetDatabaseRoleCommand{w[2].text, w[7].text, w[4].text};
    used = 8;
  } else if (w.size() >= 9 && is(w, 0, "ALTER") && is(w, 1, "DATABASE") && is_state(w[3]) &&
             is(w, 5, "ON") && is(w, 7, "TO")) {
    command = SetObjectPermissionCommand{catalog::unicode_upper(w[3].text), w[4].text,
                                         w[2].text + ":" + w[6].text, w[8].text};
    used = 9;
  } else if (w.size() >= 6 && is_state(w[0]) && is(w, 2, "ON") && is(w, 4, "TO")) {
    command = SetObjectPermissionCommand{catalog::unicode_upper(w[0].text), w[1].text, w[3].text,
                                         w[5].text};
    used = 6;
  }
  if (!command) {
    // The permission forms with FROM in place of TO (as REVOKE is written
    // elsewhere): a command in error that says so, not a batch that fails
    // on its first word.
    const bool in_database = w.size() >= 9 && is(w, 0, "ALTER") && is(w, 1, "DATABASE") &&
                             is_state(w[3]) && is(w, 5, "ON") && is(w, 7, "FROM");
    const bool plain = w.size() >= 6 && is_state(w[0]) && is(w, 2, "ON") && is(w, 4, "FROM");
    if (!in_database && !plain) return std::nullopt;
    const std::string state = catalog::unicode_upper(w[in_database ? 3 : 0].text);
    return Result<SecurityCommand>(
        err(state + " takes TO, not FROM: " + state + " <permission> ON <object> TO <login>"));
  }
  if (w.size() > used) {
    // A command followed by anything else (say "; SELECT 1") must not run as
    // a command on a mangled last word, nor let the rest slip past unchecked.
    std::string rest;
    for (size_t i = used; i < w.size(); ++i) rest += (i > used ? " " : "") + w[i].text;
    return Result<SecurityCommand>(
        err("unexpected text after security command: " + single_quoted(rest)));
  }
  return Result<SecurityCommand>(std::move(*command));
}

}  // namespace marlix::server
