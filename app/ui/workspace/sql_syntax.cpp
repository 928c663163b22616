/*
 * Colours SQL by compiling six ICU regular expressions once and letting each one overwrite the
 * roles of the units it matches, reading straight from the caller's UTF-16 buffer. sqlSyntaxRoles
 * runs the whole chain over a text, and coloredRuns packs a role array into its non-Base spans.
 * paintLineRules runs every rule except the block-comment rule over a single line. walkComments
 * repeats the block-comment rule line by line, starting from whether a comment is open at the
 * line's start; commentTransfer and paintLineComments are thin wrappers over it for the
 * incremental highlighter.
 */
#include "app/ui/workspace/sql_syntax.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace marlix::app {
namespace {

const char16_t* const kFunctionNames[] = {
    u"COUNT",    u"SUM",       u"AVG",     u"MIN",   u"MAX",     u"COALESCE", u"NULLIF",
    u"ISNULL",   u"UPPER",     u"LOWER",   u"LEN",   u"LENGTH",  u"TRIM",     u"LTRIM",
    u"RTRIM",    u"SUBSTRING", u"REPLACE", u"CAST",  u"CONVERT", u"DATEPART", u"GETDATE",
    u"NOW",      u"ABS",       u"ROUND",   u"FLOOR", u"CEILING", u"CONCAT",   u"CHARINDEX",
    u"PATINDEX", u"STR",       u"STUFF",
};

const char16_t* const kKeywords[] = {
    u"SELECT",   u"FROM",       u"WHERE",      u"INSERT",      u"INTO",      u"VALUES",
    u"UPDATE",   u"SET",        u"DELETE",     u"CREATE",      u"TABLE",     u"DROP",
    u"ALTER",    u"ADD",        u"COLUMN",     u"INDEX",       u"UNIQUE",    u"PRIMARY",
    u"KEY",      u"FOREIGN",    u"REFERENCES", u"NOT",         u"NULL",      u"IS",
    u"IN",       u"LIKE",       u"BETWEEN",    u"AND",         u"OR",        u"ORDER",
    u"BY",       u"GROUP",      u"HAVING",     u"LIMIT",       u"OFFSET",    u"TOP",
    u"DISTINCT", u"AS",         u"ON",         u"JOIN",        u"LEFT",      u"RIGHT",
    u"INNER",    u"OUTER",      u"FULL",       u"CROSS",       u"UNION",     u"ALL",
    u"EXISTS",   u"CASE",       u"WHEN",       u"THEN",        u"ELSE",      u"END",
    u"BEGIN",    u"COMMIT",     u"ROLLBACK",   u"TRANSACTION", u"IF",        u"WHILE",
    u"RETURN",   u"DECLARE",    u"DEFAULT",    u"CHECK",       u"CASCADE",   u"RESTRICT",
    u"WITH",     u"NOLOCK",     u"ASC",        u"DESC",        u"TRUNCATE",  u"MERGE",
    u"EXEC",     u"EXECUTE",    u"PROCEDURE",  u"FUNCTION",    u"VIEW",      u"TRIGGER",
    u"SCHEMA",   u"DATABASE",   u"USE",        u"GRANT",       u"REVOKE",    u"BACKUP",
    u"RESTORE",  u"INT",        u"BIGINT",     u"SMALLINT",    u"TINYINT",   u"VARCHAR",
    u"NVARCHAR", u"CHAR",       u"NCHAR",      u"TEXT",        u"NTEXT",     u"FLOAT",
    u"REAL",     u"DOUBLE",     u"DECIMAL",    u"NUMERIC",     u"MONEY",     u"BIT",
    u"BOOL",     u"BOOLEAN",    u"DATE",       u"DATETIME",    u"TIMESTAMP", u"TIME",
    u"UUID",     u"BINARY",     u"VARBINARY",  u"BLOB",        u"IMAGE",     u"XML",
    u"JSON",     u"CONSTRAINT",
};

// Builds \b(W1|W2|...)\b, e.g. {SUM, AVG} gives \b(SUM|AVG)\b; the words are plain letters and go
// in unescaped. Because \b stands on both sides, a prefix alternative such as LEN fails inside
// LENGTH and the engine backtracks to LENGTH, so list order does not matter.
template <std::size_t N>
std::u16string wordAlternation(const char16_t* const (&words)[N]) {
  std::u16string pattern = u"\\b(";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) pattern += u'|';
    pattern += words[i];
  }
  return pattern + u")\\b";
}

struct Rule {
  std::unique_ptr<icu::RegexPattern> pattern;
  SyntaxRole role;
};

