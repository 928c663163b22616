// The catalog: table creation with key and foreign-key resolution, the
// single-table operations, copies, and per-table restore for rollback.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace marlix::catalog {
namespace {

using sql::ColumnDef;
using sql::CreateTableStmt;
using sql::DataType;
using sql::TableConstraint;
using Kind = sql::DataType::Kind;

// Builds an Int column. A primary-key column is made non-nullable and any other column nullable.
ColumnDef col(std::string name, bool pk = false) {
  ColumnDef d;
  d.name = std::move(name);
  d.data_type = DataType::of(Kind::Int);
  d.primary_key = pk;
  d.nullable = !pk;
  return d;
}

// The pair is (seed, step). The seed becomes the table's identity_next and the step the column's
// identity_increment.
ColumnDef identity_col(std::string name, int64_t seed, int64_t step) {
  ColumnDef d = col(std::move(name));
  d.identity = std::make_pair(seed, step);
  d.nullable = false;
  return d;
}

// An empty ref_cols makes the key refer to the target's primary key, which is resolved when the
// table is created.
TableConstraint fk(std::vector<std::string> cols, std::string ref,
                   std::vector<std::string> ref_cols = {}) {
  TableConstraint::ForeignKey f;
  f.columns = std::move(cols);
  f.ref_table = std::move(ref);
  f.ref_columns = std::move(ref_cols);
  return TableConstraint{f};
}

TableConstraint pk(std::vector<std::string> cols) {
  return TableConstraint{TableConstraint::PrimaryKey{std::move(cols)}};
}

CreateTableStmt table(std::string name, std::vector<ColumnDef> cols,
                      std::vector<TableConstraint> cons = {}, bool if_not_exists = false) {
  CreateTableStmt s;
  s.name = std::move(name);
  s.columns = std::move(cols);
  s.constraints = std::move(cons);
  s.if_not_exists = if_not_exists;
  return s;
}

class CatalogTest : public ::testing::Test {
 protected:
  // defaults are matched to columns by position. Columns past the end of the list get no default
  // value.
  void create(const CreateTableStmt& s, std::vector<std::optional<Value>> defaults = {}) {
    Status st = cat->create_table(s, defaults);
    ASSERT_TRUE(st.ok()) << st.error();
  }
  // Returns "ok" on success or the error text, so a test can compare the message directly.
  std::string create_error(const CreateTableStmt& s) {
    Status st = cat->create_table(s, {});
    return st.ok() ? "ok" : st.error();
  }
  std::shared_ptr<Catalog> cat = Catalog::create();
};

TEST_F(CatalogTest, TableNamesMatchThroughUnicodeLowerCase) {
  create(table("Orders", {col("id", true)}));
  // A name that differs only in case still collides.
  EXPECT_EQ(create_error(table("ORDERS", {col("x")})), "table 'ORDERS' already exists");
  // With if_not_exists set, the duplicate create succeeds and leaves the existing table unchanged.
  EXPECT_TRUE(cat->create_table(table("ORDERS", {col("x")}, {}, true), {}).ok());
  EXPECT_EQ(cat->get_table("orders")->columns[0].name, "id");  // unchanged
  // table_names lists the lowercased key, while the schema keeps the name as it was first written.
  EXPECT_EQ(cat->table_names(), std::vector<std::string>{"orders"});
  auto t = cat->get_table("oRdErS");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "Orders");

  create(table("\xC3\x84PFEL", {col("a")}));  // ÄPFEL
  // The uppercase two-byte letter lowercases to its own lowercase form, which does not match plain
  // ASCII "apfel".
  EXPECT_TRUE(cat->get_table("\xC3\xA4pfel"));
  EXPECT_FALSE(cat->get_table("apfel"));
}

// A table with no columns still blocks another column-less create of the same name. A definition
// that has columns replaces it, and the table name then follows the new statement.
TEST_F(CatalogTest, EmptyColumnTableIsReplacedByALaterDefinition) {
  create(table("t", {}));
  EXPECT_EQ(create_error(table("T", {})), "table 'T' already exists");
  create(table("T", {col("a")}));
  EXPECT_EQ(cat->get_table("t")->name, "T");
  EXPECT_EQ(cat->get_table("t")->columns.size(), 1u);
}

