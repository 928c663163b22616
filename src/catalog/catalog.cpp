/*
 * Implements the in-memory catalog operations. Each change takes mu_ exclusively and each read
 * takes it shared, for one call only, and finds the table by its table_key. A failing change
 * returns before touching the map; a successful one goes through edit(), which drops the copy
 * shared_table hands out. Changes the catalog file stores raise version_, which
 * save_to_file_if_changed compares. Changes to the set of tables or their foreign keys also call
 * forget_referring_keys, so keys_referring_to rebuilds its index on next use.
 */
#include "catalog/catalog.h"

#include <algorithm>
#include <unordered_set>

#include "catalog/names.h"
#include "common/quoted.h"

namespace marlix::catalog {

namespace {

std::string q(std::string_view name) { return single_quoted(name); }

Err<std::string> no_table(std::string_view name) {
  return err("table " + q(name) + " does not exist");
}

// True when any name equals `name` ignoring ASCII case; drop_column uses it to find this table's
// foreign keys that list the dropped column.
bool contains_ascii(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return ascii_iequals(n, name); });
}

// The index of that name (ASCII case folded) on the table, or null.
IndexInfo* find_index(TableSchema& t, std::string_view index) {
  // The returned pointer points into t.indexes, so it is only usable while the caller holds mu_
  // and nothing adds or erases indexes; the setters below call edit() first, which leaves the
  // vector as it is.
  for (auto& i : t.indexes)
    if (ascii_iequals(i.name, index)) return &i;
  return nullptr;
}

}  // namespace

std::shared_ptr<Catalog> Catalog::create() { return std::make_shared<Catalog>(); }

Status Catalog::create_table(const sql::CreateTableStmt& stmt,
                             const std::vector<std::optional<Value>>& defaults) {
  std::unique_lock lock(mu_);
  const std::string key = table_key(stmt.name);

  auto existing = tables_.find(key);
  // An existing key is a duplicate unless the stored entry has no columns and the statement has
  // some; in that one case the statement goes on and insert_or_assign replaces the entry. With IF
  // NOT EXISTS a duplicate is success with nothing changed.
  if (existing != tables_.end() &&
      !(existing->second.schema.columns.empty() && !stmt.columns.empty())) {
    if (stmt.if_not_exists) return {};
    return err("table " + q(stmt.name) + " already exists");
  }

  TableSchema t;
  t.name = stmt.name;

  // Column-level PRIMARY KEY marks collect in column order; any table-level PRIMARY KEY then
  // replaces that list entirely.
  for (const auto& col : stmt.columns)
    if (col.primary_key) t.primary_key.push_back(col.name);
  for (const auto& c : stmt.constraints)
    if (const auto* pk = std::get_if<sql::TableConstraint::PrimaryKey>(&c.node))
      t.primary_key = pk->columns;  // the last one wins

  // Every foreign key is checked before any column is built, so the first failure returns with the
  // catalog unchanged.
  for (const auto& c : stmt.constraints) {
    const auto* fk = std::get_if<sql::TableConstraint::ForeignKey>(&c.node);
    if (!fk) continue;
    if (fk->columns.empty())
      return err("foreign key on " + q(stmt.name) + " must include at least one column");
    for (const auto& col : fk->columns) {
      // Local foreign-key columns are matched ASCII case-insensitively against this statement's
      // column definitions.
      bool found = std::any_of(stmt.columns.begin(), stmt.columns.end(),
                               [&](const sql::ColumnDef& d) { return ascii_iequals(d.name, col); });
      if (!found) return err("foreign key column " + q(col) + " not found on " + q(stmt.name));
    }
    // The referenced table is looked up among tables already stored, so a key naming the table
    // being created resolves only against an entry already under that key.
    auto ref = tables_.find(table_key(fk->ref_table));
    if (ref == tables_.end())
      return err("referenced table " + q(fk->ref_table) + " does not exist for foreign key on " +
                 q(stmt.name));
    const TableSchema& parent = ref->second.schema;
    // Without listed referenced columns the parent's primary key is used; the counts must then
    // match one to one, e.g. two local columns against a one-column key fails with "has 2
    // column(s) but references 1 column(s)".
    std::vector<std::string> ref_columns =
        fk->ref_columns.empty() ? parent.primary_key : fk->ref_columns;
    if (ref_columns.empty())
      return err("foreign key on " + q(stmt.name) + " must reference explicit columns because " +
                 q(fk->ref_table) + " has no primary key");
    if (ref_columns.size() != fk->columns.size())
      return err("foreign key on " + q(stmt.name) + " has " + std::to_string(fk->columns.size()) +
                 " column(s) but references " + std::to_string(ref_columns.size()) + " column(s)");
    for (const auto& rc : ref_columns)
      if (!parent.col_index(rc))
        return err("referenced column " + q(rc) + " not found on " + q(fk->ref_table));
    // The stored key names the parent by its stored spelling, not by how the statement wrote it.
    t.foreign_keys.push_back(ForeignKeyInfo{fk->name, fk->columns, parent.name,
                                            std::move(ref_columns), fk->on_delete, fk->on_update});
  }

  for (size_t i = 0; i < stmt.columns.size(); ++i) {
    const sql::ColumnDef& d = stmt.columns[i];
    ColumnInfo c;
    c.name = d.name;
    c.data_type = d.data_type;
    c.nullable = d.nullable;
    // A column counts as having a default for either a DEFAULT expression or an identity; the
    // value comes from `defaults` by position.
    c.has_default = d.default_expr.has_value() || d.identity.has_value();
    if (i < defaults.size()) c.default_value = defaults[i];
    c.is_identity = d.identity.has_value();
    c.identity_increment = d.identity ? d.identity->second : 1;
    // A default that check_storable_default rejects aborts the whole CREATE before anything is
    // inserted.
    MARLIX_TRY(check_storable_default(c));
    // Only the first identity column seeds identity_next; later identity columns leave it alone.
    if (d.identity && !t.identity_next) t.identity_next = d.identity->first;
    t.columns.push_back(std::move(c));
  }

  // insert_or_assign rather than insert, because the empty-columns case above already holds this
  // key.
  tables_.insert_or_assign(key, Entry(std::move(t)));
  ++version_;
  forget_referring_keys();
  return {};
}

