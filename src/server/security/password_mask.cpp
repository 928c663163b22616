#include "server/security/password_mask.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "common/ascii.h"
#include "common/quoted.h"
#include "sql/lexer.h"

namespace marlix::server {
namespace {

using K = sql::TokenKind;

constexpr std::string_view kMasked = "'***'";
constexpr std::string_view kPassword = "password";
// Quoted texts inside quoted texts are read this deep; deeper ones are
// masked as text that cannot be read.
constexpr int kMaxDepth = 16;
// A masked value this short is not looked for in error texts, where it
// would mostly hit ordinary words.
constexpr size_t kShortestNamedValue = 4;

// The mentions of masked values an error may make, as found. One longer than
// the error cannot be in it and is not kept: a long literal is not copied
// over and over for a short error.
class Mentions {
 public:
  explicit Mentions(size_t longest) : longest_(longest) {}
  bool wants(size_t size) const { return size <= longest_; }
  void add(std::string mention) {
    if (wants(mention.size())) list_.push_back(std::move(mention));
  }
  void clear() { list_.clear(); }
  std::vector<std::string> take() { return std::move(list_); }

 private:
  const size_t longest_;
  std::vector<std::string> list_;
};

// The ways an error may name `token`, whose value is `value`: by its debug
// text, by the value itself or debug-quoted, and, for a long value, by its
// first bytes, as a message quotes it (common/quoted.h).
void add_mentions(const sql::Token& token, std::string_view value, Mentions& named) {
  named.add(token.debug());
  if (value.size() < kShortestNamedValue) return;
  if (named.wants(value.size())) {
    named.add(std::string(value));
    named.add(sql::debug_quote(value));
  }
  const std::string_view shown = quoted_part(value);
  if (shown.size() < value.size() && shown.size() >= kShortestNamedValue)
    named.add(std::string(shown));
}

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `text` holds `word` (lower case) in any ASCII letter case, or npos.
// A Horspool search: most bytes of a long text are skipped unread.
size_t find_word(std::string_view text, std::string_view word) {
  const size_t n = word.size();
  if (n == 0 || text.size() < n) return n == 0 ? 0 : std::string_view::npos;
  // A request's text is mostly short: reading it byte by byte costs less
  // than filling the skip table.
  if (text.size() < 256) {
    for (size_t i = 0; i + n <= text.size(); ++i) {
      if (lower_byte(text[i]) != word[0]) continue;
      size_t k = 1;
      while (k < n && lower_byte(text[i + k]) == word[k]) ++k;
      if (k == n) return i;
    }
    return std::string_view::npos;
  }
  size_t skip[256];
  std::fill(std::begin(skip), std::end(skip), n);
  for (size_t k = 0; k + 1 < n; ++k) {
    skip[static_cast<unsigned char>(word[k])] = n - 1 - k;
    if (word[k] >= 'a' && word[k] <= 'z')
      skip[static_cast<unsigned char>(word[k] - 'a' + 'A')] = n - 1 - k;
  }
  for (size_t i = n - 1; i < text.size(); i += skip[static_cast<unsigned char>(text[i])]) {
    if (lower_byte(text[i]) != word[n - 1]) continue;
    size_t k = 0;
    while (k + 1 < n && lower_byte(text[i + 1 - n + k]) == word[k]) ++k;
    if (k + 1 == n) return i + 1 - n;
  }
  return std::string_view::npos;
}

bool contains_word(std::string_view text, std::string_view word) {
  return find_word(text, word) != std::string_view::npos;
}

// Without the words PASSWORD, CREATE or ALTER, and LOGIN or USER (in some
// letter case) no login statement carries a password, and the text need not
// be lexed: a bulk load is megabytes of text.
bool may_hold_login_password(std::string_view text) {
  return contains_word(text, kPassword) &&
         (contains_word(text, "login") || contains_word(text, "user")) &&
         (contains_word(text, "create") || contains_word(text, "alter"));
}

// Text that holds the word PASSWORD and cannot be read as tokens (or a
// comment): any byte after the word may be the password, and so may a
// quoted text before it that a variable carries to it. What comes before
// the first quote or the word (the word itself kept) stays, the rest goes.
// Whether it masked.
bool mask_unreadable(std::string_view text, std::string& out) {
  const size_t word = find_word(text, kPassword);
  if (word == std::string_view::npos) {
    out.append(text);
    return false;
  }
  const size_t after_word = word + kPassword.size();
  const size_t cut = std::min(text.find_first_of("'\"`["), after_word);
  out.append(text.substr(0, cut)).append(cut == after_word ? " ***" : "***");
  return true;
}

// A comment's text: a password may sit after the word PASSWORD, and one
// that a comment quotes (an old one, say) after its first quote. What comes
// before the first of these stays, the rest goes. Whether it masked.
bool mask_comment(std::string_view body, std::string& out) {
  const size_t word = find_word(body, kPassword);
  const size_t after_word =
      word == std::string_view::npos ? std::string_view::npos : word + kPassword.size();
  const size_t cut = std::min(body.find_first_of("'\"`["), after_word);
  if (cut == std::string_view::npos) {
    out.append(body);
    return false;
  }
  out.append(body.substr(0, cut)).append(cut == after_word ? " ***" : "***");
  return true;
}

// Blanks and whole comments (as the lexer skipped them), each comment that
// quotes something or holds the word PASSWORD masked by mask_comment.
void mask_comments(std::string_view gap, std::string& out) {
  if (gap.find_first_of("'\"`[") == std::string_view::npos && !contains_word(gap, kPassword)) {
    out.append(gap);
    return;
  }
  size_t i = 0;
  while (i < gap.size()) {
    const std::string_view rest = gap.substr(i);
    if (rest.starts_with("--")) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      out.append("--");
      mask_comment(rest.substr(2, end - 2), out);
      i += end;
    } else if (rest.starts_with("/*")) {
      const size_t close = rest.find("*/", 2);
      const size_t end = close == std::string_view::npos ? rest.size() : close;
      out.append("/*");
      const bool masked = mask_comment(rest.substr(2, end - 2), out);
      if (close != std::string_view::npos) out.append(masked ? " */" : "*/");
      i += close == std::string_view::npos ? rest.size() : close + 2;
    } else {
      out.push_back(gap[i++]);
    }
  }
}

// A quoted string or name, as written: the characters that open and close
// it, or none for any other token.
struct Quotes {
  std::string_view open;
  char close = 0;
};

Quotes quotes_of(const sql::Token& t, std::string_view source) {
  if (source.empty()) return {};
  if (t.kind == K::StrLit) return {source.substr(0, source.front() == '\'' ? 1 : 2), '\''};
  if (t.kind != K::Ident) return {};
  switch (source.front()) {
    case '"':
      return {source.substr(0, 1), '"'};
    case '`':
      return {source.substr(0, 1), '`'};
    case '[':
      return {source.substr(0, 1), ']'};
    default:
      return {};
  }
}

bool is_value(const sql::Token& t) {
  return t.kind == K::StrLit || t.kind == K::Ident || t.kind == K::IntLit || t.kind == K::FloatLit;
}

// Variable names as T-SQL compares them: without regard to ASCII case.
using Variables = std::set<std::string>;

// Where the passwords sit, read token by token: a word that holds PASSWORD
// (PASSWORD itself, OLD_PASSWORD), an optional "=", and the value: every
// token of the expression that follows, up to the end of the option (a comma
// outside parentheses, a closing parenthesis, the end of the statement, or a
// word that cannot continue the expression), so that 'x' + 'secret' or
// CONCAT('secret', 'a') goes whole. Forms the parser refuses (no WITH, no
// "=", a name for a value) are masked all the same: the value was meant as a
// password. The word is not tied to a login statement: in a quoted text run
// as SQL, the statement may have begun in another piece of a concatenation.
// A variable in the value holds a password: once it is known, so is the
// value set to it (DECLARE @v type =, SET @v =, SELECT @v =).
class PasswordFinder {
 public:
  explicit PasswordFinder(const Variables& known) : known_(known) {}

