// tds_compat_response and the statement shape of a piece that it relies on.
#include "server/tds/tds_probes.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/ascii.h"
#include "server/engine/catalog_procedures.h"
#include "server/engine/server_engine.h"
#include "server/tds/codec/tokens.h"
#include "sql/lexer.h"

namespace marlix::server {
namespace {

using sql::TokenKind;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

// ---- statement shape --------------------------------------------------------

struct PieceToken {
  TokenKind kind;
  std::string text;  // lower-cased for Ident and AtIdent
  size_t offset;     // byte offset of its first character
};

// The piece's tokens with byte offsets, or none when it does not lex.
std::optional<std::vector<PieceToken>> lex_piece(std::string_view text) {
  auto spanned = sql::Lexer(text).tokenize();
  if (!spanned.ok()) return std::nullopt;
  std::vector<size_t> line_starts{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') line_starts.push_back(i + 1);
  std::vector<PieceToken> out;
  for (const sql::Spanned& s : *spanned) {
    if (s.token.kind == TokenKind::Eof) break;
    const size_t line = std::min<size_t>(s.line, line_starts.size()) - 1;
    const bool named = s.token.kind == TokenKind::Ident || s.token.kind == TokenKind::AtIdent;
    out.push_back({s.token.kind, named ? ascii_lower(s.token.text) : std::string(),
                   std::min(text.size(), line_starts[line] + s.col - 1)});
  }
  return out;
}

bool is_operator(TokenKind k) {
  return k == TokenKind::Plus || k == TokenKind::Minus || k == TokenKind::Star || k == TokenKind::Slash ||
         k == TokenKind::Percent || k == TokenKind::Ampersand || k == TokenKind::Pipe || k == TokenKind::Caret;
}

// A SET of a session option: not SET @v, not the SET of ON DELETE / ON
// UPDATE, not a column assignment (SET a = ..., SET t.a = ..., SET a += ...).
bool is_session_setting_at(const std::vector<PieceToken>& t, size_t i) {
  if (t[i].kind != TokenKind::Set || i + 1 >= t.size()) return false;
  if (t[i + 1].kind == TokenKind::AtIdent) return false;
  if (i > 0 && (t[i - 1].kind == TokenKind::Delete || t[i - 1].kind == TokenKind::Update)) return false;
  const size_t k = i + 2;
  if (k < t.size()) {
    if (t[k].kind == TokenKind::Eq || t[k].kind == TokenKind::Dot) return false;
    if (is_operator(t[k].kind) && k + 1 < t.size() && t[k + 1].kind == TokenKind::Eq) return false;
  }
  return true;
}

bool starts_statement(const std::vector<PieceToken>& t, size_t i) {
  switch (t[i].kind) {
    case TokenKind::Select: case TokenKind::Insert: case TokenKind::Update: case TokenKind::Delete:
    case TokenKind::Merge: case TokenKind::Create: case TokenKind::Drop: case TokenKind::Alter:
    case TokenKind::Truncate: case TokenKind::Exec: case TokenKind::Execute: case TokenKind::Declare:
    case TokenKind::Print: case TokenKind::If: case TokenKind::Begin: case TokenKind::Commit:
    case TokenKind::Rollback: case TokenKind::Save: case TokenKind::With: case TokenKind::Return:
    case TokenKind::While:
      return true;
    case TokenKind::Set:
      return (i + 1 < t.size() && t[i + 1].kind == TokenKind::AtIdent) || is_session_setting_at(t, i);
    case TokenKind::Ident:
      return t[i].text == "use" || t[i].text == "grant" || t[i].text == "deny" || t[i].text == "revoke";
    default:
      return false;
  }
}

enum class SegmentKind { SessionSetting, Declare, TrancountTest, TrancountBranch, Other };

struct Segment {
  size_t first_token;
  size_t begin;  // byte offsets; end is where the next segment begins
  size_t end;
  SegmentKind kind;
};

// The piece cut into statements: a new one at every statement keyword
// outside parentheses and after every ';' outside parentheses. Approximate
// (INSERT ... SELECT gives two), which only ever makes a piece look less
// like a probe.
std::vector<Segment> segments_of(const std::vector<PieceToken>& t, size_t text_size) {
  std::vector<Segment> out;
  int depth = 0;
  bool after_semicolon = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool boundary = out.empty() || (depth == 0 && (after_semicolon || starts_statement(t, i)));
    if (boundary) {
      if (!out.empty()) out.back().end = t[i].offset;
      out.push_back({i, t[i].offset, text_size, SegmentKind::Other});
    }
    after_semicolon = false;
    if (t[i].kind == TokenKind::LParen) ++depth;
    if (t[i].kind == TokenKind::RParen && depth > 0) --depth;
    if (t[i].kind == TokenKind::Semicolon && depth == 0) after_semicolon = true;
  }
  for (size_t s = 0; s < out.size(); ++s) {
    const size_t i = out[s].first_token;
    SegmentKind& kind = out[s].kind;
    if (is_session_setting_at(t, i)) {
      kind = SegmentKind::SessionSetting;
    } else if (t[i].kind == TokenKind::Declare) {
      kind = SegmentKind::Declare;
    } else if (t[i].kind == TokenKind::If && i + 1 < t.size() && t[i + 1].kind == TokenKind::AtIdent &&
               t[i + 1].text == "@trancount") {
      kind = SegmentKind::TrancountTest;
    } else if ((t[i].kind == TokenKind::Commit || t[i].kind == TokenKind::Rollback) && s > 0 &&
               out[s - 1].kind == SegmentKind::TrancountTest) {
      kind = SegmentKind::TrancountBranch;
    }
  }
  return out;
}

struct PieceShape {
  bool lexed = false;
  std::vector<PieceToken> tokens;
  std::vector<Segment> segments;

