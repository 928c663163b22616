// Row storage: page chain growth, row size limits, logging with page LSNs,
// scans, logged deletes and overwrites, and index upkeep and rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/row_codec.h"
#include "executor/row_store.h"
#include "storage/btree.h"
#include "storage/page.h"
#include "store_fixture.h"

namespace marlix::executor {
namespace {

using catalog::Row;
using catalog::TableSchema;
using catalog::Value;
using storage::PageId;
using testing::StoreDb;

// Together with kMax this spans every int64 key, so a range_scan between them returns every entry
// in the tree; all_entries and the rebuild test rely on that.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A table schema stored directly, so these tests need no statement parsing.
TableSchema table(const std::string& name, std::vector<std::string> columns,
                  std::vector<catalog::IndexInfo> indexes = {}) {
  // Every column gets the Int type whatever its name, and names are stored as given, so tests can
  // use a table named T1 or index columns spelled K and B against columns k and b.
  TableSchema t;
  t.name = name;
  for (auto& c : columns) {
    catalog::ColumnInfo col;
    col.name = c;
    col.data_type = sql::DataType::of(sql::DataType::Kind::Int);
    t.columns.push_back(col);
  }
  t.indexes = std::move(indexes);
  return t;
}

// A one-column row whose encoding is exactly `len` bytes.
std::vector<uint8_t> row_of_length(std::size_t len) {
  // The encoding of a row holding one empty text is the fixed cost of such a row; the text is then
  // padded by len minus that cost, so len must be at least the cost.
  const std::size_t overhead = catalog::serialize_row({Value::Text("")}).size();
  auto bytes = catalog::serialize_row({Value::Text(std::string(len - overhead, 'x'))});
  // Checks that each added character adds exactly one byte at this length, which the subtraction
  // above assumes.
  EXPECT_EQ(bytes.size(), len);
  return bytes;
}

// Reads two header fields of one page: the page LSN goes to *lsn and the next-page link is
// returned, so callers can check both the stamp and the chain. The frame is unpinned as clean
// because nothing was written.
PageId page_lsn_page(StoreDb& db, PageId page, storage::Lsn* lsn) {
  auto frame = db.pool->fetch(page);
  EXPECT_TRUE(frame.ok());
  *lsn = db.pool->read_page(
      *frame, [](storage::ConstPageBytes b) { return storage::PageView(b).page_lsn(); });
  PageId next = db.pool->read_page(
      *frame, [](storage::ConstPageBytes b) { return storage::PageView(b).next_page_id(); });
  db.pool->unpin(*frame, false);
  return next;
}

// Expects exactly one index on the table and scans its whole key range; on a failed scan it
// returns no entries, so the caller's size checks fail instead of reading an error value.
std::vector<storage::LeafEntry> all_entries(StoreDb& db, const std::string& t) {
  auto idx = db.catalog->get_indexes(t);
  EXPECT_EQ(idx.size(), 1u);
  storage::BTree tree(db.pool, idx.at(0).root_page_id);
  auto entries = tree.range_scan(kMin, kMax);
  EXPECT_TRUE(entries.ok()) << entries.error();
  return entries.ok() ? *entries : std::vector<storage::LeafEntry>{};
}

TEST(RowStoreTest, ChainGrowsFromFirstRowAndLinksNewPages) {
  StoreDb db;
  db.catalog->restore({table("t", {"v"})});
  RowStore store = db.store();
  auto txn = db.begin();
  // A table with no rows has no page yet, so the chain end starts empty and the first insert must
  // create and record it.
  std::optional<PageId> last = db.catalog->get_last_page("t");
  ASSERT_FALSE(last);

  // insert_row_bytes updates `last` to the chain's end page and records both first and last page
  // in the catalog.
  auto a = store.insert_row_bytes("t", row_of_length(100), txn, last);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(last);
  EXPECT_EQ(db.catalog->get_first_page("t"), a->page_id);
  EXPECT_EQ(db.catalog->get_last_page("t"), a->page_id);
  EXPECT_EQ(*last, a->page_id);

  // A second small row lands on the same page in the next slot.
  auto b = store.insert_row_bytes("t", row_of_length(100), txn, last);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->page_id, a->page_id);
  EXPECT_EQ(b->slot, a->slot + 1);