Status Catalog::drop_table(std::string_view name, bool if_exists) {
  std::unique_lock lock(mu_);
  // erase returns how many entries went; zero means the table was missing.
  if (tables_.erase(table_key(name)) == 0) return if_exists ? Status{} : no_table(name);
  ++version_;
  forget_referring_keys();
  return {};
}

Status Catalog::add_column(std::string_view table, ColumnInfo column) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return no_table(table);
  if (it->second.schema.col_index(column.name))
    return err("column " + q(column.name) + " already exists on " + q(table));
  MARLIX_TRY(check_storable_default(column));
  edit(it->second).columns.push_back(std::move(column));
  ++version_;
  return {};
}

Status Catalog::drop_column(std::string_view table, std::string_view column) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return no_table(table);
  // Counting first lets a missing column fail before edit() throws away the shared copy.
  size_t removed =
      std::count_if(it->second.schema.columns.begin(), it->second.schema.columns.end(),
                    [&](const ColumnInfo& c) { return ascii_iequals(c.name, column); });
  if (removed == 0) return err("column " + q(column) + " does not exist on " + q(table));
  TableSchema& t = edit(it->second);
  std::erase_if(t.columns, [&](const ColumnInfo& c) { return ascii_iequals(c.name, column); });
  // Definitions naming the column would otherwise break index rebuilds and
  // constraint checks on the next open.
  std::erase_if(t.indexes, [&](const IndexInfo& i) { return ascii_iequals(i.column, column); });
  // A composite key loses just that member, e.g. (a, b) becomes (b) after dropping a.
  std::erase_if(t.primary_key, [&](const std::string& k) { return ascii_iequals(k, column); });
  std::erase_if(t.foreign_keys,
                [&](const ForeignKeyInfo& fk) { return contains_ascii(fk.columns, column); });
  ++version_;
  forget_referring_keys();
  return {};
}

Status Catalog::add_index(std::string_view table, IndexInfo index) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return no_table(table);
  for (const auto& i : it->second.schema.indexes)
    if (ascii_iequals(i.name, index.name))
      return err("index " + q(index.name) + " already exists on " + q(table));
  edit(it->second).indexes.push_back(std::move(index));
  ++version_;
  return {};
}

Status Catalog::drop_index(std::string_view table, std::string_view index, bool if_exists) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return no_table(table);
  auto named = [&](const IndexInfo& i) { return ascii_iequals(i.name, index); };
  const auto& indexes = it->second.schema.indexes;
  // The erase happens only when something matched, so a missing index with if_exists succeeds
  // without edit() or a version change.
  size_t removed = std::count_if(indexes.begin(), indexes.end(), named);
  if (removed != 0) std::erase_if(edit(it->second).indexes, named);
  if (removed == 0 && !if_exists)
    return err("index " + q(index) + " does not exist on " + q(table));
  if (removed != 0) ++version_;
  return {};
}

