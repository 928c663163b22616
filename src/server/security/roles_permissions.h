// Database roles and object permissions: the records of database_roles.json
// and object_permissions.json in the data root, read afresh on every use and
// changed by a read-change-replace sequence that holds the file's lock, so
// two concurrent changes never lose one another. A file that exists but
// cannot be read or decoded is an error for the request, never read as an
// empty list (which the next change would then write back over it).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server/security/security_change.h"

namespace marlix::server {

// One login's role in one database. At most one per (database, username),
// compared ignoring ASCII case.
struct DatabaseSecurityRecord {
  std::string database;  // as given
  std::string username;  // as given
  std::string role;      // db_owner, db_datareader or db_datawriter

  bool operator==(const DatabaseSecurityRecord&) const = default;
};

// One permission of one login on one object. At most one per (database,
// username, object_name, permission), compared ignoring ASCII case.
struct ObjectPermissionRecord {
  std::string database;
  std::string username;
  std::string object_name;  // as given, compared with the names statements use
  std::string permission;   // SELECT, INSERT, UPDATE, DELETE or ALTER
  std::string state;        // GRANT or DENY

  bool operator==(const ObjectPermissionRecord&) const = default;
};

// The records in file order; a missing file is an empty list. Errors:
// "database role catalog read: {}" / "database role catalog deserialize: {}"
// and the "object permission catalog" equivalents.
Result<std::vector<DatabaseSecurityRecord>> load_database_roles(
    const std::filesystem::path& data_root);
Result<std::vector<ObjectPermissionRecord>> load_object_permissions(
    const std::filesystem::path& data_root);

// The pretty JSON arrays as stored (sorted by the caller).
std::string encode_database_roles(const std::vector<DatabaseSecurityRecord>& records);
std::string encode_object_permissions(const std::vector<ObjectPermissionRecord>& records);

// Sorts the records by the file's key and replaces the file. Errors read
// "object permission catalog mkdir|write|rename: {}"; the old file stays.
Status save_object_permissions(const std::filesystem::path& data_root,
                               std::vector<ObjectPermissionRecord> records);

// Listing rows in file order: (database, username, role) and (database,
// username, object_name, permission, state).
Result<std::vector<std::vector<std::string>>> database_role_rows(
    const std::filesystem::path& data_root);
Result<std::vector<std::vector<std::string>>> object_permission_rows(
    const std::filesystem::path& data_root);

// The role of `username` in `database`: "db_owner" for sa, the stored role
// of the first matching record, else "db_datareader".
Result<std::string> database_role(const std::filesystem::path& data_root, std::string_view database,
                                  std::string_view username);
// The same from records already read.
std::string database_role(const std::vector<DatabaseSecurityRecord>& records,
                          std::string_view database, std::string_view username);

// Sets (replaces) the login's role in the database and records
// "database_role_changed". The role is trimmed, lower-cased and "-" read as "_".
Status set_database_role(const std::filesystem::path& data_root, std::string_view database,
                         std::string_view login, std::string_view role);

// GRANT or DENY stores the permission, REVOKE removes it; records
// "object_permission_changed". `object` may carry "database:" before the
// name; otherwise `current_database` is meant.
Status set_object_permission(const std::filesystem::path& data_root, std::string_view state,
                             std::string_view permission, std::string_view object,
                             std::string_view login, std::string_view current_database);

// Makes the new roles and permissions files without any record of `login`
// (compared as logins are), only those that held one, and hands them to
// `then` while both files are still locked; `then` commits them together
// with the removal of the login itself (commit_security_files), so that the
// change is whole or none of it stays. Returns what `then` returns.
Status remove_login_records(const std::filesystem::path& data_root, std::string_view login,
                            const std::function<Status(std::vector<SecurityFileChange>)>& then);

}  // namespace marlix::server