  // Does not fit the rest of the first page: a second page starts the chain's end.
  auto c = store.insert_row_bytes("t", row_of_length(8000), txn, last);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(c->page_id, a->page_id);
  EXPECT_EQ(db.catalog->get_first_page("t"), a->page_id);
  EXPECT_EQ(db.catalog->get_last_page("t"), c->page_id);
  EXPECT_EQ(*last, c->page_id);
  storage::Lsn lsn = 0;
  // page a now links to c, and c ends the chain with kNoPage.
  EXPECT_EQ(page_lsn_page(db, a->page_id, &lsn), c->page_id);
  EXPECT_EQ(page_lsn_page(db, c->page_id, &lsn), storage::kNoPage);
  // Both links are logged; the one between pages is stamped on the old page.
  std::vector<wal::LogRecord::PageLink> links;
  storage::Lsn link_lsn = 0;
  // Collects every PageLink record; link_lsn ends up holding the LSN of the last one, the link
  // from a to c.
  for (const auto& rec : db.log_records()) {
    if (const auto* l = std::get_if<wal::LogRecord::PageLink>(&rec.body)) {
      links.push_back(*l);
      link_lsn = rec.lsn;
    }
  }
  ASSERT_EQ(links.size(), 2u);
  // The first record links from no page to a: the chain's start.
  EXPECT_EQ(links[0].page_id, wal::kNoPageLink);
  EXPECT_EQ(links[0].next_page_id, a->page_id);
  EXPECT_EQ(links[1].page_id, a->page_id);
  EXPECT_EQ(links[1].next_page_id, c->page_id);
  page_lsn_page(db, a->page_id, &lsn);
  // At least, not equal: a record after the link may also stamp page a.
  EXPECT_GE(lsn, link_lsn);

  // The raw scan gives each row's location, in chain order: a and b on the first page, then c.
  auto rows = store.sequential_scan_raw("t");
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_TRUE(same_location((*rows)[0].location, *a));
  EXPECT_TRUE(same_location((*rows)[1].location, *b));
  EXPECT_TRUE(same_location((*rows)[2].location, *c));
}

TEST(RowStoreTest, LargestRowFitsAndOneByteMoreIsRefusedWithoutPinningAPage) {
  // Two frames, both needed to link a second page: a page left pinned by a
  // failed append would make that impossible.
  StoreDb db(2);
  db.catalog->restore({table("t", {"v"})});
  RowStore store = db.store();
  auto txn = db.begin();
  std::optional<PageId> last;

  // Each refusal must leave the table with no first page and `last` unset, as checked after the
  // loop.
  for (int i = 0; i < 3; ++i) {
    auto big = store.insert_row_bytes("t", row_of_length(8165), txn, last);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "row too large to fit in a single page");
  }
  EXPECT_FALSE(db.catalog->get_first_page("t"));
  EXPECT_FALSE(last);

  // 8164 bytes is the largest row accepted; a 10-byte row after it no longer fits, so a second
  // page is linked, which needs both frames free.
  auto fits = store.insert_row_bytes("t", row_of_length(8164), txn, last);
  ASSERT_TRUE(fits.ok()) << fits.error();
  auto next = store.insert_row_bytes("t", row_of_length(10), txn, last);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next->page_id, fits->page_id);
  auto rows = store.sequential_scan("t");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 2u);
}

