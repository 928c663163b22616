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
  // Every quoted text as well, each written '***' (comments as above), and
  // in an error every quoted value: for a batch whose pieces may make up a
  // password that no reading of its text finds (log_masking_for). Text the
  // lexer cannot read loses everything from its first quote or word
  // PASSWORD on.
  kQuotedTexts,
};

// Whether `sql` may run text it builds: it holds the word EXEC (EXEC and
// EXECUTE of a variable, an expression or a procedure, sp_executesql) in
// any letter case, anywhere. Read by the word, not the grammar, so that no
// form of it is missed.
bool may_run_built_text(std::string_view sql);

// The masking of a batch's log line by its class, not by its form: every
// quoted text goes (kQuotedTexts) when the batch may run text it builds,
// when it failed (any statement of it; its error may quote a value, and a
// statement it did not reach may have been meant to run a password's
// pieces), or when it reached a login statement built as it ran.
LogMasking log_masking_for(std::string_view sql, bool failed, bool reached_built_login);

// `sql` masked by `masking`.
std::string mask_for_log(std::string_view sql, LogMasking masking);

// The detail of a request's audit line: `sql` masked by `masking`, then, for
// a failed request, " | " and the error text. The error is written as given,
// except that every mention of a value masked in `sql` (as parse errors
// name a token, or as the value itself) is masked too, and under
// kQuotedTexts whatever it quotes: from its first quote (' or ") to its
// last, written '***', for a value quoted in an error may hold quotes.
std::string audit_request_detail(std::string_view sql, const std::string* error,
                                 LogMasking masking = LogMasking::kPasswords);

// `error`, an error of `sql`, masked as audit_request_detail writes it.
std::string masked_error_text(std::string_view sql, const std::string& error, LogMasking masking);

}  // namespace marlix::server