TEST_F(CatalogTest, CreateBuildsColumnsKeysAndIdentity) {
  ColumnDef with_default = col("note");
  // An empty Expr only marks the column as having a default. The value itself comes from the
  // defaults list.
  with_default.default_expr = sql::Expr{};
  ColumnDef defaulted_no_value = col("d2");
  defaulted_no_value.default_expr = sql::Expr{};
  create(
      table("t",
            {identity_col("id", 10, 5), col("a", true), col("A"), with_default, defaulted_no_value},
            {pk({"x"}), pk({"a", "id"})}),
      {std::nullopt, std::nullopt, std::nullopt, Value::Text("none")});
  auto t = *cat->get_table("t");
  // The key {"x"} names no column and is not rejected; the later key replaces it.
  EXPECT_EQ(t.primary_key, (std::vector<std::string>{"a", "id"}));  // the last constraint wins
  ASSERT_EQ(t.columns.size(), 5u);                                  // duplicate names are accepted
  EXPECT_TRUE(t.columns[0].is_identity);
  // An identity column counts as having a default and is non-nullable.
  EXPECT_TRUE(t.columns[0].has_default);
  EXPECT_FALSE(t.columns[0].nullable);
  EXPECT_EQ(t.columns[0].identity_increment, 5);
  // A column that is not an identity column still reports an increment of 1.
  EXPECT_EQ(t.columns[1].identity_increment, 1);
  EXPECT_FALSE(t.columns[1].has_default);
  EXPECT_EQ(t.columns[3].default_value, Value::Text("none"));
  EXPECT_TRUE(t.columns[4].has_default);
  EXPECT_FALSE(t.columns[4].default_value);  // defaults list shorter than the columns
  EXPECT_EQ(t.identity_next, 10);
  EXPECT_FALSE(t.first_page_id);
  EXPECT_EQ(t.col_index("a"), 1u);
  // Column lookup ignores case. With both a and A present, "a" finds the first of them, at
  // position 1.
  EXPECT_EQ(t.col_index("NOTE"), 3u);
  EXPECT_FALSE(t.col_index("nope"));

  // Each call returns the current value and then adds the increment: 10, then 15, then 20, leaving
  // 25. The table name is matched regardless of case.
  EXPECT_EQ(cat->next_identity_and_advance("t"), 10);
  EXPECT_EQ(cat->next_identity_and_advance("T"), 15);
  EXPECT_EQ(cat->next_identity_and_advance("t"), 20);
  EXPECT_EQ(cat->get_table("t")->identity_next, 25);
  EXPECT_FALSE(cat->next_identity_and_advance("missing"));
  create(table("plain", {col("a")}));
  // Both a missing table and a table with no identity column give an empty result.
  EXPECT_FALSE(cat->next_identity_and_advance("plain"));
  EXPECT_FALSE(cat->get_table("plain")->identity_next);
}

TEST_F(CatalogTest, IdentityAdvanceWraps) {
  create(table("w", {identity_col("id", INT64_MAX, 1)}));
  EXPECT_EQ(cat->next_identity_and_advance("w"), INT64_MAX);
  // Adding 1 to INT64_MAX wraps to INT64_MIN instead of failing.
  EXPECT_EQ(cat->next_identity_and_advance("w"), INT64_MIN);
}