TEST(RowStoreTest, EveryChangeIsLoggedAndStampedOnItsPage) {
  StoreDb db;
  db.catalog->restore({table("t", {"v"})});
  RowStore store = db.store();
  auto txn = db.begin();
  std::optional<PageId> last;
  // Both rows encode one Int, so they have the same length and an in-place update between them is
  // allowed.
  const auto r1 = catalog::serialize_row({Value::Int(1)});
  const auto r2 = catalog::serialize_row({Value::Int(2)});

  auto at = store.insert_row_bytes("t", r1, txn, last);
  ASSERT_TRUE(at.ok());
  storage::Lsn lsn = 0;
  page_lsn_page(db, at->page_id, &lsn);
  // The insert's record is the transaction's newest, and its LSN is stamped on the page.
  EXPECT_EQ(lsn, txn.last_lsn);

  auto in_place = store.update_row_in_place(*at, r1, r2, txn);
  ASSERT_TRUE(in_place.ok());
  EXPECT_TRUE(*in_place);
  page_lsn_page(db, at->page_id, &lsn);
  EXPECT_EQ(lsn, txn.last_lsn);

  // A different length is refused without a record.
  const storage::Lsn before_refusal = txn.last_lsn;
  auto refused = store.update_row_in_place(
      *at, r2, catalog::serialize_row({Value::Text("a longer text")}), txn);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(*refused);
  EXPECT_EQ(txn.last_lsn, before_refusal);

  ASSERT_TRUE(store.delete_row(*at, txn).ok());
  page_lsn_page(db, at->page_id, &lsn);
  EXPECT_EQ(lsn, txn.last_lsn);
  // Deleting the same location again fails.
  auto again = store.delete_row(*at, txn);
  ASSERT_FALSE(again.ok());

  std::vector<wal::LogKind> kinds;
  for (const auto& rec : db.log_records()) kinds.push_back(rec.kind());
  // Begin comes from db.begin(), the PageLink from creating the first page, then one record per
  // change; the refused update left none.
  EXPECT_EQ(kinds, (std::vector<wal::LogKind>{wal::LogKind::Begin, wal::LogKind::PageLink,
                                              wal::LogKind::Insert, wal::LogKind::Update,
                                              wal::LogKind::Delete}));
  const auto recs = db.log_records();
  const auto& link = std::get<wal::LogRecord::PageLink>(recs[1].body);
  EXPECT_EQ(link.page_id, wal::kNoPageLink);
  EXPECT_EQ(link.next_page_id, at->page_id);
  // The link record carries the table name as bytes.
  EXPECT_EQ(std::string(link.table.begin(), link.table.end()), "t");
  const auto& ins = std::get<wal::LogRecord::Insert>(recs[2].body);
  EXPECT_EQ(ins.page_id, at->page_id);
  EXPECT_EQ(ins.slot, at->slot);
  EXPECT_EQ(ins.row, r1);
  const auto& del = std::get<wal::LogRecord::Delete>(recs[4].body);
  // The delete record carries the row as last written (r2), not as inserted (r1).
  EXPECT_EQ(del.row, r2);

  auto rows = store.sequential_scan("t");
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST(RowStoreTest, ScanOfEmptyChainAndOfLoopingChain) {
  StoreDb db;
  db.catalog->restore({table("t", {"v"}), table("u", {"v"})});
  RowStore store = db.store();
  // A table with no pages scans to an empty result, not an error.
  auto empty = store.sequential_scan_raw("t");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto txn = db.begin();
  std::optional<PageId> last;
  // Two 5000-byte rows cannot share a page, so u gets two pages and `last` ends on the second.
  ASSERT_TRUE(store.insert_row_bytes("u", row_of_length(5000), txn, last).ok());
  ASSERT_TRUE(store.insert_row_bytes("u", row_of_length(5000), txn, last).ok());
  // Damage: the last page points back at the first.
  auto frame = db.pool->fetch(*last);
  ASSERT_TRUE(frame.ok());
  const PageId first = *db.catalog->get_first_page("u");
  // The new link is written through the pool and unpinned as dirty so the scan reads the damaged
  // link.
  db.pool->write_page(*frame, [&](storage::PageBytes b) { storage::Page(b).set_next_page(first); });
  db.pool->unpin(*frame, true);
  auto looped = store.sequential_scan_raw("u");
  ASSERT_FALSE(looped.ok());
  // The scan must detect the cycle and fail with an error mentioning a loop.
  EXPECT_NE(looped.error().find("loops"), std::string::npos) << looped.error();
}

// A scan hands rows over in batches: every row once, in chain order, each
// batch within one page, the first ones small; the values a mask leaves out
// are NULL. A visitor may move rows out of a batch (the next page's rows are
// decoded into them again). A damaged row in the middle of a page fails the
// scan only after the rows before it were handed over, and a visitor that
// stops before it never meets it.
TEST(RowStoreTest, BatchesHoldOnePageEachInOrderAndStopAtADamagedRow) {
  StoreDb db;
  db.catalog->restore({table("t", {"a", "b", "c"})});
  RowStore store = db.store();
  auto txn = db.begin();
  std::optional<PageId> last;
  std::vector<Row> written;
  // Values mix by index: every 7th row has NULL in c, other multiples of 5 a Float, the rest a
  // negative Int; for example i = 35 gives NULL, i = 10 gives Float 5.0, i = 3 gives Int -3.
  for (int i = 0; i < 2000; ++i) {
    Row r = {Value::Int(i), Value::Text("row " + std::to_string(i)),
             i % 7 == 0 ? Value() : (i % 5 == 0 ? Value::Float(i / 2.0) : Value::Int(-i))};
    ASSERT_TRUE(store.insert_row_bytes("t", catalog::serialize_row(r), txn, last).ok());
    written.push_back(r);
  }
  auto raw = store.sequential_scan_raw("t");
  ASSERT_TRUE(raw.ok()) << raw.error();
  ASSERT_EQ(raw->size(), written.size());
  std::set<PageId> pages;
  for (const ScannedRow& r : *raw) pages.insert(r.location.page_id);
  // At least four pages, so there is a whole second page to damage and several batches to check.
  ASSERT_GE(pages.size(), 4u);

  // Keeps columns a and c; b is decoded as NULL in every row.
  const catalog::ValueMask keep = {true, false, true};
  std::vector<Row> seen;
  std::vector<std::size_t> sizes;
  ASSERT_TRUE(store
                  .scan_batches("t", &keep,
                                [&](std::span<Row> rows) -> Status {
                                  sizes.push_back(rows.size());
                                  // Moving rows out is allowed; the scan decodes later rows into
                                  // the same storage again.
                                  for (Row& r : rows) seen.push_back(std::move(r));
                                  return {};
                                })
                  .ok());
  ASSERT_EQ(seen.size(), written.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    Row want = written[i];
    want[1] = Value();
    EXPECT_EQ(seen[i], want) << "row " << i;
  }
  ASSERT_FALSE(sizes.empty());
  // The first batch holds at most eight rows.
  EXPECT_LE(sizes.front(), 8u);
  std::size_t at = 0;
  // Batches are walked against the raw scan in order: `at` is the chain index of the batch's first
  // row, and its first and last rows must share a page.
  for (std::size_t n : sizes) {
    ASSERT_GT(n, 0u);
    EXPECT_EQ((*raw)[at].location.page_id, (*raw)[at + n - 1].location.page_id)
        << "a batch from row " << at << " spans pages";
    at += n;
  }

  // Damage the row in the middle of the second page at the same length: a
  // byte of its text (a value the mask leaves out) no longer UTF-8.
  std::size_t damaged = 0;
  while ((*raw)[damaged].location.page_id == (*raw)[0].location.page_id) ++damaged;
  // Counts the rows of the second page, starting at the first row past page one, so the middle one
  // can be picked.
  std::size_t second_page_rows = 0;
  while ((*raw)[damaged + second_page_rows].location.page_id == (*raw)[damaged].location.page_id)
    ++second_page_rows;
  // Chain index of the second page's middle row; for example with 100 rows on page one and 90 on
  // page two, damaged = 100 + 45 = 145.
  damaged += second_page_rows / 2;
  // One byte of the row's encoding is overwritten, keeping its length so it can be written back
  // over the same slot.
  std::vector<uint8_t> bad = catalog::serialize_row(written[damaged]);
  bad[2 + 9 + 5] = 0xFF;
  auto whole = catalog::deserialize_row(bad);
  // The damaged bytes must fail to decode on their own; that error text is what both scans below
  // must return.
  ASSERT_FALSE(whole.ok());
  const RowLocation where = (*raw)[damaged].location;
  auto frame = db.pool->fetch(where.page_id);
  ASSERT_TRUE(frame.ok());
  db.pool->write_page(*frame, [&](storage::PageBytes b) {
    // update_in_place succeeds because the length is unchanged.
    ASSERT_TRUE(storage::Page(b).update_in_place(where.slot, bad));
  });
  db.pool->unpin(*frame, true);

  // Runs once without a mask, decoding every column, and once with the mask that skips b: the scan
  // fails with the same error either way.
  for (const catalog::ValueMask* mask : {static_cast<const catalog::ValueMask*>(nullptr), &keep}) {
    std::size_t visited = 0;
    Status scan = store.scan_batches("t", mask, [&](std::span<Row> rows) -> Status {
      for (Row& r : rows) {
        EXPECT_EQ(r[0], written[visited][0]);
        ++visited;
      }
      return {};
    });
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error(), whole.error());
    // All rows before the damaged one were handed over, including the earlier rows of the same
    // page.
    EXPECT_EQ(visited, damaged);
    // Stopped on the row just before the damaged one: the visitor's own error.
    visited = 0;
    scan = store.scan_batches("t", mask, [&](std::span<Row> rows) -> Status {
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (++visited == damaged) return err("enough");
      return {};
    });
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error(), "enough");
  }
}

