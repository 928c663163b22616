#include "server/wire/wire_metadata.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "server/engine/catalog_views.h"
#include "server/engine/status_listings.h"
#include "server/security/audit.h"
#include "server/security/authentication.h"
#include "server/security/roles_permissions.h"
#include "sql/quoted.h"

namespace marlix::server {
namespace {

constexpr auto kRestartDelay = std::chrono::milliseconds(250);

// The trimmed request text and the command matching over it.
class CommandText {
 public:
  explicit CommandText(std::string_view text) : text_(catalog::trim_unicode_white_space(text)) {}

  std::string_view text() const { return text_; }

  // The whole text is `word`.
  bool is(std::string_view word) const { return catalog::ascii_iequals(text_, word); }

  // The text is `word`, one space and an argument: the argument, trimmed.
  std::optional<std::string_view> argument_of(std::string_view word) const {
    if (text_.size() <= word.size() || text_[word.size()] != ' ') return std::nullopt;
    if (!catalog::ascii_iequals(text_.substr(0, word.size()), word)) return std::nullopt;
    return catalog::trim_unicode_white_space(text_.substr(word.size() + 1));
  }

 private:
  std::string_view text_;
};

std::string_view trim_start(std::string_view s) {
  return catalog::trim_unicode_white_space(s, true, false);
}

// Bytes of `s` before its first white space character.
size_t plain_word_length(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const Utf8Char c = utf8_char_at(s, i);
    if (catalog::is_unicode_white_space(c.value)) break;
    i += c.length;
  }
  return i;
}

// A bracketed name at the start of `text` ("[my table]", "[a]]b]"), read as
// the SQL lexer reads one, and the text after it; the name must end where
// its word ends.
Result<std::pair<std::string, std::string_view>> bracketed_name(std::string_view text,
                                                                std::string_view argument) {
  auto name = sql::read_quoted(text);
  if (!name) return err("unterminated bracketed name in " + single_quoted(argument));
  std::string_view rest = text.substr(name->length);
  std::string_view after = trim_start(rest);
  if (!rest.empty() && after.size() == rest.size())
    return err("unexpected text after a bracketed name in " + single_quoted(argument) +
               "; write ']]' for ']' inside a bracketed name");
  return std::pair{std::move(name->value), after};
}

// The words of a dot-command argument, split at runs of Unicode white space;
// a word that opens with "[" is a bracketed name that may hold white space.
Result<std::vector<std::string>> argument_words(std::string_view argument) {
  std::vector<std::string> words;
  std::string_view rest = trim_start(argument);
  while (!rest.empty()) {
    if (rest.front() == '[') {
      MARLIX_ASSIGN_OR_RETURN(name, bracketed_name(rest, argument));
      words.push_back(std::move(name.first));
      rest = name.second;
    } else {
      size_t length = plain_word_length(rest);
      words.emplace_back(rest.substr(0, length));
      rest = trim_start(rest.substr(length));
    }
  }
  return words;
}

// The one name a dot-command argument gives: a bracketed name, or else the
// whole argument as written.
Result<std::string> argument_name(std::string_view argument) {
  if (argument.empty() || argument.front() != '[') return std::string(argument);
  MARLIX_ASSIGN_OR_RETURN(name, bracketed_name(argument, argument));
  if (!name.second.empty())
    return err("unexpected text after a bracketed name in " + single_quoted(argument));
  return std::move(name.first);
}

WireResultSet listing(std::vector<std::string> columns,
                      std::vector<std::vector<std::string>> rows) {
  return WireResultSet{std::move(columns), std::move(rows), 0};
}

WireAnswer listing_of(std::vector<std::string> columns,
                      Result<std::vector<std::vector<std::string>>> rows) {
  if (!rows.ok()) return err(rows.error());
  return listing(std::move(columns), std::move(*rows));
}

WireAnswer columns_answer(Result<WireResultSet> r) {
  if (!r.ok()) return err(r.error());
  return std::move(*r);
}

WireResultSet login_listing(ServerEngine& engine) {
  LoginAuthority authority(engine.data_root, engine.logins, engine.tds_credentials,
                           engine.wire_token);
  return listing(
      {"login_name", "role", "disabled", "created_at", "updated_at", "password_changed_at",
       "password_expires_at", "failed_login_count", "locked_until_epoch"},
      authority.login_rows());
}

WireAnswer use_database(std::string_view argument, ServerEngine& engine,
                        std::string& current_database) {
  auto name = argument_name(argument);
  if (!name.ok()) return err(name.error());
  auto db = engine.get_database(*name);
  if (!db.ok()) return err(db.error());
  current_database = (*db)->name;
  return listing({"database"}, {{(*db)->name}});
}

WireAnswer tables_of(std::string_view argument, ServerEngine& engine) {
  auto name = argument_name(argument);
  if (!name.ok()) return err(name.error());
  auto db = engine.get_database(*name);
  if (!db.ok()) return err(db.error());
  return tables_wire_result(**db);
}

// ".columns table" in the current database, ".columns database table ...".
WireAnswer columns_of(std::string_view argument, ServerEngine& engine,
                      const DatabaseState& current) {
  auto split = argument_words(argument);
  if (!split.ok()) return err(split.error());
  const std::vector<std::string>& words = *split;
  if (words.size() < 2) return columns_answer(columns_wire_result(*current.catalog, words.front()));
  auto db = engine.get_database(words[0]);
  if (!db.ok()) return err(db.error());
  return columns_answer(columns_wire_result(*(*db)->catalog, words[1]));
}

WireAnswer restart() {
  if (!schedule_process_exit())
    return err(WireError("the restart thread could not be started", /*end_session=*/true));
  return listing({"status", "message"},
                 {{"restarting",
                   "MarlixSQL server process will exit; launchd should restart it if installed "
                   "with KeepAlive"}});
}

}  // namespace

