// Catalog: one database's table schemas, keyed by the table name's full
// Unicode lower-case form, behind one reader-writer lock. Every operation
// takes the lock once for its own duration and returns copies, never
// references into the map (shared_table's copy is shared, and immutable);
// a sequence of operations is not atomic as a whole. A failing operation
// changes nothing. Map order is unspecified.
// Invariants: no stored column default is a non-finite Float; saves to the
// catalog file never overlap (one save mutex per catalog).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/schema.h"
#include "catalog/shared_schema.h"
#include "catalog/value.h"
#include "common/result.h"
#include "sql/ast.h"

namespace marlix::catalog {

// A foreign key and the stored name of the table that holds it.
struct ReferringKey {
  std::string table;
  ForeignKeyInfo fk;
};

class Catalog {
 public:
  // A new empty catalog behind a shared handle.
  static std::shared_ptr<Catalog> create();

  Catalog() = default;
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Adds the table of a CREATE TABLE. `defaults` holds the evaluated DEFAULT
  // of each column definition in order (shorter lists mean no default for
  // the rest). Resolves foreign keys against tables already present.
  Status create_table(const sql::CreateTableStmt& stmt,
                      const std::vector<std::optional<Value>>& defaults);
  Status drop_table(std::string_view name, bool if_exists);

  Status add_column(std::string_view table, ColumnInfo column);
  // Removes every column of that name, and with them the indexes on it, its
  // primary-key entries and this table's foreign keys that use it, so that
  // no definition is left naming a missing column.
  Status drop_column(std::string_view table, std::string_view column);

  Status add_index(std::string_view table, IndexInfo index);
  Status drop_index(std::string_view table, std::string_view index, bool if_exists);
  // Empty when the table does not exist.
  std::vector<IndexInfo> get_indexes(std::string_view table) const;
  // Silent no-op for a missing table or index.
  void update_index_root(std::string_view table, std::string_view index, uint32_t root_page_id);
  // The in-memory IndexInfo::float_free hint; silent no-op for a missing
  // table or index.
  void set_index_float_free(std::string_view table, std::string_view index, bool float_free);
  // All three in-memory hints of the index (float_free, int_or_null, null_free).
  void set_index_hints(std::string_view table, std::string_view index, bool float_free,
                       bool int_or_null, bool null_free);

  // None also for a missing table; the setters are silent no-ops for one.
  std::optional<uint32_t> get_first_page(std::string_view table) const;
  std::optional<uint32_t> get_last_page(std::string_view table) const;
  void set_first_page(std::string_view table, uint32_t page_id);
  void set_last_page(std::string_view table, uint32_t page_id);

  // Forgets the page chain and the indexes; identity_next stays.
  Status truncate_table(std::string_view table);
  // Column i gets column_checks[i] for as many columns as both lists cover;
  // table_checks replaces the table's list.
  Status set_check_constraints(std::string_view table,
                               const std::vector<std::optional<std::string>>& column_checks,
                               std::vector<TableCheck> table_checks);
  // Returns identity_next and advances it by the first identity column's
  // increment (wrapping). None, unchanged, without table, counter or column.
  std::optional<int64_t> next_identity_and_advance(std::string_view table);

  // Lower-cased keys, in map order.
  std::vector<std::string> table_names() const;
  std::optional<TableSchema> get_table(std::string_view name) const;
  // The same schema shared rather than copied: one copy is made after each
  // change of the table and handed to every reader until the next one, which
  // leaves the copies already handed out as they were. Null for a missing
  // table.
  std::shared_ptr<const TableSchema> shared_table(std::string_view name) const;
  // Copies of all schemas, in map order.
  std::vector<TableSchema> snapshot() const;
  // Every foreign key whose ref_table names `table` (ASCII letters without
  // case), in the order snapshot() shows them; no schema is copied, and
  // after the first call following a change of definitions the cost does
  // not grow with the number of tables.
  std::vector<ReferringKey> keys_referring_to(std::string_view table) const;
  // Replaces the whole map; of two schemas with one key the later stays.
  // For recovery and loading; rollback uses restore_tables().
  void restore(std::vector<TableSchema> tables);