TEST_F(CatalogTest, ForeignKeyResolution) {
  create(table("Parent", {col("id", true), col("code")}));
  create(table("nokey", {col("x")}));
  struct Case {
    CreateTableStmt stmt;
    std::string want;
  };
  // Each case fails on one check. The messages quote names as written in the statement. A table
  // cannot reference itself, because it is not yet in the catalog. When one key is valid and a
  // later one is not, the whole statement fails.
  const Case cases[] = {
      {table("c", {col("a")}, {fk({}, "parent")}),
       "foreign key on 'c' must include at least one column"},
      {table("c", {col("a")}, {fk({"b"}, "parent")}), "foreign key column 'b' not found on 'c'"},
      {table("c", {col("a")}, {fk({"a"}, "ghost")}),
       "referenced table 'ghost' does not exist for foreign key on 'c'"},
      {table("self", {col("a", true)}, {fk({"a"}, "self")}),
       "referenced table 'self' does not exist for foreign key on 'self'"},
      {table("c", {col("a")}, {fk({"a"}, "NoKey")}),
       "foreign key on 'c' must reference explicit columns because 'NoKey' has no primary key"},
      {table("t", {col("a"), col("b")}, {fk({"a", "b"}, "parent", {"id"})}),
       "foreign key on 't' has 2 column(s) but references 1 column(s)"},
      {table("c", {col("a")}, {fk({"A"}, "parent", {"nope"})}),
       "referenced column 'nope' not found on 'parent'"},
      {table("c", {col("a")}, {fk({"a"}, "parent", {"id"}), fk({"a"}, "ghost")}),
       "referenced table 'ghost' does not exist for foreign key on 'c'"},
  };
  for (const auto& c : cases) EXPECT_EQ(create_error(c.stmt), c.want);
  // No failed statement left a partly created table behind.
  EXPECT_FALSE(cat->get_table("c"));  // failures change nothing

  TableConstraint named = fk({"A"}, "PARENT");
  std::get<TableConstraint::ForeignKey>(named.node).name = "fk_p";
  std::get<TableConstraint::ForeignKey>(named.node).on_delete = sql::FkAction::Cascade;
  // The first key's target, written "PARENT", is stored as the catalog's "Parent", and its empty
  // column list is filled with Parent's key {"id"}. Explicit columns such as "CODE" are kept as
  // written.
  create(table("child", {col("a")}, {named, fk({"a"}, "parent", {"CODE"})}));
  auto fks = cat->get_table("child")->foreign_keys;
  ASSERT_EQ(fks.size(), 2u);
  EXPECT_EQ(fks[0], (ForeignKeyInfo{
                        "fk_p", {"A"}, "Parent", {"id"}, sql::FkAction::Cascade, std::nullopt}));
  EXPECT_EQ(fks[1].ref_columns, std::vector<std::string>{"CODE"});
  // The keys that refer to a table, found whatever the case of its name.
  const std::vector<ReferringKey> refs = cat->keys_referring_to("PARENT");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].table, "child");
  EXPECT_EQ(refs[0].fk, fks[0]);
  EXPECT_EQ(refs[1].fk, fks[1]);
  EXPECT_TRUE(cat->keys_referring_to("child").empty());
  EXPECT_TRUE(cat->keys_referring_to("ghost").empty());
  // Kept in step with the definitions that hold them.
  ASSERT_TRUE(cat->drop_column("child", "a").ok());
  EXPECT_TRUE(cat->keys_referring_to("parent").empty());
  const std::vector<TableSchema> before = cat->snapshot();
  create(table("other", {col("a")}, {fk({"a"}, "parent")}));
  EXPECT_EQ(cat->keys_referring_to("Parent").size(), 1u);
  // other is not in the earlier snapshot, so restoring it removes the table and its key.
  cat->restore_tables(before, {"other"});
  EXPECT_TRUE(cat->keys_referring_to("parent").empty());
  cat->restore(std::vector<TableSchema>{});
  EXPECT_TRUE(cat->keys_referring_to("parent").empty());
}

TEST_F(CatalogTest, NonFiniteDefaultsAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  // Infinity is refused with a message naming the value, and the table is not created.
  EXPECT_EQ(cat->create_table(table("t", {col("f")}), {Value::Float(inf)}).error(),
            "default value of column 'f' must be a finite number, not inf");
  EXPECT_FALSE(cat->get_table("t"));
  create(table("t", {col("f")}), {Value::Float(1.5)});
  ColumnInfo c;
  c.name = "g";
  c.default_value = Value::Float(std::nan(""));
  // A NaN default is refused by add_column too, and the column list stays as it was.
  EXPECT_FALSE(cat->add_column("t", c).ok());
  EXPECT_EQ(cat->get_table("t")->columns.size(), 1u);
}

TEST_F(CatalogTest, ColumnOperations) {
  create(table("t", {col("a"), col("A"), col("b", true)}));
  ColumnInfo c;
  c.name = "B";
  // The duplicate check ignores case, so "B" collides with b.
  EXPECT_EQ(cat->add_column("T", c).error(), "column 'B' already exists on 'T'");
  c.name = "c";
  EXPECT_EQ(cat->add_column("nope", c).error(), "table 'nope' does not exist");
  EXPECT_TRUE(cat->add_column("t", c).ok());
  EXPECT_EQ(cat->get_table("t")->columns.back().name, "c");

  // Every column whose name matches regardless of case is removed: a and A both go, leaving b and
  // c.
  EXPECT_TRUE(cat->drop_column("t", "a").ok());  // removes both a and A
  auto t = *cat->get_table("t");
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_EQ(t.columns[0].name, "b");
  EXPECT_EQ(cat->drop_column("T", "zz").error(), "column 'zz' does not exist on 'T'");
  EXPECT_EQ(cat->drop_column("x", "a").error(), "table 'x' does not exist");
}