bool schedule_process_exit() {
  try {
    std::thread([] {
      std::this_thread::sleep_for(kRestartDelay);
      ::_exit(0);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

namespace {

// The refusal of a text whose session's database is gone: nothing of it
// ran, and its reply says so, so that a client may send it again on a new
// connection.
WireAnswer refused(std::string message) {
  WireError e(std::move(message));
  e.nothing_ran = true;
  return err(std::move(e));
}

// The commands that need no current database.
std::optional<WireAnswer> answer_without_database(const CommandText& command, ServerEngine& engine,
                                                  std::string& current_database) {
  if (command.is(".health")) return listing({"status"}, {{"ok"}});
  if (command.is(".databases") || command.is(".admin.databases"))
    return databases_wire_result(engine);
  if (command.is(".users") || command.is(".logins")) return login_listing(engine);
  if (command.is(".database_roles") || command.is(".admin.database_roles"))
    return listing_of({"database", "login_name", "role"}, database_role_rows(engine.data_root));
  if (command.is(".object_permissions") || command.is(".admin.object_permissions"))
    return listing_of({"database", "login_name", "object_name", "permission", "state"},
                      object_permission_rows(engine.data_root));
  if (auto name = command.argument_of(".use")) return use_database(*name, engine, current_database);
  if (command.is(".admin.logs")) return admin_logs_result();
  if (command.is(".admin.security_audit"))
    return admin_security_audit_result(engine.data_root, std::nullopt);
  if (auto filter = command.argument_of(".admin.security_audit"))
    return admin_security_audit_result(engine.data_root, std::string(*filter));
  if (command.is(".admin.restart")) return restart();
  return std::nullopt;
}

}  // namespace

std::optional<WireAnswer> execute_wire_metadata(std::string_view text, ServerEngine& engine,
                                                std::string& current_database) {
  const CommandText command(text);
  auto current = engine.get_database(current_database);
  if (!current.ok()) {
    // A current database that is gone fails every text. One that exists but
    // cannot be opened now (a full disk, say) fails only what needs it: the
    // listings below still answer, and a batch goes on, so that its USE can
    // reach a database that opens.
    if (!engine.database_exists(current_database)) return refused(current.error());
    if (auto answer = answer_without_database(command, engine, current_database)) return answer;
    if (command.text().starts_with(".")) return WireAnswer(err(current.error()));
    return std::nullopt;
  }
  if (auto answer = answer_without_database(command, engine, current_database)) return answer;
  const DatabaseState& db = **current;
  if (command.is(".status") || command.is(".admin.status")) return admin_status_result(engine, db);
  if (command.is(".integrity") || command.is(".admin.integrity")) return integrity_wire_result(db);
  if (command.is(".tables")) return tables_wire_result(db);
  if (auto name = command.argument_of(".tables")) return tables_of(*name, engine);
  if (auto argument = command.argument_of(".columns")) return columns_of(*argument, engine, db);

  if (auto view = information_schema_wire_result(command.text(), db, engine))
    return WireAnswer(std::move(*view));
  if (auto answer = execute_wire_metadata_for_database(command.text(), *db.catalog)) {
    if (!answer->ok()) return WireAnswer(err(answer->error()));
    return WireAnswer(std::move(**answer));
  }
  return std::nullopt;
}

}  // namespace marlix::server
