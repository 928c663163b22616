// Catalog recovery: which definitions and chain starts of the log end up in
// the catalog, per table, against what the catalog file held.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/schema_json.h"
#include "common/temp_dir.h"
#include "recovery/catalog_recovery.h"
#include "wal/wal_manager.h"

namespace marlix::recovery {
namespace {

using catalog::ColumnInfo;
using catalog::TableSchema;
using wal::Bytes;
using wal::kNoPageLink;
using wal::LogRecord;
using wal::Lsn;
using wal::PageId;
using wal::TxnId;
using wal::WalManager;
using Tables = std::vector<TableSchema>;

// Builds a table whose columns are all Int; a given `first` page sets both first_page_id and
// last_page_id, so the chain is that one page, and nullopt leaves the table with no chain.
TableSchema table(const std::string& name, std::vector<std::string> cols,
                  std::optional<uint32_t> first = std::nullopt) {
  TableSchema t;
  t.name = name;
  for (auto& c : cols) {
    ColumnInfo ci;
    ci.name = c;
    ci.data_type = sql::DataType::of(sql::DataType::Kind::Int);
    t.columns.push_back(ci);
  }
  t.first_page_id = first;
  t.last_page_id = first;
  return t;
}

// Makes the first column an identity column with a default; `step` is its increment and `next` the
// table's counter. The schema needs at least one column, since columns[0] is written unchecked.
TableSchema with_identity(TableSchema t, int64_t next, int64_t step) {
  t.columns[0].is_identity = true;
  t.columns[0].has_default = true;
  t.columns[0].identity_increment = step;
  t.identity_next = next;
  return t;
}

// The bytes a catalog change record carries: the schemas as a compact JSON array, the form
// decode_catalog_snapshot reads back.
Bytes snap(const Tables& t) {
  const std::string s = catalog::serialize_schemas_compact(t);
  return Bytes(s.begin(), s.end());
}

// Builds a log in memory, LSNs as the log manager would give them.
class Log {
 public:
  void begin(TxnId t) { add(t, LogRecord::Begin{}); }
  void commit(TxnId t) { add(t, LogRecord::Commit{}); }
  void abort(TxnId t) { add(t, LogRecord::Abort{}); }
  void change(TxnId t, const Tables& before, const Tables& after) {
    add(t, LogRecord::CatalogChange{snap(before), snap(after)});
  }
  void raw_change(TxnId t, Bytes before, Bytes after) {
    add(t, LogRecord::CatalogChange{std::move(before), std::move(after)});
  }
  // A page link whose previous page is kNoPageLink, which the tests below read as the start of the
  // table's chain at `page`; the table is named by the key bytes.
  void chain_start(TxnId t, const std::string& key, PageId page) {
    add(t, LogRecord::PageLink{kNoPageLink, page, Bytes(key.begin(), key.end())});
  }
  const std::vector<LogRecord>& records() const { return recs_; }

 private:
  // Each LSN is the byte offset of its record: next_ grows by the serialized size, so the first
  // record sits at 0 and the second at the first one's size.
  void add(TxnId t, LogRecord::Body body) {
    LogRecord r;
    r.lsn = next_;
    r.txn_id = t;
    r.body = std::move(body);
    next_ += r.serialize().size();
    recs_.push_back(std::move(r));
  }
  std::vector<LogRecord> recs_;
  Lsn next_ = 0;
};

// Replays the whole log, and checks that the records opening keeps of it
// (CatalogLogRecords) make the same tables.
Tables replay(const Log& log, const Tables& file = {}) {
  // Replays every record first; on failure the empty result makes the caller's name checks fail as
  // well.
  auto r = replay_catalog_log(log.records(), file);
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return {};
  // Feeds the log in order to CatalogLogRecords, then replays only what it kept; both replays must
  // give the same tables, so anything the filter drops cannot change the result.
  CatalogLogRecords kept;
  for (const LogRecord& rec : log.records()) kept.offer(rec);
  auto from_kept = replay_catalog_log(kept.records(), file);
  EXPECT_TRUE(from_kept.ok());
  if (from_kept.ok()) {
    EXPECT_EQ(from_kept->tables, r->tables);
  }
  return r->tables;
}

std::vector<std::string> names(const Tables& t) {
  std::vector<std::string> out;
  for (const auto& s : t) out.push_back(s.name);
  return out;
}

// Decoding takes the compact array back to equal schemas; trailing whitespace is accepted, while
// trailing text, a non-array, a non-object element or cut-off JSON fails with a non-empty error.
TEST(CatalogSnapshot, DecodesTheCompactArrayAndRejectsTrailingText) {
  const Tables two = {table("a", {"x"}), table("B", {"y", "z"}, 4)};
  Bytes doc = snap(two);
  auto back = decode_catalog_snapshot(doc);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, two);