TEST_F(CatalogTest, DropColumnTakesDefinitionsNamingItAlong) {
  create(table("p", {col("id", true)}));
  create(table("t", {col("a"), col("b"), col("c")},
               {pk({"a", "B"}), fk({"b", "c"}, "p", {"id", "id"}), fk({"c"}, "p")}));
  ASSERT_TRUE(cat->add_index("t", {"ib", "B", 5, false}).ok());
  ASSERT_TRUE(cat->add_index("t", {"ic", "c", 6, true}).ok());
  // Dropping b removes only b from the primary key, the index on "B", and the whole key over (b,
  // c). The key on c alone stays.
  ASSERT_TRUE(cat->drop_column("t", "b").ok());
  auto t = *cat->get_table("t");
  EXPECT_EQ(t.primary_key, std::vector<std::string>{"a"});
  ASSERT_EQ(t.indexes.size(), 1u);
  EXPECT_EQ(t.indexes[0].name, "ic");
  ASSERT_EQ(t.foreign_keys.size(), 1u);
  EXPECT_EQ(t.foreign_keys[0].columns, std::vector<std::string>{"c"});
}

TEST_F(CatalogTest, IndexOperations) {
  create(table("t", {col("a")}));
  EXPECT_TRUE(cat->add_index("t", {"ix", "a", 3, false}).ok());
  // Index names also collide regardless of case.
  EXPECT_EQ(cat->add_index("T", {"IX", "a", 4, false}).error(), "index 'IX' already exists on 'T'");
  EXPECT_EQ(cat->add_index("no", {"i", "a", 4, false}).error(), "table 'no' does not exist");
  cat->update_index_root("T", "IX", 9);
  // update_index_root silently ignores a missing index or a missing table.
  cat->update_index_root("t", "missing", 1);
  cat->update_index_root("missing", "ix", 1);
  EXPECT_EQ(cat->get_indexes("t")[0].root_page_id, 9u);
  EXPECT_TRUE(cat->get_indexes("missing").empty());

  EXPECT_EQ(cat->drop_index("t", "other", false).error(), "index 'other' does not exist on 't'");
  // The if-exists flag excuses a missing index but not a missing table.
  EXPECT_TRUE(cat->drop_index("t", "other", true).ok());
  EXPECT_EQ(cat->drop_index("missing", "ix", true).error(), "table 'missing' does not exist");
  EXPECT_TRUE(cat->drop_index("t", "Ix", false).ok());
  EXPECT_TRUE(cat->get_indexes("t").empty());
}

TEST_F(CatalogTest, PagesTruncateChecksAndDrop) {
  create(table("t", {identity_col("id", 1, 1), col("b")}));
  cat->set_first_page("T", 3);
  cat->set_last_page("t", 8);
  cat->set_last_page("missing", 1);  // silent
  EXPECT_EQ(cat->get_first_page("t"), 3u);
  EXPECT_EQ(cat->get_last_page("t"), 8u);
  EXPECT_FALSE(cat->get_last_page("missing"));
  ASSERT_TRUE(cat->add_index("t", {"ix", "id", 4, false}).ok());
  cat->next_identity_and_advance("t");

  // Truncating clears both page ends and every index. The identity counter stays where one call
  // left it: seed 1 plus step 1 gives 2.
  EXPECT_TRUE(cat->truncate_table("t").ok());
  auto t = *cat->get_table("t");
  EXPECT_FALSE(t.first_page_id);
  EXPECT_FALSE(t.last_page_id);
  EXPECT_TRUE(t.indexes.empty());
  EXPECT_EQ(t.identity_next, 2);
  EXPECT_EQ(cat->truncate_table("x").error(), "table 'x' does not exist");

  // Column checks are matched by position, so the third entry has no column and is ignored. Table
  // checks are replaced as a whole.
  EXPECT_TRUE(cat->set_check_constraints("t", {"[id] > 0", std::nullopt, "ignored"},
                                         {{std::nullopt, "[b] < 3"}})
                  .ok());
  t = *cat->get_table("t");
  EXPECT_EQ(t.columns[0].check_sql, "[id] > 0");
  EXPECT_FALSE(t.columns[1].check_sql);
  EXPECT_EQ(t.table_checks, (std::vector<TableCheck>{{std::nullopt, "[b] < 3"}}));
  // Each call replaces the checks again, so column 0 now has none.
  EXPECT_TRUE(cat->set_check_constraints("t", {std::nullopt}, {}).ok());
  EXPECT_FALSE(cat->get_table("t")->columns[0].check_sql);
  EXPECT_EQ(cat->set_check_constraints("x", {}, {}).error(), "table 'x' does not exist");

  EXPECT_EQ(cat->drop_table("X", false).error(), "table 'X' does not exist");
  // Dropping a missing table succeeds only when the if-exists flag is set.
  EXPECT_TRUE(cat->drop_table("X", true).ok());
  EXPECT_TRUE(cat->drop_table("T", false).ok());
  EXPECT_TRUE(cat->table_names().empty());
}

