/*
 * Stores database roles and object permissions as pretty JSON arrays of text objects in two files
 * in the data root. Loading goes through load_records and decode_records, which place each value
 * at the index of its key in kRoleKeys or kPermissionKeys. role_of and permission_of then read
 * fields by those indexes, so the key lists and the struct field order must stay in step. Each
 * setter validates its input, then loads, erases any matching record, appends the new one, sorts
 * and rewrites the file while holding that file's lock. It writes the audit event only after the
 * lock is released. remove_login_records takes both locks and leaves the writing to its callback.
 */
#include "server/security/roles_permissions.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/private_files.h"
#include "common/quoted.h"
#include "server/base/database_name.h"
#include "server/security/audit.h"
#include "server/security/login_record.h"
#include "server/security/password.h"
#include "server/security/security_file.h"

namespace marlix::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRolesFile = "database_roles.json";
constexpr const char* kPermissionsFile = "object_permissions.json";
constexpr const char* kRolesWhat = "database role catalog";
constexpr const char* kPermissionsWhat = "object permission catalog";

// Order matters: decode_records stores each value at its key's index here, encode_records writes
// keys in this order, and role_of and permission_of read r[0], r[1] and so on in this same order.
const std::vector<std::string> kRoleKeys = {"database", "username", "role"};
const std::vector<std::string> kPermissionKeys = {"database", "username", "object_name",
                                                  "permission", "state"};

using TextRecord = std::vector<std::string>;

// A JSON array of objects whose listed keys are all required texts; other
// keys are skipped, a repeated key is refused.
Result<std::vector<TextRecord>> decode_records(std::string_view text,
                                               const std::vector<std::string>& keys) {
  // An empty array yields an empty list of records.
  JsonReader r(text);
  MARLIX_TRY(r.begin_document());
  MARLIX_TRY(r.begin_array());
  std::vector<TextRecord> out;
  while (true) {
    MARLIX_ASSIGN_OR_RETURN(more, r.next_element());
    if (!more) break;
    MARLIX_TRY(r.begin_object());
    // Every slot starts empty and is filled by position; the missing-key check after the loop
    // refuses any listed key left unset.
    TextRecord rec(keys.size());
    std::set<std::string> seen;
    while (true) {
      MARLIX_ASSIGN_OR_RETURN(key, r.next_key());
      if (!key) break;
      // seen holds every key, listed or not, so a repeated unknown key is refused as well.
      if (!seen.insert(*key).second) return r.error("duplicate key \"" + *key + "\"");
      auto it = std::find(keys.begin(), keys.end(), *key);
      if (it == keys.end()) {
        MARLIX_TRY(r.skip_value());
        continue;
      }
      // Only listed keys are read as strings; the values of other keys are skipped whatever their
      // type.
      MARLIX_ASSIGN_OR_RETURN(value, r.read_string());
      rec[static_cast<size_t>(it - keys.begin())] = std::move(value);
    }
    for (const auto& k : keys)
      if (!seen.count(k)) return r.error("missing key \"" + k + "\"");
    out.push_back(std::move(rec));
  }
  MARLIX_TRY(r.end_document());
  return out;
}

Result<std::vector<TextRecord>> load_records(const fs::path& path,
                                             const std::vector<std::string>& keys,
                                             const std::string& what) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // Only not_found counts as no file; any other status, including a failed fs::status call, goes
  // on to the read attempt, which reports its own error.
  if (st.type() == fs::file_type::not_found) return std::vector<TextRecord>{};  // no file yet
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  // A file that cannot be opened fails !in, and the copy into ss is then skipped.
  if (!in || in.bad()) return err(what + " read: cannot read " + path.string());
  auto records = decode_records(ss.str(), keys);
  // The reader's message is kept behind the catalog prefix, e.g. "object permission catalog
  // deserialize: " followed by it.
  if (!records.ok()) return err(what + " deserialize: " + records.error());
  return records;
}