TEST(RowStoreTest, IndexUpkeepKeysOnlyIntegersAndFollowsMovedRows) {
  StoreDb db;
  // Index named ix on column K of a table whose column is k; its root 0 is replaced by a fresh
  // tree's root before the index is added.
  catalog::IndexInfo idx{"ix", "K", 0, false};
  db.catalog->restore({table("t", {"k", "other"})});
  {
    auto tree = storage::BTree::create(db.pool);
    ASSERT_TRUE(tree.ok());
    idx.root_page_id = tree->root_page_id();
    ASSERT_TRUE(db.catalog->add_index("t", idx).ok());
  }
  const TableSchema schema = *db.catalog->get_table("t");
  RowStore store = db.store();
  auto txn = db.begin();
  std::optional<PageId> last;

  std::vector<RowLocation> locs;
  // Four rows: an Int key, a NULL, a Text and a row with no values; only the Int row gets an
  // entry.
  for (const Row& r : std::vector<Row>{{Value::Int(5), Value::Int(0)},
                                       {Value::Null(), Value::Int(0)},
                                       {Value::Text("x"), Value::Int(0)},
                                       {}}) {
    auto at = store.insert_row_bytes("t", catalog::serialize_row(r), txn, last);
    ASSERT_TRUE(at.ok());
    ASSERT_TRUE(store.index_inserted_row(schema, r, *at).ok());
    locs.push_back(*at);
  }
  auto entries = all_entries(db, "t");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, 5);
  EXPECT_EQ(entries[0].page_id, locs[0].page_id);
  EXPECT_EQ(entries[0].slot, locs[0].slot);

  // Same key, new location: the entry follows the row.
  const RowLocation moved{locs[0].page_id, static_cast<storage::SlotId>(locs[0].slot + 7)};
  ASSERT_TRUE(store
                  .maintain_indexes_on_update(schema, {Value::Int(5), Value::Int(0)},
                                              {Value::Int(5), Value::Int(1)}, locs[0], moved)
                  .ok());
  entries = all_entries(db, "t");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].slot, moved.slot);

  // Key changes in place: old key out, new key in; to NULL: entry gone.
  ASSERT_TRUE(
      store.maintain_indexes_on_update(schema, {Value::Int(5)}, {Value::Int(9)}, moved, moved)
          .ok());
  entries = all_entries(db, "t");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, 9);
  ASSERT_TRUE(
      store.maintain_indexes_on_update(schema, {Value::Int(9)}, {Value::Null()}, moved, moved)
          .ok());
  EXPECT_TRUE(all_entries(db, "t").empty());
  // A NULL that gets a key.
  ASSERT_TRUE(store.maintain_indexes_on_update(schema, {}, {Value::Int(3)}, locs[1], locs[1]).ok());
  entries = all_entries(db, "t");
  ASSERT_EQ(entries.size(), 1u);
  // Removing the row's key at its location empties the index again.
  ASSERT_TRUE(store.index_deleted_row(schema, {Value::Int(3)}, locs[1]).ok());
  EXPECT_TRUE(all_entries(db, "t").empty());
}