TEST_F(CatalogTest, ReturnsCopies) {
  create(table("t", {col("a")}));
  auto before = *cat->get_table("t");
  auto snap = cat->snapshot();
  cat->set_last_page("t", 4);
  ASSERT_TRUE(cat->add_index("t", {"i", "a", 2, false}).ok());
  // The copy taken earlier keeps its empty last page, and the snapshot keeps its empty index list.
  EXPECT_FALSE(before.last_page_id);
  EXPECT_TRUE(snap[0].indexes.empty());
}

// Every change, by whichever operation, shows in the next shared copy, and
// leaves the copies handed out before as they were.
TEST_F(CatalogTest, SharedCopyFollowsEveryChange) {
  create(table("t", {identity_col("id", 1, 1), col("a")}));
  ASSERT_TRUE(cat->add_index("t", {"ix", "id", 2, false}).ok());
  ColumnInfo extra;
  extra.name = "extra";
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"first page", [&] { cat->set_first_page("t", 5); }},
      {"last page", [&] { cat->set_last_page("T", 6); }},
      {"index root", [&] { cat->update_index_root("t", "IX", 7); }},
      {"float-free hint", [&] { cat->set_index_float_free("t", "ix", true); }},
      {"hints", [&] { cat->set_index_hints("t", "ix", true, true, true); }},
      {"identity", [&] { cat->next_identity_and_advance("t"); }},
      {"checks", [&] { ASSERT_TRUE(cat->set_check_constraints("t", {"[id] > 0"}, {}).ok()); }},
      {"add column", [&] { ASSERT_TRUE(cat->add_column("t", extra).ok()); }},
      {"drop column", [&] { ASSERT_TRUE(cat->drop_column("t", "extra").ok()); }},
      {"add index",
       [&] {
         ASSERT_TRUE(cat->add_index("t", {"ix2", "a", 8, false}).ok());
       }},
      {"drop index", [&] { ASSERT_TRUE(cat->drop_index("t", "ix2", false).ok()); }},
      {"truncate", [&] { ASSERT_TRUE(cat->truncate_table("t").ok()); }},
      {"rollback", [&] { cat->restore_tables({*cat->get_table("t")}, {"t"}); }},
      {"restore", [&] { cat->restore({*cat->get_table("t")}); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const std::shared_ptr<const TableSchema> before = cat->shared_table("t");
    ASSERT_NE(before, nullptr);
    const TableSchema then = *before;
    // With no change in between, shared_table returns the same pointer for any casing of the name.
    EXPECT_EQ(cat->shared_table("T"), before);  // no change: the same copy
    change();
    const std::shared_ptr<const TableSchema> after = cat->shared_table("t");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(*after, *cat->get_table("t"));
    // The copy held before the change still has the contents it had then.
    EXPECT_EQ(*before, then);
  }
  // Hints and page ends set to what they are leave the copy in place.
  ASSERT_TRUE(cat->add_index("t", {"ix", "id", 3, false}).ok());
  cat->set_index_hints("t", "ix", true, false, true);
  cat->set_last_page("t", 9);
  const auto copy = cat->shared_table("t");
  cat->set_index_hints("t", "ix", true, false, true);
  cat->set_index_float_free("t", "ix", true);
  cat->set_last_page("t", 9);
  // Setting hints, the float-free flag and the last page to their current values keeps the same
  // shared copy.
  EXPECT_EQ(cat->shared_table("t"), copy);
  // A dropped table's copy stays readable by whoever holds it.
  EXPECT_TRUE(cat->drop_table("t", false).ok());
  EXPECT_EQ(cat->shared_table("t"), nullptr);
  // A holder's copy outlives the drop of its table.
  EXPECT_EQ(copy->last_page_id, 9u);
}