std::string encode_records(const std::vector<TextRecord>& records,
                           const std::vector<std::string>& keys) {
  // Each record must hold keys.size() texts; both public encoders build records of exactly that
  // size.
  JsonWriter w(JsonLayout::kPretty);
  w.begin_array();
  for (const auto& rec : records) {
    w.begin_object();
    for (size_t i = 0; i < keys.size(); ++i) {
      w.key(keys[i]);
      w.string(rec[i]);
    }
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Status write_file(const fs::path& data_root, const char* file, const std::string& what,
                  const std::string& bytes) {
  // Creating the directories before every write lets the first change succeed on a fresh data
  // root.
  const std::error_code ec = create_private_directories(data_root);
  if (ec) return err(what + " mkdir: " + ec.message());
  return replace_security_file(data_root / file, bytes, what);
}

// Takes the record by value so its texts can be moved out by position.
DatabaseSecurityRecord role_of(TextRecord r) {
  return {std::move(r[0]), std::move(r[1]), std::move(r[2])};
}
ObjectPermissionRecord permission_of(TextRecord r) {
  return {std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3]), std::move(r[4])};
}

void sort_roles(std::vector<DatabaseSecurityRecord>& records) {
  // Orders by lower-cased database, then lower-cased username; the role is not in the key.
  // stable_sort keeps equal keys in their incoming order, e.g. ("Sales", "bob") sorts before
  // ("sales", "Carol") because "bob" < "carol".
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::make_pair(catalog::unicode_lower(a.database), catalog::unicode_lower(a.username)) <
           std::make_pair(catalog::unicode_lower(b.database), catalog::unicode_lower(b.username));
  });
}

