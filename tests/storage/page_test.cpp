#include "storage/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace marlix::storage {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes row_of(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }

// A zeroed page buffer with a heap page initialised in it.
struct TestPage {
  std::array<std::uint8_t, kPageSize> bytes{};
  explicit TestPage(PageId id = 7) { page().init(id); }
  Page page() { return Page(PageBytes(bytes)); }
  std::uint16_t u16_at(std::size_t off) const { return load_u16(bytes.data() + off); }
};

TEST(PageTest, FreshPageHasExactHeaderAndIsEmpty) {
  TestPage t(0x01020304);
  const std::array<std::uint8_t, 24> want = {0x04, 0x03, 0x02, 0x01,              // page_id
                                             0,    0,    0,    0,    0, 0, 0, 0,  // page_lsn
                                             0,    0,                  // node kind, is_root
                                             0,    0,                  // slot_count
                                             24,   0,                  // free_start
                                             0x00, 0x20,               // free_end 8192
                                             0xFF, 0xFF, 0xFF, 0xFF};  // next_page_id
  EXPECT_TRUE(std::equal(want.begin(), want.end(), t.bytes.begin()));
  EXPECT_TRUE(std::all_of(t.bytes.begin() + 24, t.bytes.end(), [](auto b) { return b == 0; }));

  Page p = t.page();
  EXPECT_EQ(p.free_space(), 8168u);
  auto rows = p.rows();
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->next_page_id, kNoPage);
  EXPECT_TRUE(rows->rows.empty());
  EXPECT_FALSE(p.get(0));
}

TEST(PageTest, InsertFitsExactlyWhenFreeSpaceCoversRowAndSlotEntry) {
  struct Case {
    std::size_t first_row;  // fills the page first (0: none)
    std::size_t row;        // then this one
    bool accepted;
  };
  // After a first row of f bytes the free space is 8168 - f - 4.
  const Case cases[] = {
      {0, kMaxRowSize, true},
      {0, kMaxRowSize + 1, false},
      {100, 8168 - 104 - 4, true},   // free space is exactly n + 4
      {100, 8168 - 104 - 3, false},  // free space is exactly n + 3
      {0, 0, false},                 // an empty row would read as a deleted slot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first_row << " row " << c.row);
    TestPage t;
    Page p = t.page();
    if (c.first_row) {
      ASSERT_TRUE(p.insert(row_of(c.first_row, 1)));
    }
    const auto before = t.bytes;
    auto slot = p.insert(row_of(c.row, 2));
    EXPECT_EQ(slot.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(t.bytes, before) << "a refused insert changed the page";
    }
  }

  TestPage t;
  Page p = t.page();
  ASSERT_EQ(p.insert(row_of(kMaxRowSize, 9)), SlotId{0});
  EXPECT_EQ(p.free_start(), 28);
  EXPECT_EQ(p.free_end(), 28);
  EXPECT_EQ(p.free_space(), 0u);
  EXPECT_EQ(*p.get(0), row_of(kMaxRowSize, 9));
}

TEST(PageTest, RowsGrowDownAndSlotEntriesAreLittleEndian) {
  TestPage t;
  Page p = t.page();
  ASSERT_EQ(p.insert(Bytes{1, 2, 3}), SlotId{0});
  ASSERT_EQ(p.insert(Bytes{4, 5}), SlotId{1});
  EXPECT_EQ(t.u16_at(24), 8189);  // slot 0 offset
  EXPECT_EQ(t.u16_at(26), 3);     // slot 0 length
  EXPECT_EQ(t.u16_at(28), 8187);
  EXPECT_EQ(t.u16_at(30), 2);
  EXPECT_EQ(p.free_start(), 32);
  EXPECT_EQ(p.free_end(), 8187);
  EXPECT_EQ(t.bytes[8187], 4);
  EXPECT_EQ(t.bytes[8191], 3);
}

TEST(PageTest, DeletedSlotKeepsItsOffsetAndIsNotReused) {
  TestPage t;
  Page p = t.page();
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(p.insert(row_of(10, static_cast<std::uint8_t>(i))), SlotId(i));
  const std::uint16_t offset2 = t.u16_at(24 + 8);
  ASSERT_TRUE(p.remove(2));
  EXPECT_EQ(t.u16_at(24 + 8), offset2);
  EXPECT_EQ(t.u16_at(24 + 10), 0);
  EXPECT_FALSE(p.get(2));

  // The next insert takes a new slot, so the deletion can still be undone.
  EXPECT_EQ(p.insert(row_of(10, 9)), SlotId{5});
  EXPECT_EQ(p.slot_count(), 6);
  EXPECT_EQ(p.free_start(), 48);

  auto rows = p.rows();
  ASSERT_TRUE(rows.ok());
  std::vector<SlotId> slots;
  for (const auto& r : rows->rows) slots.push_back(r.slot);
  EXPECT_EQ(slots, (std::vector<SlotId>{0, 1, 3, 4, 5}));
}