TEST_F(CatalogTest, RestoreReplacesEverything) {
  create(table("t", {col("a")}));
  TableSchema x1, x2;
  x1.name = "X";
  x2.name = "x";
  x2.first_page_id = 2;
  // Both names map to one key, so the later schema replaces the earlier one.
  cat->restore({x1, x2});
  EXPECT_EQ(cat->table_names(), std::vector<std::string>{"x"});
  EXPECT_EQ(cat->get_table("x")->first_page_id, 2u);  // the later one stays
  cat->restore({});
  EXPECT_TRUE(cat->table_names().empty());
}

TEST_F(CatalogTest, RollbackRestoresOnlyTablesTheTransactionChanged) {
  create(table("kept", {identity_col("id", 1, 1)}));
  create(table("dropped", {col("a")}));
  create(table("truncated", {identity_col("id", 100, -1)}));
  cat->set_first_page("dropped", 3);
  cat->set_last_page("dropped", 3);
  cat->set_first_page("truncated", 5);
  cat->set_last_page("truncated", 6);
  ASSERT_TRUE(cat->add_index("truncated", {"ix", "id", 7, false}).ok());
  // The state before the transaction; restore_tables later brings back only the tables named to
  // it.
  const auto before = cat->snapshot();

  // This transaction: drops one table, truncates another, creates a third.
  ASSERT_TRUE(cat->drop_table("dropped", false).ok());
  ASSERT_TRUE(cat->truncate_table("truncated").ok());
  EXPECT_EQ(cat->next_identity_and_advance("truncated"), 100);  // counter moves to 99
  create(table("Fresh", {col("a")}));
  // Other sessions meanwhile: rows into "kept" and a new table of their own.
  cat->set_first_page("kept", 11);
  cat->set_last_page("kept", 12);
  cat->next_identity_and_advance("kept");
  create(table("theirs", {col("a")}));

  // The names are matched regardless of case. Fresh is missing from the snapshot, so it is
  // removed, while kept and theirs are left as the other sessions left them.
  cat->restore_tables(before, {"DROPPED", "truncated", "fresh"});

  auto names = cat->table_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dropped", "kept", "theirs", "truncated"}));
  EXPECT_EQ(cat->get_table("dropped")->first_page_id, 3u);  // rows come back
  auto tr = *cat->get_table("truncated");
  EXPECT_EQ(tr.first_page_id, 5u);
  EXPECT_EQ(tr.last_page_id, 6u);
  ASSERT_EQ(tr.indexes.size(), 1u);
  // The seed is 100 and the step is -1, so after handing out 100 the counter stays at 99.
  EXPECT_EQ(tr.identity_next, 99);  // the value 100 was handed out: never reissued
  auto kept = *cat->get_table("kept");
  EXPECT_EQ(kept.first_page_id, 11u);  // other sessions' work survives
  EXPECT_EQ(kept.identity_next, 2);
}

TEST_F(CatalogTest, RollbackKeepsIdentityProgressOfARestoredTable) {
  create(table("t", {identity_col("id", 1, 1)}));
  const auto before = cat->snapshot();
  ColumnInfo extra;
  extra.name = "extra";
  ASSERT_TRUE(cat->add_column("t", extra).ok());
  for (int i = 0; i < 3; ++i) cat->next_identity_and_advance("t");
  cat->restore_tables(before, {"t"});
  auto t = *cat->get_table("t");
  EXPECT_EQ(t.columns.size(), 1u);  // the definition goes back
  // Three values were handed out from seed 1, so the counter stays at 4 while the column list goes
  // back to one.
  EXPECT_EQ(t.identity_next, 4);    // the counter does not
}

TEST_F(CatalogTest, ConcurrentReadersAndWriters) {
  // Four writers each advance the counter 500 times from seed 0 with step 1, so the final value
  // must be 2000.
  create(table("t", {identity_col("id", 0, 1)}));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 500; ++k) {
        cat->next_identity_and_advance("t");
        (void)cat->snapshot();
      }
    });
  // Readers of the shared copy meanwhile see the counter only move on;
  // several at once, so that after each change some make the copy while
  // others read it.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      int64_t seen = 0;
      for (int k = 0; k < 1000; ++k) {
        const auto t = cat->shared_table("t");
        // An ASSERT failing inside the lambda only returns from that thread's function.
        ASSERT_NE(t, nullptr);
        // Each reader checks that the counter never goes backwards across the copies it sees.
        EXPECT_GE(*t->identity_next, seen);
        seen = *t->identity_next;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(cat->get_table("t")->identity_next, 2000);
}

}  // namespace
}  // namespace marlix::catalog