  // Whether `t` is part of a password value.
  bool classify(const sql::Token& t, std::string_view source) {
    if (in_value_) {
      if (continues_value(t, source)) return true;
      in_value_ = false;
    }
    switch (awaiting_) {
      case Awaiting::kNothing:
        break;
      case Awaiting::kSetting:  // up to the "=" of a known variable's setting
        if (t.kind == K::Eq) {
          awaiting_ = Awaiting::kValue;
          return false;
        }
        if (t.kind != K::Semicolon && t.kind != K::Go && t.kind != K::Comma) return false;
        awaiting_ = Awaiting::kNothing;
        break;
      case Awaiting::kEquals:
        if (t.kind == K::Eq) {
          awaiting_ = Awaiting::kValue;
          return false;
        }
        [[fallthrough]];
      case Awaiting::kValue:
        awaiting_ = Awaiting::kNothing;
        if (starts_value(t.kind)) {
          in_value_ = true;
          depth_ = 0;
          expects_operand_ = true;
          (void)continues_value(t, source);
          return true;
        }
        break;
    }
    if (t.kind == K::Ident && contains_word(t.text, kPassword)) awaiting_ = Awaiting::kEquals;
    if (t.kind == K::AtIdent && known_.count(ascii_lower(t.text))) awaiting_ = Awaiting::kSetting;
    return false;
  }
  // Whether a password value may go on past the tokens read so far.
  bool value_open() const {
    return in_value_ || awaiting_ == Awaiting::kEquals || awaiting_ == Awaiting::kValue;
  }

