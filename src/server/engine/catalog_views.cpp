/*
 * Answers queries over the information_schema and sys catalog views with text results built from
 * the current database's catalog, the engine's database list and the stored role and permission
 * records. catalog_view_of_query first screens the text cheaply, then parses it and maps the FROM
 * and JOIN table names to a CatalogView. catalog_view_result switches on that view to fixed column
 * names and rows. Table-based rows are listed in table-key order. Table ids come from a hash of
 * the key, so the same table gets the same object_id in sys.tables, sys.columns, sys.objects,
 * sys.indexes and sys.key_constraints.
 */
#include "server/engine/catalog_views.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "catalog/names.h"
#include "server/engine/catalog_rows.h"
#include "server/engine/status_listings.h"
#include "server/security/roles_permissions.h"
#include "sql/parser.h"

namespace marlix::server {
namespace {

// The names are compared after table_key, and several names share one view. Both views and their
// database-qualified forms are matched by view_of_table_name in array order, so the first entry
// that matches wins.
constexpr CatalogViewName kViewNames[] = {
    {"information_schema.schemata", CatalogView::kSchemata},
    {"information_schema.tables", CatalogView::kTables},
    {"information_schema.columns", CatalogView::kColumns},
    {"sys.tables", CatalogView::kSysTables},
    {"sys.columns", CatalogView::kSysColumns},
    {"sys.databases", CatalogView::kSysDatabases},
    {"sys.database_files", CatalogView::kSysDatabaseFiles},
    {"sys.master_files", CatalogView::kSysDatabaseFiles},
    {"sys.schemas", CatalogView::kSysSchemas},
    {"sys.views", CatalogView::kSysViews},
    {"sys.all_objects", CatalogView::kSysAllObjects},
    {"sys.objects", CatalogView::kSysObjects},
    {"sys.indexes", CatalogView::kSysIndexes},
    {"sys.types", CatalogView::kSysTypes},
    {"sys.key_constraints", CatalogView::kSysKeyConstraints},
    {"sys.server_principals", CatalogView::kSysPrincipals},
    {"sys.database_principals", CatalogView::kSysPrincipals},
    {"sys.database_role_members", CatalogView::kSysRoleMembers},
    {"sys.database_permissions", CatalogView::kSysPermissions},
    {"sys.dm_exec_sessions", CatalogView::kSysSessions},
    {"sys.dm_exec_requests", CatalogView::kSysSessions},
    {"sys.dm_tran_locks", CatalogView::kSysSessions},
    {"sys.foreign_keys", CatalogView::kSysConstraints},
    {"sys.default_constraints", CatalogView::kSysConstraints},
};

// The view a FROM-clause table name stands for: "schema.view", optionally
// behind a database name ("master.sys.tables").
std::optional<CatalogView> view_of_table_name(std::string_view written) {
  // A name matches exactly or as a suffix preceded by a dot. For example, "master.sys.tables" ends
  // with "sys.tables" and has '.' before it, while "xsys.tables" is rejected because the character
  // before is 'x'.
  std::string name = catalog::table_key(written);
  for (const auto& [view_name, view] : kViewNames) {
    if (name == view_name) return view;
    if (name.size() > view_name.size() + 1 && name.ends_with(view_name) &&
        name[name.size() - view_name.size() - 1] == '.')
      return view;
  }
  return std::nullopt;
}

// The tables of the catalog with their keys, sorted by key byte by byte.
std::vector<std::pair<std::string, catalog::TableSchema>> tables_in_key_order(
    const catalog::Catalog& catalog) {
  std::vector<std::pair<std::string, catalog::TableSchema>> tables;
  // Keys come from table_key here, not from the Unicode lowering that catalog_rows uses, so these
  // sys views and the information_schema views may order tables differently.
  for (auto& table : catalog.snapshot()) {
    std::string key = catalog::table_key(table.name);
    tables.emplace_back(std::move(key), std::move(table));
  }
  std::stable_sort(tables.begin(), tables.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return tables;
}

std::string pk_name(std::string_view key) { return "PK_" + std::string(key); }

// rows_affected stays 0 and memory stays uncharged, so every view answer reads as a listing.
WireResultSet make(std::vector<std::string> columns, TextRows rows) {
  WireResultSet out;
  out.columns = std::move(columns);
  out.rows = std::move(rows);
  return out;
}

TextRows sys_column_rows(const catalog::Catalog& catalog) {
  TextRows rows;
  for (const auto& [key, table] : tables_in_key_order(catalog)) {
    // The id is computed once per table and repeated on each of its column rows. column_id counts
    // from 1 within each table.
    std::string id = std::to_string(table_object_id(key));
    size_t column_id = 1;
    for (const auto& column : table.columns)
      rows.push_back({id, column.name, std::to_string(column_id++), column.nullable ? "1" : "0"});
  }
  return rows;
}

TextRows sys_database_rows(const ServerEngine& engine) {
  TextRows rows;
  size_t position = 1;
  // database_id is the 1-based position in database_names(), and every database is reported as
  // state "0", "ONLINE".
  for (auto& name : engine.database_names())
    rows.push_back({std::to_string(position++), name, "0", "ONLINE"});
  return rows;
}

TextRows role_member_rows(const DatabaseState& database, const ServerEngine& engine) {
  TextRows rows;
  // If the stored records cannot be loaded, the view is answered empty rather than failing the
  // query.
  auto records = load_database_roles(engine.data_root);
  if (!records.ok()) return rows;
  size_t i = 0;
  for (const auto& r : *records) {
    if (!catalog::ascii_iequals(r.database, database.name)) continue;
    // i counts only the records of this database. So the ids run 10000, 10001, … and 20000, 20001,
    // … in record order, with no gaps left by other databases' records.
    rows.push_back({std::to_string(10000 + i), std::to_string(20000 + i), r.role, r.username});
    ++i;
  }
  return rows;
}

TextRows permission_rows(const DatabaseState& database, const ServerEngine& engine) {
  TextRows rows;
  auto records = load_object_permissions(engine.data_root);
  if (!records.ok()) return rows;
  size_t i = 0;
  for (const auto& r : *records) {
    if (!catalog::ascii_iequals(r.database, database.name)) continue;
    // major_id runs from 1 and grantee_principal_id from 20000, both counting only the records
    // that belong to this database.
    rows.push_back({"OBJECT_OR_COLUMN", std::to_string(i + 1), std::to_string(20000 + i),
                    r.username, r.object_name, r.permission, r.state});
    ++i;
  }
  return rows;
}

// Every view name holds "sys" or "schema" (in "information_schema"), and no
// character other than these ASCII letters lower-cases to one of them, so a
// text without either, in any ASCII case, names no view.
bool may_name_a_view(std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The caller has already matched the first letter 's', so the comparison starts at index 1. A
  // word that would run past the end of the text fails.
  auto at = [&](size_t i, std::string_view word) {
    if (i + word.size() > text.size()) return false;
    for (size_t k = 1; k < word.size(); ++k)
      if (lower(text[i + k]) != word[k]) return false;
    return true;
  };
  // One pass for both words, which start alike: every request is asked.
  for (size_t i = 0; i < text.size(); ++i)
    if (lower(text[i]) == 's' && (at(i, "sys") || at(i, "schema"))) return true;
  return false;
}

}  // namespace

std::span<const CatalogViewName> catalog_view_names() { return kViewNames; }

std::optional<CatalogView> catalog_view_of_query(std::string_view text) {
  // Checked first: parsing a bulk-load batch only to find it is none costs
  // as much as running it.
  if (!may_name_a_view(text)) return std::nullopt;
  auto statements = sql::parse_batch(text);
  // Only a batch of exactly one statement qualifies. A parse error, an empty batch or a
  // multi-statement batch falls through to normal execution.
  if (!statements.ok() || statements->size() != 1) return std::nullopt;
  const auto* select = statements->front().get_if<sql::Statement::Select>();
  if (select == nullptr || !select->from) return std::nullopt;
  // When several joined tables name views, the one whose CatalogView compares lowest is answered.
  // A join can supply the view even when the FROM table is an ordinary table.
  std::optional<CatalogView> chosen = view_of_table_name(select->from->name);
  for (const auto& join : select->joins) {
    auto view = view_of_table_name(join.table.name);
    if (view && (!chosen || *view < *chosen)) chosen = view;
  }
  return chosen;
}

std::optional<WireResultSet> information_schema_wire_result(std::string_view text,
                                                            const DatabaseState& database,
                                                            ServerEngine& engine) {
  auto view = catalog_view_of_query(text);
  if (!view) return std::nullopt;
  // A query that names a view is answered with the whole view. Its WHERE clause, selected columns
  // and joins are not applied here.
  return catalog_view_result(*view, database, engine);
}

WireResultSet catalog_view_result(CatalogView view, const DatabaseState& database,
                                  ServerEngine& engine) {
  const catalog::Catalog& catalog = *database.catalog;
  // The object and constraint column lists are shared by views that answer with the same layout.
  const std::vector<std::string> kObjectColumns = {"object_id", "name", "schema_id", "type",
                                                   "type_desc"};
  const std::vector<std::string> kConstraintColumns = {"object_id", "parent_object_id", "name",
                                                       "type", "type_desc"};
  switch (view) {
    case CatalogView::kSchemata:
      return make({"CATALOG_NAME", "SCHEMA_NAME", "SCHEMA_OWNER", "DEFAULT_CHARACTER_SET_CATALOG",
                   "DEFAULT_CHARACTER_SET_SCHEMA", "DEFAULT_CHARACTER_SET_NAME"},
                  {{database.name, "dbo", "dbo", database.name, "dbo", "utf8"}});
    case CatalogView::kTables:
      return make({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"},
                  catalog_table_rows(database));
    case CatalogView::kColumns:
      return make({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "ORDINAL_POSITION",
                   "IS_NULLABLE", "DATA_TYPE"},
                  catalog_column_rows(database));
    case CatalogView::kSysTables:
      return make({"object_id", "name", "type", "type_desc"}, sys_table_rows(catalog));
    case CatalogView::kSysColumns:
      return make({"object_id", "name", "column_id", "is_nullable"}, sys_column_rows(catalog));
    case CatalogView::kSysDatabases:
      return make({"database_id", "name", "state", "state_desc"}, sys_database_rows(engine));
    case CatalogView::kSysDatabaseFiles:
      return make({"database_id", "file_id", "type", "type_desc", "name", "physical_name", "state",
                   "state_desc"},
                  sys_database_file_rows(database, engine));
    case CatalogView::kSysSchemas:
      // The single schema row has schema_id 1, the same "1" that sys_object_rows gives every
      // table.
      return make({"schema_id", "name"}, {{"1", "dbo"}});
    case CatalogView::kSysViews:
      return make({"object_id", "name", "schema_id"}, {});
    case CatalogView::kSysAllObjects:
    case CatalogView::kSysObjects:
      return make(kObjectColumns, sys_object_rows(catalog));
    case CatalogView::kSysIndexes:
      return make(
          {"object_id", "index_id", "name", "type", "type_desc", "is_unique", "is_primary_key"},
          sys_index_rows(catalog));
    case CatalogView::kSysTypes:
      return make({"user_type_id", "system_type_id", "name"}, sys_type_rows());
    case CatalogView::kSysKeyConstraints:
      return make(kConstraintColumns, sys_key_constraint_rows(database));
    case CatalogView::kSysPrincipals:
      return make({"principal_id", "name", "type", "type_desc"},
                  sys_principal_rows(engine_login_rows(engine)));
    case CatalogView::kSysRoleMembers:
      return make({"role_principal_id", "member_principal_id", "role_name", "member_name"},
                  role_member_rows(database, engine));
    case CatalogView::kSysPermissions:
      return make({"class_desc", "major_id", "grantee_principal_id", "grantee_name", "object_name",
                   "permission_name", "state_desc"},
                  permission_rows(database, engine));
    case CatalogView::kSysSessions:
      // Session and constraint views answer with their columns and no rows.
      return make({"session_id", "status"}, {});
    case CatalogView::kSysConstraints:
      return make(kConstraintColumns, {});
  }
  // This is reached only for a value outside the enumerators. It returns no columns and no rows.
  return {};
}

uint64_t fnv1a_hash(std::string_view text) {
  uint64_t h = 2166136261u;
  // Each byte is XORed in and the product wraps modulo 2^64, so the same text always hashes the
  // same within and across runs.
  for (unsigned char b : text) h = (h ^ b) * 16777619u;
  return h;
}

uint64_t table_object_id(std::string_view table_name) {
  // The modulo and offset keep every id between 1000 and 900999. Two different keys can still
  // share an id.
  return fnv1a_hash(catalog::table_key(table_name)) % 900000 + 1000;
}

uint64_t key_constraint_id(std::string_view table_name) {
  // A key constraint's id is its table's id plus 500000, so it lies between 501000 and 1400999.
  return table_object_id(table_name) + 500000;
}

TextRows sys_table_rows(const catalog::Catalog& catalog) {
  TextRows rows;
  for (const auto& [key, table] : tables_in_key_order(catalog))
    rows.push_back({std::to_string(table_object_id(key)),
                    split_schema_table_name(table.name).second, "U", "USER_TABLE"});
  return rows;
}

TextRows sys_object_rows(const catalog::Catalog& catalog) {
  TextRows rows;
  for (const auto& [key, table] : tables_in_key_order(catalog))
    rows.push_back({std::to_string(table_object_id(key)), key, "1", "U", "USER_TABLE"});
  return rows;
}

TextRows sys_index_rows(const catalog::Catalog& catalog) {
  TextRows rows;
  for (const auto& [key, table] : tables_in_key_order(catalog)) {
    std::string id = std::to_string(table_object_id(key));
    // Every table gets index_id 1, a clustered row named PK_<key>, even without a primary key. In
    // that case is_primary_key is "0".
    rows.push_back(
        {id, "1", pk_name(key), "1", "CLUSTERED", "1", table.primary_key.empty() ? "0" : "1"});
    // Secondary indexes are numbered from 2 in stored order, and none of them is ever marked as a
    // primary key.
    size_t index_id = 2;
    for (const auto& index : table.indexes)
      rows.push_back({id, std::to_string(index_id++), index.name, "2", "NONCLUSTERED",
                      index.is_unique ? "1" : "0", "0"});
  }
  return rows;
}

TextRows sys_key_constraint_rows(const DatabaseState& database) {
  TextRows rows;
  for (const auto& [key, table] : tables_in_key_order(*database.catalog)) {
    // Tables without a primary key are skipped, so only tables marked "1" in sys_index_rows appear
    // here.
    if (table.primary_key.empty()) continue;
    rows.push_back({std::to_string(key_constraint_id(key)), std::to_string(table_object_id(key)),
                    pk_name(key), "PK", "PRIMARY_KEY_CONSTRAINT"});
  }
  return rows;
}

TextRows sys_type_rows() {
  return {{"56", "56", "int"},        {"127", "127", "bigint"},  {"62", "62", "float"},
          {"104", "104", "bit"},      {"167", "167", "varchar"}, {"231", "231", "nvarchar"},
          {"165", "165", "varbinary"}};
}

TextRows sys_database_file_rows(const DatabaseState& database, const ServerEngine& engine) {
  size_t database_id = 1;
  auto names = engine.database_names();
  // The lookup compares ASCII letters without regard to case. When the name is not in the list,
  // database_id stays 1.
  for (size_t i = 0; i < names.size(); ++i) {
    if (catalog::ascii_iequals(names[i], database.name)) {
      database_id = i + 1;
      break;
    }
  }
  std::string id = std::to_string(database_id);
  // Each database reports exactly two files, a data row and a log row. Both are under its
  // directory, with file_ids 1 and 2.
  return {
      {id, "1", "0", "ROWS", database.name + "_data", (database.dir / "marlix.db").string(), "0",
       "ONLINE"},
      {id, "2", "1", "LOG", database.name + "_log", (database.dir / "marlix.wal").string(), "0",
       "ONLINE"},
  };
}

TextRows sys_principal_rows(const std::vector<std::vector<std::string>>& login_rows) {
  // With no logins listed, a single "sa" row keeps the view from being empty.
  if (login_rows.empty()) return {{"1", "sa", "S", "SQL_LOGIN"}};
  TextRows rows;
  size_t position = 1;
  for (const auto& login : login_rows)
    rows.push_back(
        {std::to_string(position++), login.empty() ? std::string() : login[0], "S", "SQL_LOGIN"});
  return rows;
}

}  // namespace marlix::server