TEST(RowStoreTest, IndexRootMovesAreWrittenBackToTheCatalog) {
  // A larger pool than the default constructor's for the page splits of 2000 keys.
  StoreDb db(256);
  db.catalog->restore({table("t", {"k"})});
  auto tree = storage::BTree::create(db.pool);
  ASSERT_TRUE(tree.ok());
  const PageId first_root = tree->root_page_id();
  ASSERT_TRUE(db.catalog->add_index("t", {"ix", "k", first_root, false}).ok());
  const TableSchema schema = *db.catalog->get_table("t");
  RowStore store = db.store();
  auto txn = db.begin();
  std::optional<PageId> last;
  constexpr int kRows = 2000;  // several leaves: the root splits
  for (int i = 0; i < kRows; ++i) {
    Row r{Value::Int(i)};
    auto at = store.insert_row_bytes("t", catalog::serialize_row(r), txn, last);
    ASSERT_TRUE(at.ok());
    ASSERT_TRUE(store.index_inserted_row(schema, r, *at).ok());
  }
  // The catalog's root page id follows the split.
  EXPECT_NE(db.catalog->get_indexes("t")[0].root_page_id, first_root);
  EXPECT_EQ(all_entries(db, "t").size(), static_cast<std::size_t>(kRows));
}

// An undo's index changes: each entry removed where present or added where
// absent, whatever upkeep had already run (no duplicate, no error for an
// entry already gone); a root that splits is written back to the catalog.
TEST(RowStoreTest, UndoneEntriesAreTakenOutWherePresentAndAddedWhereAbsent) {
  StoreDb db(256);
  db.catalog->restore({table("t", {"k"})});
  auto tree = storage::BTree::create(db.pool);
  ASSERT_TRUE(tree.ok());
  const PageId first_root = tree->root_page_id();
  ASSERT_TRUE(db.catalog->add_index("t", {"ix", "k", first_root, false}).ok());
  const TableSchema schema = *db.catalog->get_table("t");
  RowStore store = db.store();
  // Made-up locations with 100 slots per page from page 1; for example i = 250 gives page 3, slot
  // 50.
  auto at = [](int i) {
    return RowLocation{static_cast<PageId>(1 + i / 100), static_cast<uint16_t>(i % 100)};
  };
  // Runs of equal keys over many leaves.
  std::vector<UndoneIndexEntry> all;
  // Key i / 7 makes runs of seven equal keys (i = 0 to 6 all key 0); true means add.
  for (int i = 0; i < 2000; ++i) all.push_back({i / 7, at(i), true});
  ASSERT_TRUE(store.apply_undone_entries(schema, "ix", all).ok());
  // The root moved by splits is written back to the catalog.
  EXPECT_NE(db.catalog->get_indexes("t")[0].root_page_id, first_root);
  ASSERT_EQ(all_entries(db, "t").size(), all.size());

  // Every third taken out, one absent entry taken out, every entry of a
  // fifth added again, and new keys added at both ends and between.
  std::vector<UndoneIndexEntry> changes;
  std::vector<storage::LeafEntry> want;
  for (int i = 0; i < 2000; ++i) {
    const UndoneIndexEntry e = all[static_cast<size_t>(i)];
    // Multiples of 3 are removed; other multiples of 5 are added again though already present and
    // must not be doubled. i = 15 is removed (3 is tested first), i = 10 is added again and kept.
    if (i % 3 == 0)
      changes.push_back({e.key, e.at, false});
    else if (i % 5 == 0)
      changes.push_back(e);
    if (i % 3 != 0) want.push_back({e.key, e.at.page_id, e.at.slot});
  }
  // New keys below every run (-5), between runs (50) and above every run (5000).
  changes.push_back({-5, at(1), true});
  // Removing an entry the tree does not have must not fail.
  changes.push_back({50, RowLocation{900, 1}, false});
  changes.push_back({50, RowLocation{900, 2}, true});
  changes.push_back({5000, at(3), true});
  auto order = [](const auto& a, const auto& b) {
    return std::tie(a.key, a.at.page_id, a.at.slot) < std::tie(b.key, b.at.page_id, b.at.slot);
  };
  // The changes are passed in key, then page, then slot order.
  std::sort(changes.begin(), changes.end(), order);
  want.push_back({-5, at(1).page_id, at(1).slot});
  want.push_back({50, 900, 2});
  want.push_back({5000, at(3).page_id, at(3).slot});
  ASSERT_TRUE(store.apply_undone_entries(schema, "ix", changes).ok());
  auto got = all_entries(db, "t");
  auto leaf_order = [](const storage::LeafEntry& a, const storage::LeafEntry& b) {
    return std::tie(a.key, a.page_id, a.slot) < std::tie(b.key, b.page_id, b.slot);
  };
  // Both sides sorted by key and location, so entries with equal keys compare whatever order the
  // scan gives them.
  std::sort(got.begin(), got.end(), leaf_order);
  std::sort(want.begin(), want.end(), leaf_order);
  EXPECT_EQ(got, want);

  // An index the catalog does not have is an error, with nothing changed.
  EXPECT_FALSE(store.apply_undone_entries(schema, "nosuch", changes).ok());
  // The failed call changed no entry.
  EXPECT_EQ(all_entries(db, "t").size(), want.size());
}

