// The standard metadata views that client tools query (INFORMATION_SCHEMA
// and the sys catalog views), answered from the current database's catalog,
// the engine's database list, its login registry and the security files,
// since the server keeps no such views in its catalog.
//
// Guarantees:
// - Only a request that is one SELECT statement whose FROM clause (its table
//   or a joined one) names a known view is answered; any other text, even one
//   that mentions a view name in a literal or a comment, is left to run.
// - A view is answered whole: select list, WHERE and the other clauses are
//   ignored, and rows_affected is 0. Of several views named, the one first in
//   the fixed order of CatalogView wins.
// - A table's object id depends only on its lower-cased stored name, so it is
//   the same in every view and every answer. Nothing is cached; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "server/base/wire_result_set.h"
#include "server/engine/database_state.h"
#include "server/engine/server_engine.h"

namespace marlix::server {

// The known views, in the order in which a request's names are matched.
enum class CatalogView {
  kSchemata,           // information_schema.schemata
  kTables,             // information_schema.tables
  kColumns,            // information_schema.columns
  kSysTables,          // sys.tables
  kSysColumns,         // sys.columns
  kSysDatabases,       // sys.databases
  kSysDatabaseFiles,   // sys.database_files, sys.master_files
  kSysSchemas,         // sys.schemas
  kSysViews,           // sys.views
  kSysAllObjects,      // sys.all_objects
  kSysObjects,         // sys.objects
  kSysIndexes,         // sys.indexes
  kSysTypes,           // sys.types
  kSysKeyConstraints,  // sys.key_constraints
  kSysPrincipals,      // sys.server_principals, sys.database_principals
  kSysRoleMembers,     // sys.database_role_members
  kSysPermissions,     // sys.database_permissions
  kSysSessions,        // sys.dm_exec_sessions, sys.dm_exec_requests, sys.dm_tran_locks
  kSysConstraints,     // sys.foreign_keys, sys.default_constraints
};

// A name a request may use ("schema.view", lower case) and the view it selects.
struct CatalogViewName {
  std::string_view name;
  CatalogView view;
};

// Every name a request may use, several names per view for some views.
std::span<const CatalogViewName> catalog_view_names();

using TextRows = std::vector<std::vector<std::string>>;

// The view that `text` queries: it must parse as exactly one SELECT whose
// FROM table or joined tables name a view (any letter case, brackets or
// quotes, an optional database before the schema). None otherwise.
std::optional<CatalogView> catalog_view_of_query(std::string_view text);

// The whole view that `text` queries, built for `database`; none when
// catalog_view_of_query finds no view. Never fails.
std::optional<WireResultSet> information_schema_wire_result(std::string_view text,
                                                            const DatabaseState& database,
                                                            ServerEngine& engine);

// One view built for `database`, whatever the request text.
WireResultSet catalog_view_result(CatalogView view, const DatabaseState& database,
                                  ServerEngine& engine);

// 64-bit FNV-1a with the 32-bit offset basis and prime over the bytes of
// `text`, wrapping at 2^64.
uint64_t fnv1a_hash(std::string_view text);

// (fnv1a_hash(lower-cased name) mod 900000) + 1000; at least 1000.
uint64_t table_object_id(std::string_view table_name);

// The id of a table's primary key constraint: its object id plus 500000.
uint64_t key_constraint_id(std::string_view table_name);

// Row builders, tables in the byte order of their lower-cased names.
// object_id, name (table part), "U", "USER_TABLE"
TextRows sys_table_rows(const catalog::Catalog& catalog);
// object_id, name (catalog key), "1", "U", "USER_TABLE"
TextRows sys_object_rows(const catalog::Catalog& catalog);
// object_id, index_id, name, type, type_desc, is_unique, is_primary_key
TextRows sys_index_rows(const catalog::Catalog& catalog);
// object_id, parent_object_id, name, "PK", "PRIMARY_KEY_CONSTRAINT"
TextRows sys_key_constraint_rows(const DatabaseState& database);
// user_type_id, system_type_id, name: seven fixed rows
TextRows sys_type_rows();
// database_id, file_id, type, type_desc, name, physical_name, state, state_desc
TextRows sys_database_file_rows(const DatabaseState& database, const ServerEngine& engine);
// principal_id, name, "S", "SQL_LOGIN"; "sa" alone when there are no logins
TextRows sys_principal_rows(const std::vector<std::vector<std::string>>& login_rows);

}  // namespace marlix::server