  Bytes spaced = doc;
  for (char c : std::string(" \n\t ")) spaced.push_back(static_cast<uint8_t>(c));
  EXPECT_TRUE(decode_catalog_snapshot(spaced).ok());

  for (const std::string bad : {"", "{}", "[] x", "[1]", "not json", "[{\"name\":"}) {
    SCOPED_TRACE(bad);
    auto r = decode_catalog_snapshot(Bytes(bad.begin(), bad.end()));
    EXPECT_FALSE(r.ok());
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

// Each case replays over an empty file and gives the table names expected; a_columns tells which
// definition of A (one column or two) won, and stays empty when A must not exist.
TEST(CatalogReplay, WhichDefinitionsSurvive) {
  const TableSchema a = table("A", {"x"});
  const TableSchema b = table("b", {"y"});
  const TableSchema a2 = table("A", {"x", "w"});
  struct Case {
    const char* name;
    Log log;
    std::vector<std::string> want;
    std::optional<size_t> a_columns;  // how many columns A ends with, when it exists
  };
  std::vector<Case> cases;
  {
    // b is created, A is added and then b is dropped, all committed: only A, with its one column,
    // is left.
    Case c{"committed create then committed drop of another table", {}, {"A"}, 1};
    c.log.begin(1), c.log.change(1, {}, {b}), c.log.commit(1);
    c.log.begin(2), c.log.change(2, {b}, {b, a}), c.log.commit(2);
    c.log.begin(3), c.log.change(3, {b, a}, {a}), c.log.commit(3);
    cases.push_back(std::move(c));
  }
  {
    // Transaction 2 is still open at the end of the log, so its adding of A is lost and b alone
    // stays.
    Case c{"open transaction's change is the last record", {}, {"b"}, {}};
    c.log.begin(1), c.log.change(1, {}, {b}), c.log.commit(1);
    c.log.begin(2), c.log.change(2, {b}, {b, a});
    cases.push_back(std::move(c));
  }
  {
    // The whole-catalog before image of the rolled-back record would take
    // away the table committed after it.
    Case c{"rolled-back definition followed by a committed one", {}, {"A"}, 1};
    c.log.begin(1), c.log.change(1, {}, {b}), c.log.abort(1);
    c.log.begin(2), c.log.change(2, {b}, {b, a}), c.log.commit(2);
    cases.push_back(std::move(c));
  }
  {
    // Transaction 2's committed after image holds b only because the open transaction 1 put it
    // there; replay takes A from it and leaves b out, so a committed snapshot is not taken whole.
    Case c{"uncommitted table seen by a later committed snapshot is not taken", {}, {"A"}, 1};
    c.log.begin(1), c.log.change(1, {}, {b});  // open at the crash
    c.log.begin(2), c.log.change(2, {b}, {b, a}), c.log.commit(2);
    cases.push_back(std::move(c));
  }
  {
    Case c{"uncommitted alter between committed ones", {}, {"A"}, 1};
    c.log.begin(1), c.log.change(1, {}, {a}), c.log.commit(1);
    c.log.begin(2), c.log.change(2, {a}, {a2}), c.log.abort(2);
    cases.push_back(std::move(c));
  }
  {
    // Transaction 3's images both lack b, yet b stays: the committed alter changes only A (now two
    // columns), and transaction 2's drop of b never committed.
    Case c{"committed alter after an open transaction's other change", {}, {"A", "b"}, 2};
    c.log.begin(1), c.log.change(1, {}, {a, b}), c.log.commit(1);
    c.log.begin(2), c.log.change(2, {a, b}, {a});  // drop b, never committed
    c.log.begin(3), c.log.change(3, {a}, {a2}), c.log.commit(3);
    cases.push_back(std::move(c));
  }
  {
    // After A is dropped and "a" is created with two columns, only "a" is left; the check below
    // covers either spelling.
    Case c{"drop and create again under another case", {}, {"a"}, 2};
    TableSchema lower = table("a", {"p", "q"});
    c.log.begin(1), c.log.change(1, {}, {a}), c.log.commit(1);
    c.log.begin(2), c.log.change(2, {a}, {}), c.log.commit(2);
    c.log.begin(3), c.log.change(3, {}, {lower}), c.log.commit(3);
    cases.push_back(std::move(c));
  }
  {
    // A change with neither a begin nor an outcome record counts as not committed, so nothing is
    // created.
    Case c{"record of a transaction with no outcome record at all", {}, {}, {}};
    c.log.change(9, {}, {a});
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tables got = replay(c.log);
    EXPECT_EQ(names(got), c.want);
    for (const auto& t : got)
      if (t.name == "A" || t.name == "a") {
        // A table named A or a turning up in a case that expects none fails here.
        ASSERT_TRUE(c.a_columns.has_value());
        EXPECT_EQ(t.columns.size(), *c.a_columns);
      }
  }
}

// Row work, however long, adds nothing to what catalog recovery keeps.
TEST(CatalogReplay, KeptRecordsDoNotGrowWithRowWork) {
  // Ten and a thousand empty transactions are tried; the kept count is five both times, so
  // begin/commit pairs with no catalog work add nothing, and the aborted drop leaves a in place.
  const TableSchema a = table("a", {"x"}, 1);
  std::vector<size_t> kept_sizes;
  for (int rows : {10, 1000}) {
    Log log;
    log.begin(1), log.change(1, {}, {a}), log.chain_start(1, "a", 1), log.commit(1);
    for (TxnId t = 2; t < static_cast<TxnId>(rows) + 2; ++t) log.begin(t), log.commit(t);
    // The id rows + 5 lies past every id the loop above uses.
    log.begin(rows + 5), log.change(rows + 5, {a}, {}), log.abort(rows + 5);
    CatalogLogRecords kept;
    for (const LogRecord& rec : log.records()) kept.offer(rec);
    kept_sizes.push_back(kept.records().size());
    EXPECT_EQ(names(replay(log)), std::vector<std::string>{"a"});
  }
  EXPECT_EQ(kept_sizes, (std::vector<size_t>{5, 5}));
}

// Whether the file holds only b, only A or nothing, the committed log gives A and b: transaction
// 2's addition of b is kept, and transaction 3's uncommitted drop of A is not.
TEST(CatalogReplay, TheLogWinsOverAStaleOrNewerFile) {
  const TableSchema a = table("A", {"x"});
  const TableSchema b = table("b", {"y"});
  Log log;
  log.begin(1), log.change(1, {}, {a}), log.commit(1);
  log.begin(2), log.change(2, {a}, {a, b}), log.commit(2);  // the file save never finished
  log.begin(3), log.change(3, {a, b}, {b});                 // saved, then never committed
  // The file saved with transaction 3 in flight lacks A; an older file lacks b.
  EXPECT_EQ(names(replay(log, {b})), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(names(replay(log, {a})), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(names(replay(log, {})), (std::vector<std::string>{"A", "b"}));
}

// With no catalog change records, the report says nothing was rebuilt and the file's tables, chain
// included, come back unchanged.
TEST(CatalogReplay, WithoutCatalogRecordsTheFileStands) {
  Log log;
  log.begin(1), log.commit(1);
  const Tables file = {table("t", {"x"}, 3)};
  auto r = replay_catalog_log(log.records(), file);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->report.rebuilt_from_log);
  EXPECT_EQ(r->tables, file);
}

TEST(CatalogReplay, ChainStartsAndTruncations) {
  const TableSchema t = table("T", {"x"});
  // t with a chain 5..7; a committed change from t_at to t, whose chain is empty, is a truncation.
  const TableSchema t_at = [&] {
    TableSchema s = t;
    s.first_page_id = 5;
    s.last_page_id = 7;
    return s;
  }();
  struct Case {
    const char* name;
    Log log;
    std::optional<uint32_t> want_first;
  };
  std::vector<Case> cases;
  {
    Case c{"chain start of a committed insert", {}, 5};
    c.log.begin(1), c.log.change(1, {}, {t}), c.log.commit(1);
    c.log.begin(2), c.log.chain_start(2, "t", 5), c.log.commit(2);
    cases.push_back(std::move(c));
  }
  {
    // Another transaction may already use the page; the chain keeps it.
    Case c{"chain start of a transaction that did not commit", {}, 5};
    c.log.begin(1), c.log.change(1, {}, {t}), c.log.commit(1);
    c.log.begin(2), c.log.chain_start(2, "t", 5), c.log.abort(2);
    cases.push_back(std::move(c));
  }
  {
    // The truncation commits after the chain start at 5, so the table ends with no chain.
    Case c{"committed truncation empties the chain", {}, std::nullopt};
    c.log.begin(1), c.log.change(1, {}, {t}), c.log.chain_start(1, "t", 5), c.log.commit(1);
    c.log.begin(2), c.log.change(2, {t_at}, {t}), c.log.commit(2);
    cases.push_back(std::move(c));
  }
  {
    Case c{"truncation then a new chain", {}, 9};
    c.log.begin(1), c.log.change(1, {}, {t}), c.log.chain_start(1, "t", 5), c.log.commit(1);
    c.log.begin(2), c.log.change(2, {t_at}, {t}), c.log.chain_start(2, "t", 9), c.log.commit(2);
    cases.push_back(std::move(c));
  }
  {
    // Its rollback gives the table its old rows back.
    Case c{"rolled-back truncation and its new chain", {}, 5};
    c.log.begin(1), c.log.change(1, {}, {t}), c.log.chain_start(1, "t", 5), c.log.commit(1);
    c.log.begin(2), c.log.change(2, {t_at}, {t}), c.log.chain_start(2, "t", 9), c.log.abort(2);
    cases.push_back(std::move(c));
  }
  {
    // Nothing commits, so replay gives no table; the loop below expects nullopt for such a case.
    Case c{"chain start of a table created by the same open transaction", {}, std::nullopt};
    c.log.begin(1), c.log.change(1, {}, {t}), c.log.chain_start(1, "t", 5);
    cases.push_back(std::move(c));
  }
  {
    // An alter's snapshots carry the chain of their moment; the chain starts
    // logged since are what counts.
    Case c{"committed alter keeps the logged chain", {}, 5};
    TableSchema wide = table("T", {"x", "y"});
    c.log.begin(1), c.log.change(1, {}, {t}), c.log.commit(1);
    c.log.begin(2), c.log.chain_start(2, "t", 5), c.log.commit(2);
    c.log.begin(3), c.log.change(3, {t}, {wide}), c.log.commit(3);
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tables got = replay(c.log);
    // An empty result is the uncommitted-table case; otherwise the single table's first page is
    // checked.
    if (got.empty()) {
      EXPECT_EQ(c.want_first, std::nullopt);  // the table itself was never committed
    } else {
      EXPECT_EQ(got[0].first_page_id, c.want_first);
    }
  }
}

// The log creates T with no chain start, so the file's chain 4..6 is kept.
TEST(CatalogReplay, WhatOnlyTheFileKnows) {
  const TableSchema t = table("T", {"x"});
  Log log;
  log.begin(1), log.change(1, {}, {t}), log.commit(1);
  // Rows were stored by a writer that logs no chain start: the file's chain stands.
  TableSchema saved = table("T", {"x"}, 4);
  saved.last_page_id = 6;
  Tables got = replay(log, {saved});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first_page_id, 4u);
  EXPECT_EQ(got[0].last_page_id, 6u);
  // A file of another definition under that name is not taken.
  got = replay(log, {table("t", {"other"}, 4)});
  EXPECT_EQ(got[0].first_page_id, std::nullopt);
  // Once the log speaks of the chain, it alone counts.
  log.begin(2), log.chain_start(2, "t", 8), log.commit(2);
  got = replay(log, {saved});
  EXPECT_EQ(got[0].first_page_id, 8u);
}

// Replay keeps whichever counter, logged or in the file, lies further in the direction of the
// step: with step 1, file 57 beats log 10; with step -2, log -50 beats file -40.
TEST(CatalogReplay, IdentityCountersNeverGoBack) {
  struct Case {
    const char* name;
    int64_t step;
    int64_t logged;
    std::optional<int64_t> in_file;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"file further", 1, 10, 57, 57},
      {"log further", 1, 10, 3, 10},
      {"no file", 5, 10, std::nullopt, 10},
      {"falling counter, file further", -2, 0, -40, -40},
      {"falling counter, log further", -2, -50, -40, -50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableSchema t = with_identity(table("T", {"id", "v"}), c.logged, c.step);
    Log log;
    log.begin(1), log.change(1, {}, {t}), log.commit(1);
    Tables file;
    if (c.in_file) file.push_back(with_identity(table("T", {"id", "v"}), *c.in_file, c.step));
    const Tables got = replay(log, file);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].identity_next, c.want);
  }
}

// An after image of "[{" makes replay fail whether its transaction committed or stayed open, even
// with A in the file.
TEST(CatalogReplay, SnapshotsThatDoNotDecodeFail) {
  const TableSchema a = table("A", {"x"});
  const std::vector<std::pair<const char*, bool>> committed = {{"committed", true},
                                                               {"open", false}};
  for (auto [name, commit] : committed) {
    SCOPED_TRACE(name);
    Log log;
    log.begin(1);
    log.raw_change(1, snap({}), Bytes{'[', '{'});
    if (commit) log.commit(1);
    auto r = replay_catalog_log(log.records(), {a});
    EXPECT_FALSE(r.ok());
  }
}

// Goes through a real log: transaction 1 commits A, while transaction 2 logs the adding of b and
// never commits.
TEST(RecoverCatalog, ReadsTheLogAndRestoresTheCatalog) {
  marlix::test_util::TempDir dir;
  auto wal = WalManager::open(dir.file("marlix.wal"));
  ASSERT_TRUE(wal.ok());
  const TableSchema a = table("A", {"x"});
  const TableSchema b = table("b", {"y"});
  auto log = [&](TxnId t, const Tables& before, const Tables& after, bool commit) {
    ASSERT_TRUE((*wal)->log_begin(t).ok());
    auto l = (*wal)->log_catalog(t, 0, snap(before), snap(after));
    ASSERT_TRUE(l.ok());
    if (commit) {
      ASSERT_TRUE((*wal)->commit_txn(t, *l).ok());
    }
  };
  log(1, {}, {a}, true);
  log(2, {a}, {a, b}, false);
  // Flushes the log so that recovery reads every record.
  ASSERT_TRUE((*wal)->flush_to((*wal)->next_lsn()).ok());

  auto cat = catalog::Catalog::create();
  // The catalog is restored as the file would hold it, with b present; recovery rebuilds it from
  // the one committed change, and table_names reports A as "a".
  cat->restore({a, b});  // as a file saved while transaction 2 was open
  auto r = recover_catalog(*wal, cat);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->rebuilt_from_log);
  EXPECT_EQ(r->committed_changes, 1u);
  EXPECT_EQ(cat->table_names(), std::vector<std::string>{"a"});

  // A snapshot that does not decode leaves the catalog as it was.
  ASSERT_TRUE((*wal)->log_begin(3).ok());
  // Transaction 3 commits an after image that does not decode; recovery fails and the catalog
  // keeps the b restored just before.
  auto bad = (*wal)->log_catalog(3, 0, snap({a}), Bytes{'x'});
  ASSERT_TRUE(bad.ok());
  ASSERT_TRUE((*wal)->commit_txn(3, *bad).ok());
  cat->restore({b});
  EXPECT_FALSE(recover_catalog(*wal, cat).ok());
  EXPECT_EQ(cat->table_names(), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace marlix::recovery