TEST(RowStoreTest, RebuildMakesFreshTreesFromTheHeap) {
  StoreDb db;
  // Two indexes on t, ia on a and ib on column B of b, both with root 0 until rebuilt; plain has
  // no index.
  db.catalog->restore({table("t", {"a", "b"}, {{"ia", "a", 0, false}, {"ib", "B", 0, true}}),
                       table("plain", {"x"})});
  RowStore store = db.store();
  auto txn = db.begin();
  std::optional<PageId> last;
  for (const Row& r : std::vector<Row>{
           {Value::Int(1), Value::Int(10)}, {Value::Int(2), Value::Null()}, {Value::Int(2)}}) {
    ASSERT_TRUE(store.insert_row_bytes("t", catalog::serialize_row(r), txn, last).ok());
  }
  // The rows were inserted without index upkeep, so every entry checked below comes from the
  // rebuild reading the heap.
  ASSERT_TRUE(store.rebuild_indexes().ok());
  for (const auto& idx : db.catalog->get_indexes("t")) {
    storage::BTree tree(db.pool, idx.root_page_id);
    auto entries = tree.range_scan(kMin, kMax);
    ASSERT_TRUE(entries.ok());
    std::vector<int64_t> keys;
    for (const auto& e : *entries) keys.push_back(e.key);
    const std::vector<int64_t> want =
        idx.name == "ia" ? std::vector<int64_t>{1, 2, 2} : std::vector<int64_t>{10};
    EXPECT_EQ(keys, want) << idx.name;
  }
}