  bool only_settings() const {
    return lexed && !segments.empty() && std::all_of(segments.begin(), segments.end(), [](const Segment& s) {
             return s.kind != SegmentKind::Other;
           });
  }
  bool single_statement() const { return lexed && segments.size() == 1; }
  bool reads_a_table() const {
    return std::any_of(tokens.begin(), tokens.end(), [](const PieceToken& t) { return t.kind == TokenKind::From; });
  }
};

PieceShape shape_of(std::string_view text) {
  PieceShape shape;
  auto tokens = lex_piece(text);
  if (!tokens) return shape;
  shape.lexed = true;
  shape.tokens = std::move(*tokens);
  shape.segments = segments_of(shape.tokens, text.size());
  return shape;
}

// ---- answers ------------------------------------------------------------------

tds::Bytes bare_done() { return tds::tok_done(tds::kDoneMore, tds::kCmdNone, 0); }

tds::Bytes result(const executor::ResultSet& rs) { return tds::result_set_to_tds(rs, tds::kCmdNone); }

// Length of the UTF-8 white-space character at s[i], or 0.
size_t white_space_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (std::isspace(b(0))) return 1;
  if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// "exec [master].[dbo].sp_tables 'x'" (after the verb) -> "sp_tables".
std::string procedure_name(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size()) {
    const size_t w = white_space_at(rest, i);
    if (w == 0) break;
    i += w;
  }
  size_t end = i;
  while (end < rest.size() && rest[end] != '(' && rest[end] != ';' && white_space_at(rest, end) == 0) ++end;
  std::string name;
  for (char c : rest.substr(i, end - i))
    if (c != '[' && c != ']') name += c;
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  return std::string(ascii_trim(name));
}

std::optional<tds::Bytes> procedure_answer(std::string_view name, const DatabaseState& db,
                                           const ServerEngine& engine) {
  static const char* const kAcknowledged[] = {"sp_help",
                                              "sp_helptext",
                                              "sp_reset_connection",
                                              "sp_tablecollations_100",
                                              "sp_describe_first_result_set",
                                              "sp_describe_undeclared_parameters"};
  for (const char* p : kAcknowledged)
    if (name == p) return bare_done();
  if (name == "sp_tables") return result(tds_sp_tables_result(db));
  if (name == "sp_columns" || name == "sp_columns_100") return result(tds_sp_columns_result(db));
  if (name == "sp_schemata") return result(tds_sp_schemata_result(db.name));
  if (name == "sp_databases") return result(tds_sp_databases_result(engine));
  if (name == "sp_server_info") return result(tds_sp_server_info_result());
  return std::nullopt;
}

std::optional<tds::Bytes> one_value_answer(std::string_view lower, std::string_view current_database) {
  auto answer = [](std::string column, std::string value) {
    return result(tds_single_value_result(std::move(column), std::move(value)));
  };
  if (contains(lower, "@@version"))
    return answer("version", "MarlixSQL 1.0 TDS compatibility preview (SQL Server 2014 protocol surface)");
  if (contains(lower, "@@servername")) return answer("servername", "MarlixSQL");
  if (contains(lower, "@@spid")) return answer("spid", "1");
  if (is_simple_tds_probe(lower, "db_name()")) return answer("database_name", std::string(current_database));
  if (is_simple_tds_probe(lower, "suser_sname()") || contains(lower, "system_user") ||
      is_simple_tds_probe(lower, "current_user") || is_simple_tds_probe(lower, "user_name()"))
    return answer("user_name", "sa");
  if (is_simple_tds_probe(lower, "serverproperty"))
    return answer("server_property", tds_server_property_value(lower));
  if (is_simple_tds_probe(lower, "databasepropertyex")) return answer("database_property", "ONLINE");
  return std::nullopt;
}

}  // namespace

bool is_simple_tds_probe(std::string_view text, std::string_view word) {
  return contains(text, word) && !contains(text, ",") && !contains(text, "\n") && !contains(text, " from ");
}

std::optional<tds::Bytes> tds_compat_response(std::string_view text, const DatabaseState& db,
                                              const ServerEngine& engine, std::string_view current_database) {
  const std::string_view trimmed = ascii_trim(text);
  if (trimmed.empty()) return bare_done();
  const std::string lower = ascii_lower(trimmed);
  const PieceShape shape = shape_of(trimmed);

  // Settings and declarations are acknowledged only when nothing else is in the piece.
  if (shape.only_settings()) return bare_done();
  if (!shape.single_statement()) return std::nullopt;

  for (std::string_view verb : {"exec ", "execute "}) {
    if (!starts_with(lower, verb)) continue;
    if (auto a = procedure_answer(procedure_name(std::string_view(lower).substr(verb.size())), db, engine)) return a;
    return std::nullopt;
  }
  if (lower.size() >= 7 && starts_with(lower, "select ") && !shape.reads_a_table())
    return one_value_answer(lower, current_database);
  return std::nullopt;
}

std::string strip_session_settings(std::string_view piece) {
  std::string out(piece);
  const PieceShape shape = shape_of(piece);
  for (const Segment& s : shape.segments) {
    if (s.kind != SegmentKind::SessionSetting) continue;
    for (size_t i = s.begin; i < s.end; ++i)
      if (out[i] != '\n') out[i] = ' ';
  }
  return out;
}

}  // namespace marlix::server