TEST(PageTest, RefusedChangesLeaveThePageAsItWas) {
  TestPage t;
  Page p = t.page();
  ASSERT_TRUE(p.insert(row_of(8, 1)));
  ASSERT_TRUE(p.insert(row_of(8, 2)));
  ASSERT_TRUE(p.remove(1));
  const auto before = t.bytes;

  EXPECT_FALSE(p.remove(1)) << "already deleted";
  EXPECT_FALSE(p.remove(2)) << "at slot_count";
  EXPECT_FALSE(p.remove(2041));
  EXPECT_FALSE(p.update_in_place(0, row_of(7, 3))) << "one byte shorter";
  EXPECT_FALSE(p.update_in_place(0, row_of(9, 3))) << "one byte longer";
  EXPECT_FALSE(p.update_in_place(1, row_of(8, 3))) << "deleted slot";
  EXPECT_FALSE(p.update_in_place(5, row_of(8, 3))) << "missing slot";
  EXPECT_FALSE(p.reinsert_at(0, row_of(8, 1))) << "live slot";
  EXPECT_FALSE(p.reinsert_at(2, row_of(8, 2))) << "missing slot";
  EXPECT_EQ(t.bytes, before);

  EXPECT_TRUE(p.update_in_place(0, row_of(8, 3)));
  EXPECT_EQ(*p.get(0), row_of(8, 3));
}

TEST(PageTest, DeletingEveryRowEmptiesRowsButKeepsSlotsAndFreeSpace) {
  TestPage t;
  Page p = t.page();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.insert(row_of(20, 1)));
  p.set_next_page(42);
  std::size_t free = p.free_space();
  for (SlotId s = 0; s < 4; ++s) {
    ASSERT_TRUE(p.remove(s));
    EXPECT_EQ(p.free_space(), free) << "deleting must never free space";
  }
  auto rows = p.rows();
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->next_page_id, 42u);
  EXPECT_TRUE(rows->rows.empty());
  EXPECT_EQ(p.slot_count(), 4);
}

TEST(PageTest, ReinsertRestoresTheExactSlotAfterThePageFilledUp) {
  TestPage t;
  Page p = t.page();
  const Bytes a = row_of(30, 0xA), b = row_of(30, 0xB);
  ASSERT_EQ(p.insert(a), SlotId{0});
  ASSERT_EQ(p.insert(b), SlotId{1});
  ASSERT_TRUE(p.remove(0));
  ASSERT_TRUE(p.remove(1));
  // Fill the page completely with other rows.
  while (p.insert(row_of(50, 0xC))) {
  }
  ASSERT_LT(p.free_space(), 54u);

  // Undo in reverse order of the deletions: each row returns to its own slot
  // without needing free space.
  ASSERT_TRUE(p.reinsert_at(1, b));
  ASSERT_TRUE(p.reinsert_at(0, a));
  EXPECT_EQ(*p.get(0), a);
  EXPECT_EQ(*p.get(1), b);
  EXPECT_TRUE(p.check().ok());
}

TEST(PageTest, ReinsertOfOtherBytesCopiesTheRowOnlyWhenThereIsRoom) {
  TestPage t;
  Page p = t.page();
  ASSERT_EQ(p.insert(row_of(10, 1)), SlotId{0});
  ASSERT_TRUE(p.remove(0));
  const Bytes other = row_of(12, 2);  // not the bytes the slot points at
  const std::uint16_t end_before = p.free_end();
  ASSERT_TRUE(p.reinsert_at(0, other));
  EXPECT_EQ(*p.get(0), other);
  EXPECT_EQ(p.free_end(), end_before - 12);
  EXPECT_EQ(p.slot_count(), 1);

  TestPage full;
  Page q = full.page();
  ASSERT_EQ(q.insert(row_of(10, 1)), SlotId{0});
  ASSERT_TRUE(q.remove(0));
  while (q.insert(row_of(1, 3))) {
  }
  const auto before = full.bytes;
  EXPECT_FALSE(q.reinsert_at(0, row_of(40, 4)));
  EXPECT_EQ(full.bytes, before);
}