std::vector<IndexInfo> Catalog::get_indexes(std::string_view table) const {
  std::shared_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return {};
  return it->second.schema.indexes;
}

void Catalog::update_index_root(std::string_view table, std::string_view index,
                                uint32_t root_page_id) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return;
  IndexInfo* i = find_index(it->second.schema, index);
  // An unchanged root returns early, so readers keep the current shared copy.
  if (!i || i->root_page_id == root_page_id) return;
  // Not counted as a change to save: opening rebuilds every index.
  edit(it->second);
  i->root_page_id = root_page_id;
}

void Catalog::set_index_float_free(std::string_view table, std::string_view index,
                                   bool float_free) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return;
  IndexInfo* i = find_index(it->second.schema, index);
  // As with the root: only a real change discards the shared copy.
  if (!i || i->float_free == float_free) return;
  edit(it->second);
  i->float_free = float_free;
}

void Catalog::set_index_hints(std::string_view table, std::string_view index, bool float_free,
                              bool int_or_null, bool null_free) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return;
  IndexInfo* i = find_index(it->second.schema, index);
  // Nothing changes unless at least one of the three hints differs.
  if (!i ||
      (i->float_free == float_free && i->int_or_null == int_or_null && i->null_free == null_free))
    return;
  edit(it->second);
  i->float_free = float_free;
  i->int_or_null = int_or_null;
  i->null_free = null_free;
}

std::optional<uint32_t> Catalog::get_first_page(std::string_view table) const {
  std::shared_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  // first_page_id is itself optional, so a table that exists but has no pages also gives none.
  return it == tables_.end() ? std::nullopt : it->second.schema.first_page_id;
}

std::optional<uint32_t> Catalog::get_last_page(std::string_view table) const {
  std::shared_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  return it == tables_.end() ? std::nullopt : it->second.schema.last_page_id;
}

void Catalog::set_first_page(std::string_view table, uint32_t page_id) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  // Unlike set_last_page, this raises version_, because the first page is what opening reads from
  // the file.
  if (it == tables_.end() || it->second.schema.first_page_id == page_id) return;
  edit(it->second).first_page_id = page_id;
  ++version_;
}

void Catalog::set_last_page(std::string_view table, uint32_t page_id) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end() || it->second.schema.last_page_id == page_id) return;
  // Not counted as a change to save: opening finds the last page by walking
  // the chain from the first, whose links the log redoes.
  edit(it->second).last_page_id = page_id;
}

Status Catalog::truncate_table(std::string_view table) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return no_table(table);
  // identity_next is left alone, so numbering continues after a truncate.
  TableSchema& t = edit(it->second);
  t.first_page_id.reset();
  t.last_page_id.reset();
  t.indexes.clear();
  ++version_;
  return {};
}

Status Catalog::set_check_constraints(std::string_view table,
                                      const std::vector<std::optional<std::string>>& column_checks,
                                      std::vector<TableCheck> table_checks) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  if (it == tables_.end()) return no_table(table);
  TableSchema& t = edit(it->second);
  // Bounded by both lists: columns beyond column_checks keep their check_sql, and extra entries
  // are ignored.
  for (size_t i = 0; i < t.columns.size() && i < column_checks.size(); ++i)
    t.columns[i].check_sql = column_checks[i];
  t.table_checks = std::move(table_checks);
  ++version_;
  return {};
}

std::optional<int64_t> Catalog::next_identity_and_advance(std::string_view table) {
  std::unique_lock lock(mu_);
  auto it = tables_.find(table_key(table));
  // Needs both a counter and a column marked identity; the increment comes from the first such
  // column.
  if (it == tables_.end() || !it->second.schema.identity_next) return std::nullopt;
  const auto& cols = it->second.schema.columns;
  auto col =
      std::find_if(cols.begin(), cols.end(), [](const ColumnInfo& c) { return c.is_identity; });
  if (col == cols.end()) return std::nullopt;
  int64_t current = *it->second.schema.identity_next;
  // The sum is taken in uint64_t so it wraps instead of overflowing signed: INT64_MAX with
  // increment 1 gives INT64_MIN, and increment -1 becomes 2^64-1, which wraps to current-1.
  edit(it->second).identity_next = static_cast<int64_t>(
      static_cast<uint64_t>(current) + static_cast<uint64_t>(col->identity_increment));
  ++version_;
  // The caller gets the value from before the advance.
  return current;
}