 private:
  enum class Awaiting { kNothing, kEquals, kValue, kSetting };

  static bool starts_value(K k) {
    switch (k) {
      case K::StrLit:
      case K::Ident:
      case K::AtIdent:
      case K::IntLit:
      case K::FloatLit:
      case K::LParen:
      case K::Plus:
      case K::Minus:
      case K::Tilde:
      case K::Case:
      case K::Null:
      case K::Cast:
      case K::Convert:
      case K::Coalesce:
      case K::Count:
      case K::Sum:
      case K::Avg:
      case K::Min:
      case K::Max:
      case K::Left:
      case K::Right:
        return true;
      default:
        return false;
    }
  }

  static bool joins_operands(K k) {
    switch (k) {
      case K::Plus:
      case K::Minus:
      case K::Star:
      case K::Slash:
      case K::Percent:
      case K::Concat:
      case K::Ampersand:
      case K::Pipe:
      case K::Caret:
      case K::Eq:
      case K::Ne:
      case K::Lt:
      case K::Le:
      case K::Gt:
      case K::Ge:
      case K::And:
      case K::Or:
      case K::Not:
      case K::Like:
      case K::In:
      case K::Is:
      case K::Between:
      case K::Dot:
      case K::DoubleColon:
        return true;
      default:
        return false;
    }
  }

  // Whether `t` goes on with the value being read. Parentheses and
  // CASE ... END nest; inside them everything belongs to the value.
  bool continues_value(const sql::Token& t, std::string_view source) {
    if (depth_ > 0) {
      if (t.kind == K::LParen || t.kind == K::Case) ++depth_;
      if ((t.kind == K::RParen || t.kind == K::End) && --depth_ == 0) expects_operand_ = false;
      return true;
    }
    switch (t.kind) {
      case K::Comma:
      case K::Semicolon:
      case K::Go:
      case K::RParen:
      case K::Eof:
        return false;
      case K::LParen:  // a parenthesised operand, or a function's arguments
      case K::Case:
        ++depth_;
        return true;
      default:
        break;
    }
    if (expects_operand_) {
      // A sign or NOT before the operand, then the operand, whatever it is.
      if (t.kind != K::Plus && t.kind != K::Minus && t.kind != K::Tilde && t.kind != K::Not)
        expects_operand_ = false;
      return true;
    }
    if (joins_operands(t.kind)) {
      expects_operand_ = true;
      return true;
    }
    // A value right after the operand ('x' 'y') goes with it; a plain word
    // (MUST_CHANGE, OLD_PASSWORD, a keyword) begins what follows.
    return t.kind == K::StrLit || t.kind == K::IntLit || t.kind == K::FloatLit ||
           t.kind == K::AtIdent || (t.kind == K::Ident && quotes_of(t, source).close != 0);
  }

  const Variables& known_;
  Awaiting awaiting_ = Awaiting::kNothing;
  bool in_value_ = false;
  int depth_ = 0;
  bool expects_operand_ = false;
};

// One reading of a text (the whole request, or a quoted text inside it) that
// appends it to `out` with its passwords masked. The variables that hold a
// password are gathered in `found`; the values set to those in `known` are
// masked. The mentions of masked values that an error text may hold go to
// `named` when given.
class Masker {
 public:
  struct Context {
    const Variables& known;
    Variables& found;
    Mentions* named;
  };