// The six rules in the order they paint; compiled once, read-only after.
const std::array<Rule, 6>& rules() {
  // A function-local static is initialised once, even across threads, so the patterns compile only
  // on first use.
  static const std::array<Rule, 6> compiled = [] {
    auto compile = [](const std::u16string& text, uint32_t flags) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError where;
      std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
          icu::UnicodeString(text.data(), int32_t(text.size())), flags, where, status));
      // The patterns are constants: a failure is a fault of this file.
      if (U_FAILURE(status)) throw std::logic_error("SQL highlighting pattern does not compile");
      return pattern;
    };
    return std::array<Rule, 6>{{
        {compile(uR"(/\*[\s\S]*?\*/)", 0), SyntaxRole::Comment},
        {compile(uR"(--[^\n]*)", 0), SyntaxRole::Comment},
        {compile(uR"('(?:[^'\n]|'')*')", 0), SyntaxRole::String},
        {compile(uR"(\b\d+(\.\d+)?([eE][+-]?\d+)?\b)", 0), SyntaxRole::Number},
        {compile(wordAlternation(kFunctionNames), UREGEX_CASE_INSENSITIVE), SyntaxRole::Function},
        {compile(wordAlternation(kKeywords), UREGEX_CASE_INSENSITIVE), SyntaxRole::Keyword},
    }};
  }();
  return compiled;
}

// Paints every match of `rule` over the whole of `text`, read in place.
void paintRule(const Rule& rule, QStringView text, std::span<SyntaxRole> roles) {
  if (text.isEmpty()) return;
  UErrorCode status = U_ZERO_ERROR;
  UText input = UTEXT_INITIALIZER;
  // The UText wraps the caller's buffer without copying, so match offsets are UTF-16 indexes into
  // `text` that index `roles` directly; `roles` must hold at least text.size() entries.
  utext_openUChars(&input, text.utf16(), text.size(), &status);
  {
    // The matcher lives in this inner scope so that it is destroyed before the UText it reads is
    // closed.
    std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(status));
    if (U_SUCCESS(status)) matcher->reset(&input);
    // Any failing ICU call leaves status failed, which ends the loop and keeps the roles painted
    // so far.
    while (U_SUCCESS(status) && matcher->find(status)) {
      const int64_t start = matcher->start64(status);
      const int64_t end = matcher->end64(status);
      if (U_FAILURE(status)) break;
      std::fill(roles.begin() + start, roles.begin() + end, rule.role);
    }
  }
  utext_close(&input);
}

}  // namespace

void paintLineRules(QStringView text, std::span<SyntaxRole> roles) {
  // Starts at index 1, skipping the block-comment rule; a line-by-line caller paints comments with
  // paintLineComments first.
  for (std::size_t i = 1; i < rules().size(); ++i) paintRule(rules()[i], text, roles);
}

std::vector<SyntaxRole> sqlSyntaxRoles(QStringView text) {
  std::vector<SyntaxRole> roles(std::size_t(text.size()), SyntaxRole::Base);
  // Only here does rule 0 run over the whole text, so it alone sees across line breaks.
  paintRule(rules()[0], text, roles);
  paintLineRules(text, roles);
  return roles;
}

// Run-length encodes `roles` and drops the Base runs: e.g. [Base, Keyword, Keyword, Base, Number]
// with offset 10 gives {11, 2, Keyword} and {14, 1, Number}.
std::vector<SyntaxSpan> coloredRuns(std::span<const SyntaxRole> roles, qsizetype offset) {
  std::vector<SyntaxSpan> runs;
  std::size_t i = 0;
  while (i < roles.size()) {
    std::size_t end = i + 1;
    while (end < roles.size() && roles[end] == roles[i]) ++end;
    if (roles[i] != SyntaxRole::Base)
      runs.push_back({offset + qsizetype(i), qsizetype(end - i), roles[i]});
    i = end;
  }
  return runs;
}

std::vector<SyntaxSpan> sqlSyntaxSpans(QStringView text) {
  return coloredRuns(sqlSyntaxRoles(text));
}

namespace {

// Walks the openings and closings of one line the way the block-comment
// pattern finds them: from outside, the next "/*"; from inside, the next
// "*/" after it (so "/*/" does not close itself). `paint` receives each
// covered range, an open tail as [start, size) with `closed` false.
template <typename Paint>
bool walkComments(QStringView line, bool open, Paint&& paint) {
  qsizetype at = 0;
  qsizetype start = 0;
  for (;;) {
    if (!open) {
      const qsizetype opening = line.indexOf(u"/*", at);
      if (opening < 0) return false;
      open = true;
      start = opening;
      at = opening + 2;
    } else {
      const qsizetype closing = line.indexOf(u"*/", at);
      if (closing < 0) {
        paint(start, line.size(), false);
        return true;
      }
      paint(start, closing + 2, true);
      open = false;
      at = closing + 2;
    }
  }
}

}  // namespace

CommentTransfer commentTransfer(QStringView line) {
  auto none = [](qsizetype, qsizetype, bool) {};
  return {walkComments(line, false, none), walkComments(line, true, none)};
}

void paintLineComments(QStringView line, bool openAtStart, bool tailCloses,
                       std::span<SyntaxRole> roles) {
  walkComments(line, openAtStart, [&](qsizetype from, qsizetype to, bool closed) {
    if (closed || tailCloses)
      std::fill(roles.begin() + from, roles.begin() + to, SyntaxRole::Comment);
  });
}

}  // namespace marlix::app