void sort_permissions(std::vector<ObjectPermissionRecord>& records) {
  // The permission is compared as stored, not lower-cased; the setter stores it upper-cased. The
  // state is not part of the key.
  auto key = [](const ObjectPermissionRecord& r) {
    return std::make_tuple(catalog::unicode_lower(r.database), catalog::unicode_lower(r.username),
                           catalog::unicode_lower(r.object_name), r.permission);
  };
  std::stable_sort(records.begin(), records.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

// Used for both permission and state, so " select " becomes "SELECT".
std::string normalised_upper(std::string_view s) {
  return catalog::unicode_upper(catalog::trim_unicode_white_space(s));
}

}  // namespace

// A missing file gives an empty vector; a damaged file gives an error and no records.
Result<std::vector<DatabaseSecurityRecord>> load_database_roles(const fs::path& data_root) {
  MARLIX_ASSIGN_OR_RETURN(raw, load_records(data_root / kRolesFile, kRoleKeys, kRolesWhat));
  std::vector<DatabaseSecurityRecord> out;
  for (auto& r : raw) out.push_back(role_of(std::move(r)));
  return out;
}

Result<std::vector<ObjectPermissionRecord>> load_object_permissions(const fs::path& data_root) {
  MARLIX_ASSIGN_OR_RETURN(
      raw, load_records(data_root / kPermissionsFile, kPermissionKeys, kPermissionsWhat));
  std::vector<ObjectPermissionRecord> out;
  for (auto& r : raw) out.push_back(permission_of(std::move(r)));
  return out;
}

// Writes the records in the order given; callers sort them first.
std::string encode_database_roles(const std::vector<DatabaseSecurityRecord>& records) {
  std::vector<TextRecord> raw;
  for (const auto& r : records) raw.push_back({r.database, r.username, r.role});
  return encode_records(raw, kRoleKeys);
}

std::string encode_object_permissions(const std::vector<ObjectPermissionRecord>& records) {
  std::vector<TextRecord> raw;
  for (const auto& r : records)
    raw.push_back({r.database, r.username, r.object_name, r.permission, r.state});
  return encode_records(raw, kPermissionKeys);
}

namespace {
// The caller holds the permission file's lock.
Status write_permissions(const fs::path& data_root, std::vector<ObjectPermissionRecord> records) {
  // Sorting here puts every permission file written through this path in key order, whatever order
  // the caller passes.
  sort_permissions(records);
  return write_file(data_root, kPermissionsFile, kPermissionsWhat,
                    encode_object_permissions(records));
}
}  // namespace

Status save_object_permissions(const fs::path& data_root,
                               std::vector<ObjectPermissionRecord> records) {
  // The lock makes this replacement wait for any setter's read-change-replace sequence to finish.
  auto file_lock = lock_security_file(data_root / kPermissionsFile);
  return write_permissions(data_root, std::move(records));
}

Result<std::vector<std::vector<std::string>>> database_role_rows(const fs::path& data_root) {
  MARLIX_ASSIGN_OR_RETURN(records, load_database_roles(data_root));
  std::vector<std::vector<std::string>> rows;
  for (auto& r : records) rows.push_back({r.database, r.username, r.role});
  return rows;
}

Result<std::vector<std::vector<std::string>>> object_permission_rows(const fs::path& data_root) {
  MARLIX_ASSIGN_OR_RETURN(records, load_object_permissions(data_root));
  std::vector<std::vector<std::string>> rows;
  for (auto& r : records)
    rows.push_back({r.database, r.username, r.object_name, r.permission, r.state});
  return rows;
}

Result<std::string> database_role(const fs::path& data_root, std::string_view database,
                                  std::string_view username) {
  // sa is answered before the file is read, so sa stays db_owner even when the roles file cannot
  // be read.
  if (catalog::ascii_iequals(username, "sa")) return std::string("db_owner");
  MARLIX_ASSIGN_OR_RETURN(records, load_database_roles(data_root));
  return database_role(records, database, username);
}

std::string database_role(const std::vector<DatabaseSecurityRecord>& records,
                          std::string_view database, std::string_view username) {
  // The database is compared ignoring ASCII case and the username with same_login; the first match
  // wins. E.g. records [("Sales", "bob", "db_datawriter")] give db_datawriter for ("sales", "bob")
  // and db_datareader for any other database.
  if (catalog::ascii_iequals(username, "sa")) return "db_owner";
  for (const auto& r : records)
    if (catalog::ascii_iequals(r.database, database) && same_login(r.username, username))
      return r.role;
  return "db_datareader";
}

Status set_database_role(const fs::path& data_root, std::string_view database,
                         std::string_view login, std::string_view role) {
  // Validation happens before the lock, so invalid input never touches the file.
  MARLIX_TRY(validate_database_name(database));
  MARLIX_TRY(validate_login_name(login));
  // E.g. " DB-Owner " trims to "DB-Owner", lowers to "db-owner" and becomes "db_owner"; the error
  // message quotes the role as the caller gave it.
  std::string normalised = catalog::unicode_lower(catalog::trim_unicode_white_space(role));
  std::replace(normalised.begin(), normalised.end(), '-', '_');
  if (normalised != "db_owner" && normalised != "db_datareader" && normalised != "db_datawriter")
    return err("unsupported database role " + single_quoted(role) +
               "; expected db_owner, db_datareader, or db_datawriter");
  {
    // The file's lock spans read, change and replace: concurrent changes
    // apply one after the other and none is lost.
    auto file_lock = lock_security_file(data_root / kRolesFile);
    MARLIX_ASSIGN_OR_RETURN(records, load_database_roles(data_root));
    // Erasing before appending keeps at most one record per (database, login). The new record
    // keeps the database and login as given, together with the normalised role.
    std::erase_if(records, [&](const DatabaseSecurityRecord& r) {
      return catalog::ascii_iequals(r.database, database) && same_login(r.username, login);
    });
    records.push_back({std::string(database), std::string(login), normalised});
    sort_roles(records);
    // A failed write returns from inside the block, which releases the lock, and no audit event is
    // written.
    MARLIX_TRY(write_file(data_root, kRolesFile, kRolesWhat, encode_database_roles(records)));
  }
  audit_security_event(data_root, "database_role_changed",
                       std::string(database) + ":" + std::string(login));
  return {};
}

Status set_object_permission(const fs::path& data_root, std::string_view state,
                             std::string_view permission, std::string_view object,
                             std::string_view login, std::string_view current_database) {
  std::string_view database = current_database;
  // Only the first colon splits, e.g. "hr:pay:x" gives database "hr" and object "pay:x"; without a
  // colon, current_database is used.
  size_t colon = object.find(':');
  if (colon != std::string_view::npos) {
    database = object.substr(0, colon);
    object = object.substr(colon + 1);
  }
  MARLIX_TRY(validate_database_name(database));
  MARLIX_TRY(validate_login_name(login));
  std::string_view trimmed = catalog::trim_unicode_white_space(object);
  // Accepts names of 1 to 256 bytes after trimming that hold no slash, backslash or NUL.
  if (trimmed.empty() || trimmed.size() > 256 || trimmed.find('/') != std::string_view::npos ||
      trimmed.find('\\') != std::string_view::npos || trimmed.find('\0') != std::string_view::npos)
    return err("invalid object name " + single_quoted(object));
  std::string perm = normalised_upper(permission);
  if (perm != "SELECT" && perm != "INSERT" && perm != "UPDATE" && perm != "DELETE" &&
      perm != "ALTER")
    return err("unsupported object permission " + single_quoted(permission) +
               "; expected SELECT, INSERT, UPDATE, DELETE, or ALTER");
  std::string st = normalised_upper(state);
  if (st != "GRANT" && st != "DENY" && st != "REVOKE")
    return err("unsupported permission state " + single_quoted(state) +
               "; expected GRANT, DENY, or REVOKE");
  {
    auto file_lock = lock_security_file(data_root / kPermissionsFile);
    MARLIX_ASSIGN_OR_RETURN(records, load_object_permissions(data_root));
    // Any record with the same database, login, object and permission is removed, so GRANT over
    // DENY replaces it.
    std::erase_if(records, [&](const ObjectPermissionRecord& r) {
      return catalog::ascii_iequals(r.database, database) && same_login(r.username, login) &&
             catalog::ascii_iequals(r.object_name, object) &&
             catalog::ascii_iequals(r.permission, perm);
    });
    // REVOKE stores nothing, yet the file is still rewritten and the event audited even when no
    // record matched.
    if (st != "REVOKE")
      records.push_back({std::string(database), std::string(login), std::string(object), perm, st});
    MARLIX_TRY(write_permissions(data_root, std::move(records)));
  }
  // The detail joins the parts with colons, e.g. "hr:bob:pay:SELECT:GRANT".
  audit_security_event(data_root, "object_permission_changed",
                       std::string(database) + ":" + std::string(login) + ":" +
                           std::string(object) + ":" + perm + ":" + st);
  return {};
}

Status remove_login_records(const fs::path& data_root, std::string_view login,
                            const std::function<Status(std::vector<SecurityFileChange>)>& then) {
  // Both locks until `then` has answered: no other change of either file can
  // come between the read and the commit. (No other code holds one of these
  // locks while it takes another.)
  auto roles_lock = lock_security_file(data_root / kRolesFile);
  auto permissions_lock = lock_security_file(data_root / kPermissionsFile);
  // If either file cannot be read, the call returns its error and then never runs.
  MARLIX_ASSIGN_OR_RETURN(roles, load_database_roles(data_root));
  MARLIX_ASSIGN_OR_RETURN(permissions, load_object_permissions(data_root));
  // Generic lambda shared by both record types; only the username is compared.
  auto of_login = [&](const auto& r) { return same_login(r.username, login); };
  // Each file rewritten only when it held a record of the login.
  std::vector<SecurityFileChange> files;
  if (std::erase_if(roles, of_login) > 0)
    files.push_back({kRolesFile, encode_database_roles(roles), kRolesWhat});
  // Removal keeps the remaining roles in their loaded order; the permissions are sorted again, as
  // write_permissions would sort them.
  if (std::erase_if(permissions, of_login) > 0) {
    sort_permissions(permissions);
    files.push_back({kPermissionsFile, encode_object_permissions(permissions), kPermissionsWhat});
  }
  // The directories are made here because then does the writing. The error names the first changed
  // file's catalog, e.g. "database role catalog mkdir: …" when roles changed. With nothing
  // changed, then gets an empty vector and no directory is made.
  if (!files.empty())
    if (const std::error_code ec = create_private_directories(data_root))
      return err(std::string(files[0].what) + " mkdir: " + ec.message());
  // then runs while both locks are still held; its Status is returned unchanged, and the locks are
  // released when this function returns.
  return then(std::move(files));
}

}  // namespace marlix::server