// A deleted row comes back in place only when no live row shares its
// bytes (only a damaged page has such a row): entries written over a page
// whose row B (20 bytes at `b`) was deleted, with C below it.
TEST(PageTest, ReinsertInPlaceOnlyWhenNoLiveRowSharesItsBytes) {
  struct Case {
    const char* name;
    int offset;  // of slot 2's entry, from b
    std::uint16_t length;
    bool in_place;
  };
  const Case cases[] = {
      {"C as it is, right below", -20, 20, true},
      {"a live row over its first bytes", -5, 10, false},
      {"a live row over its last bytes", 15, 10, false},
      {"a live row inside it", 5, 5, false},
      {"a live row ending where it begins", -10, 10, true},
      {"a live row beginning where it ends", 20, 5, true},
      {"a deleted entry over it", 5, 0, true},
      {"an entry from below the row area into it", -24, 30, true},
      {"an entry past the page's end", 15, 8000, true},
  };
  // Each case alike with the search over the live rows a batch of put-backs
  // uses (which walks the entries of a page whose rows overlap).
  for (const bool searched : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (searched ? ", searched" : ""));
    LiveRows live;
    TestPage t;
    Page p = t.page();
    const Bytes b = row_of(20, 0xB);
    ASSERT_EQ(p.insert(row_of(20, 0xA)), SlotId{0});
    ASSERT_EQ(p.insert(b), SlotId{1});
    const std::uint16_t b_at = t.u16_at(kHeaderSize + 4);
    ASSERT_TRUE(p.remove(1));
    ASSERT_EQ(p.insert(row_of(20, 0xC)), SlotId{2});
    store_u16(t.bytes.data() + kHeaderSize + 8, static_cast<std::uint16_t>(b_at + c.offset));
    store_u16(t.bytes.data() + kHeaderSize + 10, c.length);
    const std::uint16_t end_before = p.free_end();
    ASSERT_TRUE(p.reinsert_at(1, b, searched ? &live : nullptr));
    EXPECT_EQ(*p.get(1), b);
    EXPECT_EQ(t.u16_at(kHeaderSize + 4) == b_at, c.in_place);
    EXPECT_EQ(p.free_end(), c.in_place ? end_before : end_before - 20);
  }
}

// Rows deleted, then put back in any order (some with other bytes, some
// whose slot is live again, as a rollback and its replays do), the same
// with a kept LiveRows as without it: the twin pages stay byte for byte
// alike.
TEST(PageTest, PutBacksSearchedAnswerAsTheWalk) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    TestPage walked, searched;
    std::vector<Bytes> rows;
    for (std::uint8_t i = 0;; ++i) {
      Bytes r = row_of(8 + rng() % 40, static_cast<std::uint8_t>(i + 1));
      if (!walked.page().insert(r)) break;
      ASSERT_TRUE(searched.page().insert(r));
      rows.push_back(std::move(r));
    }
    std::vector<SlotId> slots;
    for (SlotId s = 0; s < rows.size(); ++s)
      if (rng() % 3 != 0) slots.push_back(s);
    for (SlotId s : slots) {
      ASSERT_TRUE(walked.page().remove(s));
      ASSERT_TRUE(searched.page().remove(s));
    }
    std::shuffle(slots.begin(), slots.end(), rng);
    LiveRows live;
    for (SlotId s : slots) {
      Bytes back = rows[s];
      if (rng() % 8 == 0) back.back() ^= 0xFF;  // other bytes: copied below the rows when room
      const bool twice = rng() % 8 == 0;
      for (int k = 0; k < (twice ? 2 : 1); ++k) {
        Page w = walked.page(), p = searched.page();
        ASSERT_EQ(w.reinsert_at(s, back), p.reinsert_at(s, back, &live)) << "slot " << s;
        ASSERT_EQ(walked.bytes, searched.bytes) << "round " << round << ", slot " << s;
      }
    }
  }
}

