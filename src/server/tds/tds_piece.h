// One GO piece of a TDS batch, lexed once. The probe answers read its
// statement shape; the checks and the run read its statements, which are the
// piece parsed with its session settings left out.
//
// Guarantees:
// - The text is lexed once and parsed at most once, however many readers ask.
// - The statements are exactly what parsing the piece with every session
//   setting blanked out (lines kept) gives, error positions included: the
//   blanked statements are dropped from the token list, whose positions are
//   the text's own.
// - A piece that does not lex has no shape (`lexed()` false) and its
//   statements are the lex error that parsing it reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "sql/ast.h"
#include "sql/token.h"

namespace marlix::server {

class TdsPiece {
 public:
  explicit TdsPiece(std::string text);

  const std::string& text() const { return text_; }

  bool lexed() const { return lexed_; }
  // Every statement is a session setting, a declaration or a transaction-count test with its
  // branch.
  bool only_settings() const { return only_settings_; }
  // Exactly one statement (cut approximately: INSERT ... SELECT counts two).
  bool single_statement() const { return lexed_ && segments_.size() == 1; }
  // Some token is FROM.
  bool reads_a_table() const { return reads_a_table_; }

  // The text with every session-setting statement replaced by blanks, lines kept.
  std::string without_settings() const;

  // The statements, parsed on the first call; `take_statements` hands them
  // over and leaves the piece without them.
  Result<std::vector<sql::Statement>>& statements();
  Result<std::vector<sql::Statement>> take_statements();

 private:
  enum class SegmentKind { kSessionSetting, kDeclare, kTrancountTest, kTrancountBranch, kOther };
  struct Segment {
    size_t first_token;
    size_t begin;  // byte offsets; end is where the next segment begins
    size_t end;
    SegmentKind kind;
  };

  void cut_segments(const std::vector<size_t>& offsets);

  std::string text_;
  bool lexed_ = false;
  bool only_settings_ = false;
  bool reads_a_table_ = false;
  std::vector<sql::Spanned> tokens_;  // with Eof; emptied by the parse
  std::string lex_error_;
  std::vector<Segment> segments_;
  std::optional<Result<std::vector<sql::Statement>>> statements_;
};

}  // namespace marlix::server