  Masker(std::string_view text, int depth, const Context& context)
      : text_(text), depth_(depth), context_(context), finder_(context.known) {}

  // Whether the text leaves a password open at its end: a quoted text that
  // ends where the value would start or go on, as the first one of
  // 'PASSWORD = secret'.
  bool run(std::string& out) {
    const size_t start = out.size();
    sql::Lexer lexer(text_);
    size_t done = 0;     // bytes of the text already in `out`
    bool spill = false;  // an open password runs on to the statement's end
    Value value;         // the password value being read, written once it ends
    for (;;) {
      auto t = lexer.next();
      if (!t.ok()) {
        // Text the lexer cannot read may have been misread before this
        // point too (a quote opened in the wrong place): it is all redone
        // as text that cannot be read.
        out.resize(start);
        return mask_unreadable(text_, out);
      }
      const std::string_view gap = text_.substr(done, lexer.token_begin() - done);
      const sql::Token& token = t->token;
      const std::string_view source =
          text_.substr(lexer.token_begin(), lexer.token_end() - lexer.token_begin());
      done = lexer.token_end();
      if (token.kind != K::Eof && finder_.classify(token, source)) {
        // Blanks and comments inside the value go with it.
        if (value.tokens++ == 0) {
          mask_comments(gap, out);
          value.first = source;
          value.variable = token.kind == K::AtIdent;
        }
        if (token.kind == K::AtIdent) context_.found.insert(ascii_lower(token.text));
        if (is_value(token)) name(token, source);
        continue;
      }
      if (value.tokens > 0) {
        // A lone variable is written as it is: what was set to it is masked.
        out.append(value.tokens == 1 && value.variable ? value.first : kMasked);
        value = Value{};
      }
      mask_comments(gap, out);
      if (token.kind == K::Eof) return finder_.value_open();
      if (spill && is_value(token)) {
        out.append(kMasked);
        name(token, source);
        continue;
      }
      if (spill && token.kind == K::AtIdent) context_.found.insert(ascii_lower(token.text));
      if (token.kind == K::Semicolon || token.kind == K::Go) spill = false;
      const Quotes quotes = quotes_of(token, source);
      if (quotes.close != 0 && contains_word(token.text, kPassword)) {
        if (read_quoted(token, quotes, source, out)) spill = true;
        continue;
      }
      out.append(source);
    }
  }

 private:
  // A quoted text that holds the word PASSWORD, read as SQL in turn and
  // written back quoted as it was; whether it leaves a password open.
  bool read_quoted(const sql::Token& token, const Quotes& quotes, std::string_view source,
                   std::string& out) {
    const std::string_view inner = token.text;
    std::string masked;
    const bool open = depth_ < kMaxDepth ? Masker(inner, depth_ + 1, context_).run(masked)
                                         : mask_unreadable(inner, masked);
    if (masked == inner) {
      out.append(source);
      return open;
    }
    name(token, source);  // an error may name the whole quoted text
    out.append(quotes.open);
    for (char c : masked) {
      if (c == quotes.close) out.push_back(c);
      out.push_back(c);
    }
    out.push_back(quotes.close);
    return open;
  }

  // An error names a token by its debug text; a message may quote the value.
  void name(const sql::Token& token, std::string_view source) {
    if (!context_.named) return;
    const std::string_view value =
        token.kind == K::StrLit || token.kind == K::Ident ? std::string_view(token.text) : source;
    add_mentions(token, value, *context_.named);
  }

  // The tokens of a password value read so far.
  struct Value {
    size_t tokens = 0;
    std::string_view first;  // the first token as written
    bool variable = false;   // the first token is a variable
  };

