// Login passwords taken out of SQL text bound for a log. A password of a
// login statement never passes in clear, whatever surrounds it: comments,
// string literals that EXEC or a variable may run (at any depth, quotes
// doubled), a value spread over an expression or held in a variable, or
// text the lexer cannot read, which is masked from its first quote or word
// PASSWORD on. Where the text can be read only the values go; all else
// stays as written. Stateless.
#pragma once

#include <string>
#include <string_view>

namespace marlix::server {

// SQL text with every password replaced by '***', when the text holds the
// words PASSWORD, CREATE or ALTER, and LOGIN or USER (in any letter case;
// other text is returned unread). A password is the value after a word that
// holds PASSWORD (PASSWORD = 'x', OLD_PASSWORD 'x'): the whole expression up
// to the end of its option (a comma outside parentheses, a closing
// parenthesis, the end of the statement), written as one '***' ('x' + 's',
// CONCAT('s', 'x') alike); a lone variable stays, and the values set to it
// are masked. Quoted texts that hold the word are read as SQL in turn, and
// one that ends where the value would begin or go on masks the values after
// it up to the end of the statement. Comments keep what comes before their
// first quote or word PASSWORD and lose the rest; so does text the lexer
// cannot read, from the word PASSWORD or a quote before it.
std::string mask_password_literals(std::string_view text);

// How much of a request's text its log line keeps.
enum class LogMasking {
  // The passwords, as mask_password_literals finds them.
  kPasswords,
  // Every quoted text as well, each written '***' (comments as above): for a
  // batch that failed to lex or parse, whose pieces cannot be told apart,
  // and one that reached a login statement built as it ran (EXEC of a text
  // made by CONCAT or REPLACE, say), whose password no reading of the text
  // finds. Text the lexer cannot read loses everything from its first
  // quote or word PASSWORD on.
  kQuotedTexts,
};

// `sql` masked by `masking`.
std::string mask_for_log(std::string_view sql, LogMasking masking);

// The detail of a request's audit line: `sql` masked by `masking`, then, for
// a failed request, " | " and the error text. The error is written as given,
// except that every mention of a value masked in `sql` (as parse errors
// name a token, or as the value itself) is masked too.
std::string audit_request_detail(std::string_view sql, const std::string* error,
                                 LogMasking masking = LogMasking::kPasswords);

// `error`, an error of `sql`, with every mention of a value that `masking`
// masks in `sql` masked, as audit_request_detail writes it.
std::string masked_error_text(std::string_view sql, const std::string& error, LogMasking masking);

}  // namespace marlix::server