std::vector<std::string> Catalog::table_names() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  names.reserve(tables_.size());
  // These are the lower-cased keys, not the tables' stored names.
  for (const auto& [key, _] : tables_) names.push_back(key);
  return names;
}

std::optional<TableSchema> Catalog::get_table(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = tables_.find(table_key(name));
  if (it == tables_.end()) return std::nullopt;
  return it->second.schema;
}

std::shared_ptr<const TableSchema> Catalog::shared_table(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = tables_.find(table_key(name));
  if (it == tables_.end()) return nullptr;
  // Runs under the shared lock, so several readers may reach the entry's SharedSchema together;
  // edit() resets it only under the exclusive lock.
  return it->second.shared.get(it->second.schema);
}

std::vector<TableSchema> Catalog::snapshot() const { return versioned_snapshot().first; }

std::pair<std::vector<TableSchema>, uint64_t> Catalog::versioned_snapshot() const {
  std::shared_lock lock(mu_);
  std::vector<TableSchema> out;
  out.reserve(tables_.size());
  for (const auto& [_, e] : tables_) out.push_back(e.schema);
  // Copies and version are read under one lock, so save_locked records exactly the version it
  // wrote.
  return {std::move(out), version_};
}

std::vector<ReferringKey> Catalog::keys_referring_to(std::string_view table) const {
  std::shared_lock lock(mu_);
  // Lock order is mu_ then referring_mu_. The cache is reset only with mu_ exclusive, so it cannot
  // go while a reader holds mu_ shared; referring_mu_ only keeps two readers from building it at
  // once.
  std::lock_guard keys_lock(referring_mu_);
  if (!referring_) {
    // Built in map order, which only the changes that forget it can alter.
    referring_.emplace();
    for (const auto& [_, e] : tables_)
      for (const ForeignKeyInfo& fk : e.schema.foreign_keys)
        (*referring_)[ascii_lower(fk.ref_table)].push_back({e.schema.name, fk});
  }
  auto it = referring_->find(ascii_lower(table));
  return it == referring_->end() ? std::vector<ReferringKey>() : it->second;
}

void Catalog::forget_referring_keys() {
  // Callers already hold mu_ exclusively; referring_mu_ is taken as well because readers build the
  // cache under it.
  std::lock_guard keys_lock(referring_mu_);
  referring_.reset();
}

uint64_t Catalog::version() const {
  std::shared_lock lock(mu_);
  return version_;
}

// version_ rises even if the new tables equal the old, so the next conditional save always writes.
void Catalog::restore(std::vector<TableSchema> tables) {
  std::unique_lock lock(mu_);
  tables_.clear();
  for (auto& t : tables) {
    std::string key = table_key(t.name);
    tables_.insert_or_assign(std::move(key), Entry(std::move(t)));
  }
  ++version_;
  forget_referring_keys();
}

void Catalog::restore_tables(const std::vector<TableSchema>& before,
                             const std::vector<std::string>& changed) {
  std::unordered_map<std::string, const TableSchema*> old;
  // These pointers point into `before`, which the caller keeps for the whole call; the map is
  // built before the lock is taken.
  for (const auto& t : before) old[table_key(t.name)] = &t;  // the later one stays, as in restore
  std::unordered_set<std::string> keys;
  // A set, so names differing only in case are restored once.
  for (const auto& name : changed) keys.insert(table_key(name));

  std::unique_lock lock(mu_);
  for (const std::string& key : keys) {
    auto prev = old.find(key);
    if (prev == old.end()) {
      // Erasing a missing key is a no-op, so a table created and dropped in the same transaction
      // needs no special case.
      tables_.erase(key);  // created by the transaction
      continue;
    }
    TableSchema restored = *prev->second;
    auto cur = tables_.find(key);
    if (cur != tables_.end() && cur->second.schema.identity_next && restored.identity_next) {
      // Values already handed out must not be issued again.
      int64_t now = *cur->second.schema.identity_next;
      int64_t then = *restored.identity_next;
      int64_t step = 1;
      for (const auto& c : restored.columns)
        if (c.is_identity) {
          step = c.identity_increment;
          break;
        }
      // With step 1, a counter of 10 in `before` and 15 now keeps 15; with step -1, 10 before and
      // 5 now keeps 5. Without an identity column the step stays 1.
      if (step >= 0 ? now > then : now < then) restored.identity_next = now;
    }
    tables_.insert_or_assign(key, Entry(std::move(restored)));
  }
  // version_ rises only when some table was listed; the referring-key cache is dropped either way.
  if (!keys.empty()) ++version_;
  forget_referring_keys();
}

}  // namespace marlix::catalog
