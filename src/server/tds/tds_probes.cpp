// tds_compat_response: the ready answers of probe pieces.
#include "server/tds/tds_probes.h"

#include <algorithm>
#include <vector>

#include "catalog/unicode_text.h"
#include "common/ascii.h"
#include "common/utf8.h"
#include "common/version.h"
#include "server/engine/catalog_procedures.h"
#include "server/engine/server_engine.h"
#include "server/tds/codec/tokens.h"

namespace marlix::server {
namespace {

// substr clamps to the string's length, so a string shorter than the prefix simply does not match.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
// A plain substring search with no word boundaries: "@@spid" also matches inside any longer name
// that contains it.
bool contains(std::string_view s, std::string_view word) {
  return s.find(word) != std::string_view::npos;
}

// ---- answers ------------------------------------------------------------------

tds::Bytes bare_done() { return tds::tok_done(tds::kDoneMore, tds::kCmdNone, 0); }

tds::Bytes result(const executor::ResultSet& rs) {
  return tds::result_set_to_tds(rs, tds::kCmdNone);
}

// Length of the white-space character at s[i], or 0.
size_t white_space_at(std::string_view s, size_t i) {
  // The character is decoded as UTF-8, so multi-byte Unicode white space is measured whole, not
  // only ASCII spaces.
  const Utf8Char c = utf8_char_at(s, i);
  return catalog::is_unicode_white_space(c.value) ? c.length : 0;
}

// "exec [master].[dbo].sp_tables 'x'" (after the verb) -> "sp_tables".
std::string procedure_name(std::string_view rest) {
  // Leading white space is skipped. The name then runs up to '(', ';' or white space; brackets are
  // dropped and only the part after the last dot is kept. Example: " [master].[dbo].sp_tables 'x'"
  // gives "master.dbo.sp_tables" and then "sp_tables".
  size_t i = 0;
  while (i < rest.size()) {
    const size_t w = white_space_at(rest, i);
    if (w == 0) break;
    i += w;
  }
  size_t end = i;
  while (end < rest.size() && rest[end] != '(' && rest[end] != ';' &&
         white_space_at(rest, end) == 0)
    ++end;
  std::string name;
  for (char c : rest.substr(i, end - i))
    if (c != '[' && c != ']') name += c;
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  return std::string(ascii_trim(name));
}

std::optional<tds::Bytes> procedure_answer(std::string_view name, const DatabaseState& db,
                                           const ServerEngine& engine) {
  // These procedures are acknowledged with a DONE carrying the more bit and no rows; nothing runs
  // for them.
  static const char* const kAcknowledged[] = {"sp_help",
                                              "sp_helptext",
                                              "sp_reset_connection",
                                              "sp_tablecollations_100",
                                              "sp_describe_first_result_set",
                                              "sp_describe_undeclared_parameters"};
  for (const char* p : kAcknowledged)
    if (name == p) return bare_done();
  // Names are compared exactly; the caller passes them already lower-cased.
  if (name == "sp_tables") return result(tds_sp_tables_result(db));
  if (name == "sp_columns" || name == "sp_columns_100") return result(tds_sp_columns_result(db));
  if (name == "sp_schemata") return result(tds_sp_schemata_result(db.name));
  if (name == "sp_databases") return result(tds_sp_databases_result(engine));
  if (name == "sp_server_info") return result(tds_sp_server_info_result());
  return std::nullopt;
}

// The tests run in order and the first match wins. @@version, @@servername and @@spid match
// anywhere in the text, while the others must also pass is_simple_tds_probe. Example: "select
// @@version, db_name()" answers only the version row.
std::optional<tds::Bytes> one_value_answer(std::string_view lower,
                                           std::string_view current_database) {
  auto answer = [](std::string column, std::string value) {
    return result(tds_single_value_result(std::move(column), std::move(value)));
  };
  if (contains(lower, "@@version"))
    return answer("version", program_version_text() +
                                 " TDS compatibility preview (SQL Server 2014 protocol surface)");
  if (contains(lower, "@@servername")) return answer("servername", "MarlixSQL");
  if (contains(lower, "@@spid")) return answer("spid", "1");
  // The database name answered is the session's current database passed in, not the name of `db`.
  if (is_simple_tds_probe(lower, "db_name()"))
    return answer("database_name", std::string(current_database));
  if (is_simple_tds_probe(lower, "suser_sname()") || contains(lower, "system_user") ||
      is_simple_tds_probe(lower, "current_user") || is_simple_tds_probe(lower, "user_name()"))
    return answer("user_name", "sa");
  // The whole lowered text goes to tds_server_property_value.
  if (is_simple_tds_probe(lower, "serverproperty"))
    return answer("server_property", tds_server_property_value(lower));
  if (is_simple_tds_probe(lower, "databasepropertyex"))
    return answer("database_property", "ONLINE");
  return std::nullopt;
}

}  // namespace

// Example: "select db_name()" passes for "db_name()", while "select db_name(), 1" fails on the
// comma.
bool is_simple_tds_probe(std::string_view text, std::string_view word) {
  return contains(text, word) && !contains(text, ",") && !contains(text, "\n") &&
         !contains(text, " from ");
}

std::optional<tds::Bytes> tds_compat_response(std::string_view text, const DatabaseState& db,
                                              const ServerEngine& engine,
                                              std::string_view current_database) {
  const std::string_view trimmed = ascii_trim(text);
  // Text that trims to nothing gets a DONE with the more bit. Any other text is lexed as a new
  // piece, which holds no white space at either end.
  if (trimmed.empty()) return bare_done();
  return tds_compat_response(TdsPiece(std::string(trimmed)), db, engine, current_database);
}

std::optional<tds::Bytes> tds_compat_response(const TdsPiece& piece, const DatabaseState& db,
                                              const ServerEngine& engine,
                                              std::string_view current_database) {
  // Settings and declarations are acknowledged only when nothing else is in the piece.
  if (piece.only_settings()) return bare_done();
  // A piece that did not lex, or that cut into more than one segment, runs as SQL.
  if (!piece.single_statement()) return std::nullopt;
  const std::string lower = ascii_lower(piece.text());

  for (std::string_view verb : {"exec ", "execute "}) {
    // The verb must be followed by a space, so "exec" followed by a tab is not taken as a call
    // here. An unknown procedure returns none at once, without trying the SELECT answers.
    if (!starts_with(lower, verb)) continue;
    if (auto a = procedure_answer(procedure_name(std::string_view(lower).substr(verb.size())), db,
                                  engine))
      return a;
    return std::nullopt;
  }
  // A SELECT is answered only when no token is FROM; one_value_answer may still return none, and
  // the piece then runs.
  if (lower.size() >= 7 && starts_with(lower, "select ") && !piece.reads_a_table())
    return one_value_answer(lower, current_database);
  return std::nullopt;
}

std::string strip_session_settings(std::string_view piece) {
  // A piece that does not lex has no segments, so it comes back unchanged.
  return TdsPiece(std::string(piece)).without_settings();
}

}  // namespace marlix::server