TEST(RowStoreTest, RebuildWithoutIndexesAllocatesNothing) {
  StoreDb db;
  db.catalog->restore({table("t", {"a"})});
  // Allocates a page only to learn the next page id.
  auto before = db.pool->new_page();
  ASSERT_TRUE(before.ok());
  db.pool->unpin(before->frame, true);
  ASSERT_TRUE(db.store().rebuild_indexes().ok());
  auto after = db.pool->new_page();
  ASSERT_TRUE(after.ok());
  db.pool->unpin(after->frame, true);
  // The page after the rebuild is the very next id, so the rebuild allocated no page for a table
  // without indexes.
  EXPECT_EQ(after->page_id, before->page_id + 1);
}

TEST(RowStoreTest, RebuildFailsOnAnIndexWhoseColumnIsGone) {
  StoreDb db;
  // The index names a column the table does not have.
  db.catalog->restore({table("T1", {"a"}, {{"ix", "gone", 0, false}})});
  auto r = db.store().rebuild_indexes();
  ASSERT_FALSE(r.ok());
  // The error names the table as stored, T1.
  EXPECT_EQ(r.error(), "column 'gone' not found on 'T1'");
  // Writes skip such an index instead of failing.
  const TableSchema schema = *db.catalog->get_table("t1");
  // The same index is skipped by a write, which succeeds.
  EXPECT_TRUE(db.store().index_inserted_row(schema, {Value::Int(1)}, {0, 0}).ok());
}

}  // namespace
}  // namespace marlix::executor