  const std::string_view text_;
  const int depth_;
  const Context& context_;
  PasswordFinder finder_;
};

std::string mask_passwords(std::string_view text, Mentions* named) {
  if (!may_hold_login_password(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  const Variables none;
  Variables found;
  Masker(text, 0, {none, found, named}).run(out);
  if (found.empty()) return out;
  // A variable that holds a password is set before it is used: a second
  // reading, knowing the variables, masks what they were set to.
  out.clear();
  if (named) named->clear();
  Variables more;
  Masker(text, 0, {found, more, named}).run(out);
  return out;
}

// The mentions an error may make of the quoted `token` (written `source`):
// its own, and those of the quoted texts inside it, which an error of the
// text run from it names.
void name_quoted(const sql::Token& token, std::string_view source, int depth, Mentions& named) {
  add_mentions(token, token.text, named);
  if (named.wants(source.size()) && source.size() >= kShortestNamedValue)
    named.add(std::string(source));
  if (depth >= kMaxDepth) return;
  sql::Lexer lexer(token.text);
  for (;;) {
    auto t = lexer.next();
    if (!t.ok() || t->token.kind == K::Eof) return;
    const std::string_view inner =
        std::string_view(token.text)
            .substr(lexer.token_begin(), lexer.token_end() - lexer.token_begin());
    if (quotes_of(t->token, inner).close != 0) name_quoted(t->token, inner, depth + 1, named);
  }
}

// `text`, whose passwords are masked already, with every quoted text
// masked too; text the lexer cannot read is cut at its first quote (or
// word PASSWORD). Mentions of the masked texts go to `named` when given.
std::string mask_quoted_texts(std::string_view text, Mentions* named) {
  std::string out;
  out.reserve(text.size());
  sql::Lexer lexer(text);
  size_t done = 0;
  for (;;) {
    auto t = lexer.next();
    if (!t.ok()) {
      out.clear();
      const size_t quote = text.find_first_of("'\"`[");
      if (mask_unreadable(text.substr(0, quote == std::string_view::npos ? text.size() : quote),
                          out))
        return out;
      if (quote != std::string_view::npos) out.append("***");
      return out;
    }
    mask_comments(text.substr(done, lexer.token_begin() - done), out);
    const sql::Token& token = t->token;
    if (token.kind == K::Eof) return out;
    const std::string_view source =
        text.substr(lexer.token_begin(), lexer.token_end() - lexer.token_begin());
    done = lexer.token_end();
    if (quotes_of(token, source).close == 0) {
      out.append(source);
      continue;
    }
    out.append(kMasked);
    if (named && source != kMasked) name_quoted(token, source, 0, *named);
  }
}

std::string mask_by(std::string_view sql, LogMasking masking, Mentions* named) {
  std::string masked = mask_passwords(sql, named);
  if (masking == LogMasking::kPasswords) return masked;
  return mask_quoted_texts(masked, named);
}

// `text` with every occurrence of the given mentions masked, longest first.
std::string mask_mentions(std::string_view text, std::vector<std::string> mentions) {
  std::sort(mentions.begin(), mentions.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& m : mentions) {
    if (m.empty()) continue;
    std::string next;
    size_t from = 0;
    for (size_t at; (at = out.find(m, from)) != std::string::npos; from = at + m.size())
      next.append(out, from, at - from).append(kMasked);
    if (from == 0) continue;
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

// `error` with what it quotes masked: from its first quote to its last (to
// its end when it has one only).
std::string mask_quoted_in_error(std::string error) {
  const size_t first = error.find_first_of("'\"");
  if (first == std::string::npos) return error;
  const size_t last = error.find_last_of("'\"");
  const size_t end = last > first ? last + 1 : error.size();
  return error.replace(first, end - first, kMasked);
}

}  // namespace

bool may_run_built_text(std::string_view sql) { return contains_word(sql, "exec"); }

LogMasking log_masking_for(std::string_view sql, bool failed, bool reached_built_login) {
  return failed || reached_built_login || may_run_built_text(sql) ? LogMasking::kQuotedTexts
                                                                  : LogMasking::kPasswords;
}

std::string mask_password_literals(std::string_view text) { return mask_passwords(text, nullptr); }

std::string mask_for_log(std::string_view sql, LogMasking masking) {
  return mask_by(sql, masking, nullptr);
}

std::string audit_request_detail(std::string_view sql, const std::string* error,
                                 LogMasking masking) {
  Mentions named(error ? error->size() : 0);
  std::string detail = mask_by(sql, masking, error ? &named : nullptr);
  if (!error) return detail;
  std::string said = mask_mentions(*error, named.take());
  if (masking == LogMasking::kQuotedTexts) said = mask_quoted_in_error(std::move(said));
  return detail.append(" | ").append(said);
}

std::string masked_error_text(std::string_view sql, const std::string& error, LogMasking masking) {
  Mentions named(error.size());
  (void)mask_by(sql, masking, &named);
  std::string said = mask_mentions(error, named.take());
  return masking == LogMasking::kQuotedTexts ? mask_quoted_in_error(std::move(said)) : said;
}

}  // namespace marlix::server
