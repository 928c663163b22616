// TdsPiece: one lex, the statement cut the probes read, one parse.
#include "server/tds/tds_piece.h"

#include <algorithm>
#include <utility>

#include "common/ascii.h"
#include "sql/lexer.h"
#include "sql/parser.h"

namespace marlix::server {
namespace {

using sql::Spanned;
using sql::TokenKind;

// Arithmetic and bitwise operator tokens; one followed by '=' forms a compound assignment such as
// +=, which is_session_setting_at treats as a column assignment.
bool is_operator(TokenKind k) {
  return k == TokenKind::Plus || k == TokenKind::Minus || k == TokenKind::Star ||
         k == TokenKind::Slash || k == TokenKind::Percent || k == TokenKind::Ampersand ||
         k == TokenKind::Pipe || k == TokenKind::Caret;
}

// `t` without its Eof: the piece's own tokens.
struct Tokens {
  // `all` ends with the Eof token; size() leaves it out, so loops bounded by size() never read Eof
  // as part of a statement.
  const std::vector<Spanned>& all;
  size_t size() const { return all.size() - 1; }
  TokenKind kind(size_t i) const { return all[i].token.kind; }
  bool named(size_t i, std::string_view lower) const {
    // The comparison ignores ASCII case, so "USE", "Use" and "use" all match "use".
    return ascii_iequals(all[i].token.text, lower);
  }
};

// A SET of a session option: not SET @v, not the SET of ON DELETE / ON
// UPDATE, not a column assignment (SET a = ..., SET t.a = ..., SET a += ...).
bool is_session_setting_at(const Tokens& t, size_t i) {
  // Example: "SET NOCOUNT ON" is a setting, since the token two after SET is ON. "SET a = 1" is
  // not, because that token is '='. "SET a += 1" is not, because it is an operator followed by
  // '='. A SET that is the last token is never a setting.
  if (t.kind(i) != TokenKind::Set || i + 1 >= t.size()) return false;
  if (t.kind(i + 1) == TokenKind::AtIdent) return false;
  // A SET right after DELETE or UPDATE is the action of an ON DELETE or ON UPDATE clause.
  if (i > 0 && (t.kind(i - 1) == TokenKind::Delete || t.kind(i - 1) == TokenKind::Update))
    return false;
  const size_t k = i + 2;
  if (k < t.size()) {
    if (t.kind(k) == TokenKind::Eq || t.kind(k) == TokenKind::Dot) return false;
    if (is_operator(t.kind(k)) && k + 1 < t.size() && t.kind(k + 1) == TokenKind::Eq) return false;
  }
  return true;
}

// USE, GRANT, DENY and REVOKE arrive as plain identifiers and so are matched by name. SET opens a
// statement only as a variable assignment or a session setting, not as an UPDATE's column
// assignment.
bool starts_statement(const Tokens& t, size_t i) {
  switch (t.kind(i)) {
    case TokenKind::Select:
    case TokenKind::Insert:
    case TokenKind::Update:
    case TokenKind::Delete:
    case TokenKind::Merge:
    case TokenKind::Create:
    case TokenKind::Drop:
    case TokenKind::Alter:
    case TokenKind::Truncate:
    case TokenKind::Exec:
    case TokenKind::Execute:
    case TokenKind::Declare:
    case TokenKind::Print:
    case TokenKind::If:
    case TokenKind::Begin:
    case TokenKind::Commit:
    case TokenKind::Rollback:
    case TokenKind::Save:
    case TokenKind::With:
    case TokenKind::Return:
    case TokenKind::While:
      return true;
    case TokenKind::Set:
      return (i + 1 < t.size() && t.kind(i + 1) == TokenKind::AtIdent) ||
             is_session_setting_at(t, i);
    case TokenKind::Ident:
      return t.named(i, "use") || t.named(i, "grant") || t.named(i, "deny") || t.named(i, "revoke");
    default:
      return false;
  }
}

}  // namespace

// When lexing fails, the error text is kept and the piece has no tokens or segments. statements()
// later returns that error.
TdsPiece::TdsPiece(std::string text) : text_(std::move(text)) {
  auto spanned = sql::Lexer(text_).tokenize();
  if (!spanned.ok()) {
    lex_error_ = spanned.error().to_string();
    return;
  }
  lexed_ = true;
  tokens_ = std::move(spanned).value();
  // Byte offsets from the tokens' lines and columns (a column counts bytes).
  std::vector<size_t> line_starts{0};
  for (size_t i = 0; i < text_.size(); ++i)
    if (text_[i] == '\n') line_starts.push_back(i + 1);
  std::vector<size_t> offsets;
  offsets.reserve(tokens_.size());
  for (const Spanned& s : tokens_) {
    // Both clamps keep every offset within the text, even for a token placed past its end such as
    // Eof.
    const size_t line = std::min<size_t>(s.line, line_starts.size()) - 1;
    offsets.push_back(std::min(text_.size(), line_starts[line] + s.col - 1));
  }
  cut_segments(offsets);
}

// The piece cut into statements: a new one at every statement keyword
// outside parentheses and after every ';' outside parentheses. Approximate
// (INSERT ... SELECT gives two), which only ever makes a piece look less
// like a probe.
void TdsPiece::cut_segments(const std::vector<size_t>& offsets) {
  const Tokens t{tokens_};
  int depth = 0;
  bool after_semicolon = false;
  for (size_t i = 0; i < t.size(); ++i) {
    // The first token always opens a segment; any later one does so only at depth 0, either
    // directly after a ';' or on a statement keyword. Opening a segment closes the previous one at
    // its start offset, and the last segment runs to the end of the text.
    const bool boundary =
        segments_.empty() || (depth == 0 && (after_semicolon || starts_statement(t, i)));
    if (boundary) {
      if (!segments_.empty()) segments_.back().end = offsets[i];
      segments_.push_back({i, offsets[i], text_.size(), SegmentKind::kOther});
    }
    // Cleared on every token so that only the token right after a ';' counts as following it.
    after_semicolon = false;
    if (t.kind(i) == TokenKind::LParen) ++depth;
    // An unmatched ')' is ignored, so depth never goes below zero.
    if (t.kind(i) == TokenKind::RParen && depth > 0) --depth;
    if (t.kind(i) == TokenKind::Semicolon && depth == 0) after_semicolon = true;
    // A FROM at any depth counts, subqueries included.
    if (t.kind(i) == TokenKind::From) reads_a_table_ = true;
  }
  // Each segment is classed by its first tokens only. A COMMIT or ROLLBACK counts as the branch
  // only when the segment right before it is an IF on the @trancount token.
  for (size_t s = 0; s < segments_.size(); ++s) {
    const size_t i = segments_[s].first_token;
    SegmentKind& kind = segments_[s].kind;
    if (is_session_setting_at(t, i)) {
      kind = SegmentKind::kSessionSetting;
    } else if (t.kind(i) == TokenKind::Declare) {
      kind = SegmentKind::kDeclare;
    } else if (t.kind(i) == TokenKind::If && i + 1 < t.size() &&
               t.kind(i + 1) == TokenKind::AtIdent && t.named(i + 1, "@trancount")) {
      kind = SegmentKind::kTrancountTest;
    } else if ((t.kind(i) == TokenKind::Commit || t.kind(i) == TokenKind::Rollback) && s > 0 &&
               segments_[s - 1].kind == SegmentKind::kTrancountTest) {
      kind = SegmentKind::kTrancountBranch;
    }
  }
  // An empty piece has no segments and so is not "only settings"; a single kOther segment is
  // enough to make it false.
  only_settings_ = !segments_.empty() &&
                   std::all_of(segments_.begin(), segments_.end(),
                               [](const Segment& s) { return s.kind != SegmentKind::kOther; });
}

std::string TdsPiece::without_settings() const {
  std::string out = text_;
  for (const Segment& s : segments_) {
    if (s.kind != SegmentKind::kSessionSetting) continue;
    // Newlines survive, so every byte after a blanked setting keeps its line, column and offset. A
    // setting segment runs up to the next segment, so its ';' and trailing white space are blanked
    // too.
    for (size_t i = s.begin; i < s.end; ++i)
      if (out[i] != '\n') out[i] = ' ';
  }
  return out;
}

Result<std::vector<sql::Statement>>& TdsPiece::statements() {
  // The result is cached: the first call parses and every later call returns the same object.
  if (statements_) return *statements_;
  if (!lexed_) {
    statements_.emplace(err(lex_error_));
    return *statements_;
  }
  // A blanked setting holds no token; the others keep their positions.
  const bool any_setting = std::any_of(segments_.begin(), segments_.end(), [](const Segment& s) {
    return s.kind == SegmentKind::kSessionSetting;
  });
  if (any_setting) {
    std::vector<Spanned> kept;
    kept.reserve(tokens_.size());
    // The tokens of setting segments are dropped and the rest keep their own lines and columns, so
    // parse errors point into the text as given. Each segment ends at the next one's first token,
    // and the last ends at the Eof index.
    for (size_t s = 0; s < segments_.size(); ++s) {
      const size_t end =
          s + 1 < segments_.size() ? segments_[s + 1].first_token : tokens_.size() - 1;
      if (segments_[s].kind == SegmentKind::kSessionSetting) continue;
      for (size_t i = segments_[s].first_token; i < end; ++i) kept.push_back(std::move(tokens_[i]));
    }
    // The Eof token is appended last so the parser still finds the end.
    kept.push_back(std::move(tokens_.back()));
    tokens_ = std::move(kept);
  }
  statements_.emplace(sql::parse_tokens(std::move(tokens_)));
  // The tokens have been moved into the parser; the cache prevents any later parse from needing
  // them.
  tokens_ = {};
  return *statements_;
}

// The statements are parsed if needed and moved out, and an error is left in the cache. A later
// statements() call then returns "the statements were handed over" instead of parsing again or
// returning nothing.
Result<std::vector<sql::Statement>> TdsPiece::take_statements() {
  (void)statements();
  Result<std::vector<sql::Statement>> out = std::move(*statements_);
  statements_.reset();
  statements_.emplace(err(std::string("the statements were handed over")));
  return out;
}

}  // namespace marlix::server