  // Rollback of a transaction's definition statements, table by table.
  // `before` is the snapshot() taken when the transaction began; `changed`
  // names (in any case) the tables the transaction itself changed by a
  // definition statement (created, dropped, altered, truncated, indexed).
  // Each changed table present in `before` goes back to that schema,
  // definition and storage fields alike (a rolled-back DROP or TRUNCATE gets
  // its rows back); a changed table absent from `before` (created by the
  // transaction) is removed. Every other table keeps its current state, so
  // other sessions' committed rows, page ends and index roots survive.
  // identity_next never moves backwards: a restored counter keeps the current
  // value when that one is further along in the direction of the increment.
  void restore_tables(const std::vector<TableSchema>& before,
                      const std::vector<std::string>& changed);

  // The catalog file: catalog.json with its .tmp and .bak companions, saved
  // crash-safely and loaded from the first readable copy (catalog_file.cpp).
  Status save_to_file(const std::string& path) const;
  // As save_to_file, but does nothing when the last successful save went to
  // `path` and nothing version() counts has changed since: a commit that
  // only added rows, started a new page at the end of a table's chain or
  // moved an index root needs no catalog write.
  Status save_to_file_if_changed(const std::string& path) const;
  // Counts the changes of what the catalog file stores that opening a
  // database takes from the file; for deciding whether a save is needed. Not
  // counted: the in-memory float_free hint, a table's last page (opening
  // walks the chain from its first page; the log redoes every link) and an
  // index root (opening rebuilds every index from the rows). A save still
  // writes their current values.
  uint64_t version() const;
  // On failure the catalog is unchanged; an unreadable file is never taken
  // for an empty catalog, the caller gets the error.
  Status load_from_file(const std::string& path);

  // The executor's writer lock, shared by every handle on this catalog: held
  // for the whole of each statement that changes rows or the catalog, so one
  // statement at a time writes. Transactions of several sessions are kept
  // apart by the server's database locks, which are taken before it. Readers
  // never take it. Not held by any Catalog operation.
  std::mutex& writer_mutex() const { return writer_mu_; }

 private:
  // Copies of all schemas with the version they show, under one lock.
  std::pair<std::vector<TableSchema>, uint64_t> versioned_snapshot() const;
  // Drops the foreign keys found by the name they refer to; called, with mu_
  // held exclusively, by every change that adds, removes or reorders them.
  void forget_referring_keys();
  Status save_locked(const std::string& path) const;

  // Writers hold mu_ exclusively, readers shared; held only inside one call.
  mutable std::shared_mutex mu_;
  // A table's schema and the copy shared_table hands out.
  struct Entry {
    explicit Entry(TableSchema s) : schema(std::move(s)) {}
    TableSchema schema;
    SharedSchema shared;
  };
  // The schema for a change: the shared copy no longer shows it.
  static TableSchema& edit(Entry& e) {
    e.shared.reset();
    return e.schema;
  }
  std::unordered_map<std::string, Entry> tables_;
  uint64_t version_ = 0;  // guarded by mu_; raised by every stored change
  // Foreign keys by the ASCII lower case of the name they refer to, in map
  // order, built on first use; none until then. Read under mu_ shared and
  // referring_mu_, reset under mu_ exclusive.
  mutable std::mutex referring_mu_;
  mutable std::optional<std::unordered_map<std::string, std::vector<ReferringKey>>> referring_;
  // Serialises save_to_file calls (they share the temporary file).
  mutable std::mutex save_mu_;
  // The path and version of the last successful save; guarded by save_mu_.
  mutable std::optional<std::pair<std::string, uint64_t>> saved_;
  mutable std::mutex writer_mu_;
};

// Flushes the directory holding `path` to stable storage; a path without a
// directory part is success.
Status sync_parent_dir(const std::string& path);

}  // namespace marlix::catalog