TEST(PageTest, PageLsnNeverMovesBackwards) {
  TestPage t;
  Page p = t.page();
  p.set_lsn(500);
  EXPECT_EQ(p.page_lsn(), 500u);
  p.set_lsn(100);
  EXPECT_EQ(p.page_lsn(), 500u);
  p.set_lsn(0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(p.page_lsn(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(page_lsn_of(ConstPageBytes(t.bytes)), 0xFFFFFFFFFFFFFFFFull);
}

TEST(PageTest, DamagedPagesAreReportedAndNeverReadOutOfBounds) {
  struct Case {
    const char* name;
    void (*damage)(TestPage&);
  };
  const Case cases[] = {
      {"slot count beyond the page",
       [](TestPage& t) {
         store_u16(t.bytes.data() + kOffSlotCount, 3000);
         store_u16(t.bytes.data() + kOffFreeStart, 24 + 4 * 3000 % 65536);
       }},
      {"slot count 65535", [](TestPage& t) { store_u16(t.bytes.data() + kOffSlotCount, 65535); }},
      {"free_start out of step with slot count",
       [](TestPage& t) { store_u16(t.bytes.data() + kOffFreeStart, 20); }},
      {"free_end past the page",
       [](TestPage& t) { store_u16(t.bytes.data() + kOffFreeEnd, 9000); }},
      {"free_end below free_start",
       [](TestPage& t) { store_u16(t.bytes.data() + kOffFreeEnd, 30); }},
      {"row runs past the last byte",
       [](TestPage& t) { store_u16(t.bytes.data() + 24, 8190); }},  // slot 0, 16 bytes
      {"row length huge", [](TestPage& t) { store_u16(t.bytes.data() + 26, 65535); }},
      {"row inside the slot directory", [](TestPage& t) { store_u16(t.bytes.data() + 24, 4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPage t;
    Page p = t.page();
    ASSERT_EQ(p.insert(row_of(16, 1)), SlotId{0});
    ASSERT_EQ(p.insert(row_of(16, 2)), SlotId{1});
    c.damage(t);
    const auto before = t.bytes;

    EXPECT_FALSE(p.check().ok());
    auto rows = p.rows();
    ASSERT_FALSE(rows.ok());
    EXPECT_NE(rows.error().find("page 7 is damaged"), std::string::npos) << rows.error();
    EXPECT_FALSE(p.get(0));
    EXPECT_FALSE(p.update_in_place(0, row_of(16, 3)));
    EXPECT_FALSE(p.remove(0));
    EXPECT_FALSE(p.reinsert_at(0, row_of(16, 1)));
    EXPECT_EQ(t.bytes, before);
    // Only a damaged header refuses new rows; a damaged slot does not spread.
    (void)p.insert(row_of(16, 4));
    (void)p.free_space();
    for (SlotId s = 0; s < 4; ++s) (void)p.get(s);
  }
}

// Random operations against a map model; the page must agree on every row
// and stay well-formed.
TEST(PageTest, RandomOperationsMatchAModel) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    TestPage t;
    Page p = t.page();
    std::map<SlotId, Bytes> model;
    std::map<SlotId, Bytes> deleted;
    std::size_t free = p.free_space();
    for (int step = 0; step < 400; ++step) {
      const int op = static_cast<int>(rng() % 4);
      const SlotId slot = static_cast<SlotId>(rng() % (p.slot_count() + 2));
      Bytes row(1 + rng() % 60);
      for (auto& b : row) b = static_cast<std::uint8_t>(rng());
      if (op == 0) {
        auto s = p.insert(row);
        EXPECT_EQ(s.has_value(), free >= row.size() + 4);
        if (s) {
          EXPECT_EQ(*s, p.slot_count() - 1);
          model[*s] = row;
        }
      } else if (op == 1) {
        const bool live = model.count(slot) > 0;
        EXPECT_EQ(p.remove(slot), live);
        if (live) {
          deleted[slot] = model[slot];
          model.erase(slot);
        }
      } else if (op == 2) {
        auto it = model.find(slot);
        if (it != model.end()) row.resize(it->second.size());
        const bool ok = p.update_in_place(slot, row);
        EXPECT_EQ(ok, it != model.end());
        if (ok) it->second = row;
      } else if (auto it = deleted.find(slot); it != deleted.end()) {
        EXPECT_TRUE(p.reinsert_at(slot, it->second));
        model[slot] = it->second;
        deleted.erase(it);
      }
      EXPECT_LE(p.free_space(), free);
      free = p.free_space();
    }
    ASSERT_TRUE(p.check().ok());
    auto rows = p.rows();
    ASSERT_TRUE(rows.ok());
    std::map<SlotId, Bytes> got;
    for (auto& r : rows->rows) got[r.slot] = r.bytes;
    EXPECT_EQ(got, model);
  }
}

}  // namespace
}  // namespace marlix::storage
