#include "storage/buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <variant>

#include "common/crc32c.h"
#include "common/file_size_limit.h"
#include "storage/page.h"
#include "storage/storage_test_util.h"
#include "txn/transaction_manager.h"
#include "txn/undo_target.h"

namespace marlix::storage {
namespace {

using testing_util::Db;
using testing_util::fail_the_log;
using testing_util::log_some;
using testing_util::row;
using testing_util::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Rows of a cached page by slot, and its LSN.
struct PageState {
  std::map<SlotId, Bytes> rows;
  Lsn lsn = 0;
  bool operator==(const PageState&) const = default;
};

PageState state_of(Db& db, PageId page_id) {
  auto bytes = db.cached(page_id);
  PageView view{ConstPageBytes(bytes)};
  PageState out{{}, view.page_lsn()};
  auto rows = view.rows();
  EXPECT_TRUE(rows.ok());
  if (rows.ok())
    for (auto& r : rows->rows) out.rows[r.slot] = r.bytes;
  return out;
}

// Inserts `bytes` into the pinned frame as one logged step; returns the slot.
SlotId logged_insert(Db& db, FrameId frame, PageId page_id, const Bytes& bytes) {
  SlotId slot = 0;
  auto lsn = db.pool->write_logged(frame, [&](PageBytes b) -> Result<Lsn, wal::WalError> {
    auto s = Page(b).insert(bytes);
    if (!s) return err(wal::WalError::io("page full"));
    slot = *s;
    return db.wal->log_insert(1, 0, page_id, slot, bytes);
  });
  EXPECT_TRUE(lsn.ok());
  return slot;
}

// ---- Eviction order ----

TEST(BufferPoolTest, EvictionTakesThePageUsedLeastLately) {
  // 'F' fetches a page and unpins it at once; 'P' fetches and keeps it pinned;
  // 'U' unpins `frame`. Each fetch must return `frame`.
  struct Step {
    char op;
    PageId page;
    FrameId frame;
  };
  struct Case {
    const char* name;
    std::size_t frames;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a page used once goes before one used again",
       2,
       {{'P', 0, 0}, {'P', 1, 1}, {'U', 0, 0}, {'U', 0, 1}, {'F', 0, 0}, {'F', 2, 1}}},
      {"a never-used frame goes before a cached page used once",
       6,
       {{'F', 0, 0}, {'F', 1, 1}, {'F', 2, 2}}},
      {"pages used once go oldest first, after the never-used frames",
       3,
       {{'F', 0, 0}, {'F', 1, 1}, {'F', 2, 2}, {'F', 3, 0}, {'F', 4, 1}, {'F', 1, 2}}},
      {"accesses with no page read between them are one use",
       2,
       {{'F', 0, 0}, {'F', 0, 0}, {'F', 0, 0}, {'F', 1, 1}, {'F', 2, 0}}},
      {"a page used again is kept over pages used once for a pool's turnover",
       4,
       {{'F', 0, 0},
        {'F', 1, 1},
        {'F', 2, 2},
        {'F', 3, 3},
        {'F', 0, 0},  // its second use: kept until 4 pages came after its first
        {'F', 4, 1},
        {'F', 5, 2},
        {'F', 6, 3},
        {'F', 7, 0}}},
      {"a pinned frame is passed over",
       2,
       {{'P', 0, 0}, {'F', 1, 1}, {'F', 1, 1}, {'F', 2, 1}, {'F', 3, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db(c.frames, 8);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.op == 'U') {
        db.pool->unpin(s.frame, false);
        continue;
      }
      auto frame = db.pool->fetch(s.page);
      ASSERT_TRUE(frame.ok()) << "step " << i << ": " << frame.error().to_string();
      EXPECT_EQ(*frame, s.frame) << "step " << i << " fetching page " << s.page;
      if (s.op == 'F') db.pool->unpin(*frame, false);
    }
  }
}

// Long random runs of fetches, pins, unpins and unpinned reads choose the
// same frames as a plain walk of every frame by the eviction rule would.
TEST(BufferPoolTest, EvictionMatchesAWalkOfEveryFrame) {
  struct ModelFrame {
    std::optional<PageId> page;
    std::uint32_t pins = 0;
    testing_util::ModelPartition::Stamps stamps;
    bool used = false;
  };
  constexpr std::size_t kFrames = 8;
  constexpr PageId kPages = 20;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Db db(kFrames, kPages);
    std::vector<ModelFrame> model(kFrames);
    testing_util::ModelPartition rule(kFrames, 1);
    std::mt19937 rng(seed);
    for (int step = 0; step < 2000; ++step) {
      const std::size_t pinned =
          std::count_if(model.begin(), model.end(), [](const ModelFrame& f) { return f.pins > 0; });
      if (pinned > 0 && rng() % 3 == 0) {
        std::size_t k = rng() % kFrames;
        while (model[k].pins == 0) k = (k + 1) % kFrames;
        db.pool->unpin(k, rng() % 2 == 0);
        --model[k].pins;
        continue;
      }
      // Mostly a hot quarter of the pages, so that pages are used again.
      const PageId page = rng() % 2 == 0 ? rng() % (kPages / 4) : rng() % kPages;
      std::optional<std::size_t> expected;
      for (std::size_t i = 0; i < kFrames; ++i)
        if (model[i].page == page) expected = i;
      if (!expected) {
        rule.tick();
        // A never-used frame first, else the smallest (key, frame) unpinned.
        for (std::size_t i = 0; i < kFrames && !expected; ++i)
          if (!model[i].used) expected = i;
        const bool took_unused = expected.has_value();
        std::optional<std::uint64_t> best;
        for (std::size_t i = 0; i < kFrames && !took_unused; ++i) {
          if (model[i].pins != 0) continue;
          const std::uint64_t key = rule.key(model[i].stamps);
          if (!best || key < *best) {
            best = key;
            expected = i;
          }
        }
        if (expected) {
          if (model[*expected].page) rule.evicted(*model[*expected].page, model[*expected].stamps);
          model[*expected] = ModelFrame{page, 0, rule.placed(page), true};
        }
      } else {
        rule.access(model[*expected].stamps);
      }
      if (rng() % 4 == 0) {
        // One access that leaves no pin: a later fetch shows which frame it took.
        auto seen = db.pool->read_page_at(page, [](ConstPageBytes b) { return b.size(); });
        if (!expected) {
          ASSERT_FALSE(seen.ok()) << "step " << step;
          continue;
        }
        ASSERT_TRUE(seen.ok()) << "step " << step << ": " << seen.error().to_string();
        ASSERT_EQ(*seen, kPageSize) << "step " << step;
        continue;
      }
      auto frame = db.pool->fetch(page);
      if (!expected) {
        ASSERT_FALSE(frame.ok()) << "step " << step;  // its tick is spent all the same
        continue;
      }
      ASSERT_TRUE(frame.ok()) << "step " << step << ": " << frame.error().to_string();
      ASSERT_EQ(*frame, *expected) << "step " << step << " fetching page " << page;
      ModelFrame& f = model[*frame];
      ++f.pins;
      if (rng() % 2 == 0) {
        db.pool->unpin(*frame, false);
        --f.pins;
      }
    }
    ASSERT_TRUE(db.pool->flush_all().ok());
  }
}

// A database that fits the pool is read from the file once, by the first
// pass after each restart; the second pass reads nothing, partitioned or not.
TEST(BufferPoolTest, AfterARestartTheSecondPassReadsNothingFromTheFile) {
  struct Case {
    std::size_t frames;
    PageId pages;
  };
  const Case cases[] = {{64, 64}, {64, 10}, {BufferPool::kPartitionMinFrames, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frames " + std::to_string(c.frames) + ", pages " + std::to_string(c.pages));
    Db db(c.frames);
    for (PageId p = 0; p < c.pages; ++p) {
      auto np = db.pool->new_page();
      ASSERT_TRUE(np.ok());
      db.pool->write_page(np->frame, [&](PageBytes b) {
        return Page(b).insert(row(20, static_cast<std::uint8_t>(p)));
      });
      db.pool->unpin(np->frame, true);
    }
    log_some(db);  // the durable log must cover the pages (LSN 0) for them to go out
    ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());
    ASSERT_TRUE(db.pool->flush_all().ok());
    ASSERT_EQ(db.file_pages(), c.pages);
    for (int restart = 0; restart < 2; ++restart) {
      db.reopen_pool(c.frames);
      for (int pass = 0; pass < 3; ++pass) {
        for (PageId p = 0; p < c.pages; ++p) {
          // Reads without a pin and pinned fetches alike.
          if (p % 3 == 0) {
            auto frame = db.pool->fetch(p);
            ASSERT_TRUE(frame.ok());
            db.pool->unpin(*frame, false);
            continue;
          }
          auto got = db.pool->read_page_at(p, [](ConstPageBytes b) { return PageView(b).get(0); });
          ASSERT_TRUE(got.ok() && *got);
          EXPECT_EQ(**got, row(20, static_cast<std::uint8_t>(p)));
        }
        EXPECT_EQ(db.pool->pages_read(), c.pages) << "restart " << restart << ", pass " << pass;
      }
    }
  }
}

// Pages a scan reads once replace one another while the pool is full, never
// the pages used beside it (an index read between the scan's pages): those
// are read from the file only once, partitioned or not.
TEST(BufferPoolTest, AScanLargerThanThePoolKeepsThePagesUsedBesideIt) {
  struct Case {
    std::size_t frames;
    PageId hot;    // pages 0 to hot - 1
    PageId every;  // read after every `every` pages of the scan
  };
  const Case cases[] = {{16, 8, 2}, {16, 12, 3}, {BufferPool::kPartitionMinFrames, 2048, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frames " + std::to_string(c.frames) + ", hot " + std::to_string(c.hot));
    const auto scan_pages = static_cast<PageId>(3 * c.frames);
    Db db(c.frames, c.hot + scan_pages);
    auto read = [&](PageId p) {
      auto got = db.pool->read_page_at(p, [](ConstPageBytes b) { return b.size(); });
      ASSERT_TRUE(got.ok()) << got.error().to_string();
    };
    std::uint64_t hot_reads = 0;
    auto read_hot = [&] {
      const std::uint64_t before = db.pool->pages_read();
      for (PageId p = 0; p < c.hot; ++p) read(p);
      hot_reads += db.pool->pages_read() - before;
    };
    read_hot();
    for (PageId p = 0; p < scan_pages; ++p) {
      read(c.hot + p);
      if ((p + 1) % c.every == 0) read_hot();
    }
    read_hot();
    EXPECT_EQ(hot_reads, c.hot);
  }
}

// Pages used again and again long ago give way to pages used now: a set of
// pages that fits beside the pool's fresh pages is read from the file once.
TEST(BufferPoolTest, PagesUsedOftenLongAgoGiveWayToPagesUsedNow) {
  constexpr std::size_t kFrames = 16;
  constexpr PageId kOld = 8, kFiller = 8, kRounds = 3, kNew = 12;
  constexpr PageId kNewFirst = kOld + kRounds * kFiller;
  Db db(kFrames, kNewFirst + kNew);
  auto read = [&](PageId p) {
    auto got = db.pool->read_page_at(p, [](ConstPageBytes b) { return b.size(); });
    ASSERT_TRUE(got.ok()) << got.error().to_string();
  };
  // The old pages used in three runs, pages read once between them.
  for (PageId round = 0; round < kRounds; ++round) {
    for (PageId p = 0; p < kOld; ++p) read(p);
    for (PageId p = 0; p < kFiller; ++p) read(kOld + round * kFiller + p);
  }
  for (int pass = 0; pass < 3; ++pass) {
    const std::uint64_t before = db.pool->pages_read();
    for (PageId p = 0; p < kNew; ++p) read(kNewFirst + p);
    EXPECT_EQ(db.pool->pages_read() - before, pass == 0 ? kNew : 0) << "pass " << pass;
  }
}

// A page read again soon after its eviction counts its earlier use: it is
// kept over the pages read once after it.
TEST(BufferPoolTest, APageReadAgainSoonAfterItsEvictionCountsItsEarlierUse) {
  constexpr std::size_t kFrames = 16;
  constexpr PageId kPinned = 12, kPage = 100;
  Db db(kFrames, 120);
  std::vector<FrameId> pinned;  // four frames left for the reads below
  for (PageId p = 0; p < kPinned; ++p) {
    auto f = db.pool->fetch(p);
    ASSERT_TRUE(f.ok());
    pinned.push_back(*f);
  }
  auto read = [&](PageId p) {
    auto got = db.pool->read_page_at(p, [](ConstPageBytes b) { return b.size(); });
    ASSERT_TRUE(got.ok()) << got.error().to_string();
  };
  read(kPage);
  for (PageId p = 101; p <= 104; ++p) read(p);  // the last one evicts it
  std::uint64_t before = db.pool->pages_read();
  read(kPage);
  EXPECT_EQ(db.pool->pages_read() - before, 1u);
  // Six more pages read once: four frames, and the page stays in one.
  for (PageId p = 105; p <= 110; ++p) read(p);
  before = db.pool->pages_read();
  read(kPage);
  EXPECT_EQ(db.pool->pages_read() - before, 0u);
  for (const FrameId f : pinned) db.pool->unpin(f, false);
}

// What the opening touched counts as used once: its replay applies the
// records of a page one by one, far apart, yet a working set that fits the
// pool is read from the file once after it, the opening's pages giving way.
TEST(BufferPoolTest, WhatTheOpeningTouchedCountsOnce) {
  constexpr std::size_t kFrames = 16;
  constexpr PageId kRepeated = 8, kOnce = 6, kRounds = 4, kWorking = 12;
  constexpr PageId kWorkingFirst = kRepeated + kRounds * kOnce;
  Db db(kFrames, kWorkingFirst + kWorking);
  db.pool->set_count_once(true);
  Lsn lsn = 0;
  // Records of the same pages in every round, pages of their own between.
  for (SlotId round = 0; round < kRounds; ++round) {
    for (PageId p = 0; p < kRepeated; ++p)
      ASSERT_TRUE(db.pool->recover_insert(++lsn, p, round, row(40, 1)).ok());
    for (PageId p = 0; p < kOnce; ++p)
      ASSERT_TRUE(
          db.pool->recover_insert(++lsn, kRepeated + round * kOnce + p, 0, row(40, 2)).ok());
  }
  db.pool->set_count_once(false);
  for (int pass = 0; pass < 3; ++pass) {
    const std::uint64_t before = db.pool->pages_read();
    for (PageId p = 0; p < kWorking; ++p) {
      auto got =
          db.pool->read_page_at(kWorkingFirst + p, [](ConstPageBytes b) { return b.size(); });
      ASSERT_TRUE(got.ok()) << got.error().to_string();
    }
    EXPECT_EQ(db.pool->pages_read() - before, pass == 0 ? kWorking : 0) << "pass " << pass;
  }
}

TEST(BufferPoolTest, AllFramesPinnedRefusesNewPagesButServesHits) {
  Db db(2, 4);
  auto a = db.pool->fetch(0);
  auto b = db.pool->fetch(1);
  ASSERT_TRUE(a.ok() && b.ok());

  auto miss = db.pool->fetch(2);
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error().kind(), PoolError::Kind::NoFreeFrame);
  EXPECT_EQ(miss.error().to_string(), "all buffer pool frames are pinned");
  auto fresh = db.pool->new_page();
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().to_string(), "all buffer pool frames are pinned");

  auto hit = db.pool->fetch(1);
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(*hit, *b);

  // Page 1 is pinned twice now: one unpin is not enough to free its frame.
  db.pool->unpin(*b, false);
  EXPECT_FALSE(db.pool->fetch(2).ok());
  db.pool->unpin(*b, false);
  db.pool->unpin(*b, false);  // extra unpins stay at zero
  auto now = db.pool->fetch(2);
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(*now, *b);
}

TEST(BufferPoolTest, PinnedDirtyPageSurvivesHeavyTraffic) {
  Db db(2, 50);
  auto pinned = db.pool->fetch(7);
  ASSERT_TRUE(pinned.ok());
  db.pool->write_page(*pinned, [](PageBytes b) {
    Page(b).init(7);
    return Page(b).insert(row(10, 0x77));
  });
  for (PageId p = 10; p < 50; ++p) {
    auto f = db.pool->fetch(p);
    ASSERT_TRUE(f.ok());
    EXPECT_NE(*f, *pinned);
    db.pool->unpin(*f, true);
  }
  auto again = db.pool->fetch(7);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *pinned);
  auto got = db.pool->read_page(*again, [](ConstPageBytes b) { return PageView(b).get(0); });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, row(10, 0x77));
}

TEST(BufferPoolTest, EvictedPagesAreWrittenAndReadBack) {
  Db db(2);
  std::vector<PageId> ids;
  for (int i = 0; i < 6; ++i) {
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    EXPECT_EQ(np->page_id, static_cast<PageId>(i));
    db.pool->write_page(np->frame, [&](PageBytes b) {
      return Page(b).insert(row(20, static_cast<std::uint8_t>(i + 1)));
    });
    db.pool->unpin(np->frame, true);
    ids.push_back(np->page_id);
  }
  for (PageId id : ids) {
    auto st = state_of(db, id);
    ASSERT_EQ(st.rows.size(), 1u);
    EXPECT_EQ(st.rows[0], row(20, static_cast<std::uint8_t>(id + 1)));
  }
}

// ---- Write-ahead rule ----

TEST(BufferPoolTest, EvictionMakesTheLogDurableBeyondThePageFirst) {
  struct Case {
    const char* name;
    bool flush_before_change;  // the change's record then starts exactly at flushed_lsn
  };
  const Case cases[] = {
      {"page LSN above the durable end", false},
      {"page LSN equal to the durable end", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db(1);
    log_some(db);
    if (c.flush_before_change) {
      ASSERT_TRUE(db.wal->flush_to(0).ok());
    }
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    logged_insert(db, np->frame, np->page_id, row(30, 5));
    db.pool->unpin(np->frame, true);
    const Lsn page_lsn = state_of(db, np->page_id).lsn;
    ASSERT_GT(page_lsn, 0u);
    if (c.flush_before_change) {
      EXPECT_EQ(page_lsn, db.wal->flushed_lsn());
    }
    ASSERT_GE(page_lsn, db.wal->flushed_lsn());
    EXPECT_EQ(db.file_pages(), 0u) << "nothing may reach the file before eviction";

    auto other = db.pool->new_page();  // evicts the changed page
    ASSERT_TRUE(other.ok());
    EXPECT_GT(db.wal->flushed_lsn(), page_lsn) << "the log must cover the page's record";
    EXPECT_EQ(db.file_pages(), 1u);
    EXPECT_EQ(PageView(ConstPageBytes(db.on_disk(np->page_id))).page_lsn(), page_lsn);
    db.pool->unpin(other->frame, false);
  }
}

TEST(BufferPoolTest, EvictingAPageTheLogCoversDoesNotFlushLaterRecords) {
  Db db(1);
  auto np = db.pool->new_page();
  ASSERT_TRUE(np.ok());
  log_some(db);
  logged_insert(db, np->frame, np->page_id, row(30, 5));
  db.pool->unpin(np->frame, true);
  ASSERT_TRUE(db.wal->flush_to(state_of(db, 0).lsn).ok());
  log_some(db);  // buffered, not durable
  const Lsn durable = db.wal->flushed_lsn();
  ASSERT_LT(durable, db.wal->next_lsn());

  auto other = db.pool->new_page();  // evicts page 0
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(db.wal->flushed_lsn(), durable);
  EXPECT_EQ(db.file_pages(), 1u);
  db.pool->unpin(other->frame, false);
}

// When the log cannot be made durable, the page must not reach the file:
// eviction fails with the log's error and the page stays cached and dirty.
TEST(BufferPoolTest, EvictionFailsWhenTheLogCannotBeFlushed) {
  Db db(1);
  log_some(db);
  auto np = db.pool->new_page();
  ASSERT_TRUE(np.ok());
  logged_insert(db, np->frame, np->page_id, row(30, 5));
  db.pool->unpin(np->frame, true);

  // Writes that would grow any file now fail (EFBIG instead of a signal).
  auto other = test_util::with_file_size_limit(0, [&] { return db.pool->new_page(); });

  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind(), PoolError::Kind::Wal);
  EXPECT_EQ(other.error().to_string().rfind("WAL error during eviction: WAL I/O: ", 0), 0u)
      << other.error().to_string();
  EXPECT_EQ(db.file_pages(), 0u);
  auto again = db.pool->fetch(np->page_id);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, np->frame) << "the page stays cached";
  auto got = db.pool->read_page(*again, [](ConstPageBytes b) { return PageView(b).get(0); });
  EXPECT_EQ(got, row(30, 5));
  db.pool->unpin(*again, false);
}

// Once the log is unusable no page is written, even one the durable log
// covers (it may hold an undo made in memory only), and eviction takes a
// clean frame so that reads go on.
TEST(BufferPoolTest, NoPageIsWrittenWhileTheLogIsUnusable) {
  Db db(2);
  auto p0 = db.pool->new_page();
  ASSERT_TRUE(p0.ok());
  logged_insert(db, p0->frame, p0->page_id, row(30, 5));
  auto p1 = db.pool->new_page();  // while page 0 is pinned: a frame each
  ASSERT_TRUE(p1.ok());
  logged_insert(db, p1->frame, p1->page_id, row(30, 6));
  db.pool->unpin(p0->frame, true);
  db.pool->unpin(p1->frame, true);
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());
  ASSERT_TRUE(db.pool->flush_all().ok());
  // Page 0 changes again, under a durable record; page 1 stays clean and is
  // used more lately, so page 0's frame is the one eviction would pick.
  auto f0 = db.pool->fetch(p0->page_id);
  ASSERT_TRUE(f0.ok());
  logged_insert(db, *f0, p0->page_id, row(30, 7));
  db.pool->unpin(*f0, true);
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());
  for (int i = 0; i < 2; ++i) {
    auto f1 = db.pool->fetch(p1->page_id);
    ASSERT_TRUE(f1.ok());
    db.pool->unpin(*f1, false);
  }

  ASSERT_TRUE(fail_the_log(db));

  const auto file_before = db.on_disk(p0->page_id);
  EXPECT_FALSE(db.pool->flush_all().ok());
  EXPECT_EQ(db.on_disk(p0->page_id), file_before);
  // The dirty frame would be the victim; the clean one goes instead.
  auto p2 = db.pool->new_page();
  ASSERT_TRUE(p2.ok()) << p2.error().to_string();
  EXPECT_EQ(p2->frame, p1->frame);
  db.pool->unpin(p2->frame, false);
  auto again = db.pool->fetch(p0->page_id);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, p0->frame) << "the dirty page stays cached";
  db.pool->unpin(*again, false);
  EXPECT_EQ(db.on_disk(p0->page_id), file_before);
}

// A never-used frame takes a page while the log is unusable, also when a
// dirty frame that cannot go would come before it.
TEST(BufferPoolTest, AnUnusedFrameServesWhileTheLogIsUnusable) {
  Db db(2);
  auto p0 = db.pool->new_page();
  ASSERT_TRUE(p0.ok());
  logged_insert(db, p0->frame, p0->page_id, row(30, 5));
  db.pool->unpin(p0->frame, true);
  ASSERT_TRUE(fail_the_log(db));

  auto p1 = db.pool->new_page();
  ASSERT_TRUE(p1.ok()) << p1.error().to_string();
  EXPECT_NE(p1->frame, p0->frame);
  db.pool->unpin(p1->frame, false);
  auto again = db.pool->fetch(p0->page_id);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, p0->frame) << "the dirty page stays cached";
  db.pool->unpin(*again, false);
}

// Pages 0 to count - 1, each holding one row of 30 bytes of (page + 1),
// written to the file; the pool is left holding some of them, clean.
void write_pages(Db& db, PageId count) {
  log_some(db);
  for (PageId p = 0; p < count; ++p) {
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    ASSERT_EQ(np->page_id, p);
    logged_insert(db, np->frame, p, row(30, static_cast<std::uint8_t>(p + 1)));
    db.pool->unpin(np->frame, true);
  }
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());
  ASSERT_TRUE(db.pool->flush_all().ok());
  ASSERT_EQ(db.file_pages(), count);
}

// The one row of a page from write_pages (or the first row put back).
::testing::AssertionResult reads_row(Db& db, PageId page_id, const Bytes& want) {
  auto got = db.pool->read_page_at(page_id, [](ConstPageBytes b) { return PageView(b).get(0); });
  if (!got.ok()) return ::testing::AssertionFailure() << got.error().to_string();
  if (*got != want) return ::testing::AssertionFailure() << "page " << page_id << " differs";
  return ::testing::AssertionSuccess();
}

// Every frame dirty and the log unusable: reads of other pages still answer,
// pinned or not, and an undo in memory changes pages no frame holds; none of
// it reaches the file, and only a new page is refused, saying why.
TEST(BufferPoolTest, ReadsAndUndoGoOnWhenEveryFrameIsDirtyAndTheLogIsUnusable) {
  constexpr std::size_t kFrames = 4;
  Db db(kFrames);
  write_pages(db, 12);
  // Pages 0 to 3 change again and take every frame.
  for (PageId p = 0; p < kFrames; ++p) {
    auto f = db.pool->fetch(p);
    ASSERT_TRUE(f.ok());
    logged_insert(db, *f, p, row(30, 0x40));
    db.pool->unpin(*f, true);
  }
  ASSERT_TRUE(fail_the_log(db));
  std::vector<std::array<std::uint8_t, kPageSize>> file_before;
  for (PageId p = 0; p < 12; ++p) file_before.push_back(db.on_disk(p));

  // A new page finds no frame it may take, and says why.
  auto fresh = db.pool->new_page();
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().kind(), PoolError::Kind::Wal);
  EXPECT_NE(fresh.error().to_string().find("the log is unusable"), std::string::npos)
      << fresh.error().to_string();

  // An undo in memory of pages no frame holds, under LSNs past the log's end.
  Lsn lsn = db.wal->next_lsn();
  ASSERT_TRUE(db.pool->recover_delete(++lsn, 8, 0).ok());
  ASSERT_TRUE(db.pool->recover_update(++lsn, 9, 0, row(30, 0x77)).ok());
  auto put_back = db.pool->recover_insert(++lsn, 10, 1, row(30, 0x99));
  ASSERT_TRUE(put_back.ok()) << put_back.error().to_string();
  EXPECT_TRUE(state_of(db, 8).rows.empty());
  EXPECT_EQ(state_of(db, 9).rows, (std::map<SlotId, Bytes>{{0, row(30, 0x77)}}));
  EXPECT_EQ(state_of(db, 10).rows, (std::map<SlotId, Bytes>{{0, row(30, 11)}, {1, row(30, 0x99)}}));

  // Reads, again and again, and fetches held at once.
  for (int round = 0; round < 3; ++round)
    for (PageId p = 4; p < 8; ++p)
      EXPECT_TRUE(reads_row(db, p, row(30, static_cast<std::uint8_t>(p + 1))));
  std::vector<FrameId> held;
  for (PageId p : {4, 5, 6, 7, 11}) {
    auto f = db.pool->fetch(p);
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_EQ(db.pool->read_page(*f, [](ConstPageBytes b) { return PageView(b).get(0); }),
              row(30, static_cast<std::uint8_t>(p + 1)));
    held.push_back(*f);
  }
  for (FrameId f : held) db.pool->unpin(f, false);
  // Beyond the capacity: the changed pages and the fetches held at once.
  EXPECT_LE(db.pool->overflow_frames(), 3u + held.size());

  // The changed pages stay as they are, in the pool only.
  for (PageId p = 0; p < kFrames; ++p) EXPECT_EQ(state_of(db, p).rows.size(), 2u) << "page " << p;
  EXPECT_TRUE(state_of(db, 8).rows.empty());
  (void)db.pool->flush_all();  // writes none of them
  for (PageId p = 0; p < 12; ++p) EXPECT_EQ(db.on_disk(p), file_before[p]) << "page " << p;

  // A new pool over the files (the database opened again) reads what the
  // file held: the changes made in memory are gone.
  db.reopen_pool(kFrames);
  EXPECT_TRUE(reads_row(db, 8, row(30, 9)));
  EXPECT_TRUE(reads_row(db, 9, row(30, 10)));
  EXPECT_EQ(state_of(db, 10).rows.size(), 1u);
}

// While page writes fail (the log still usable), reads go on however many
// frames hold pages that cannot go out; once writes succeed again, those
// pages reach the file whole.
TEST(BufferPoolTest, ReadsGoOnWhilePageWritesFail) {
  constexpr std::size_t kFrames = 4;
  Db db(kFrames);
  write_pages(db, 6);
  // New pages 6 to 9 take every frame, dirty, beyond the file's end.
  for (PageId p = 6; p < 10; ++p) {
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    ASSERT_EQ(np->page_id, p);
    logged_insert(db, np->frame, p, row(30, static_cast<std::uint8_t>(p + 1)));
    db.pool->unpin(np->frame, true);
  }
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());

  // No file may grow: a page written beyond the file's end fails.
  test_util::with_file_size_limit(db.file_pages() * kPageSize, [&] {
    for (int round = 0; round < 3; ++round) {
      for (PageId p = 0; p < 6; ++p) {
        EXPECT_TRUE(reads_row(db, p, row(30, static_cast<std::uint8_t>(p + 1))));
        auto f = db.pool->fetch(p);
        ASSERT_TRUE(f.ok()) << f.error().to_string();
        db.pool->unpin(*f, false);
      }
    }
  });
  EXPECT_FALSE(db.wal->failure()) << "no log write was needed";
  EXPECT_EQ(db.file_pages(), 6u);

  ASSERT_TRUE(db.pool->flush_all().ok());
  EXPECT_EQ(db.file_pages(), 10u);
  db.reopen_pool(kFrames);
  for (PageId p = 0; p < 10; ++p)
    EXPECT_TRUE(reads_row(db, p, row(30, static_cast<std::uint8_t>(p + 1))));
}

TEST(BufferPoolTest, FlushAllWritesOnlyPagesTheLogCovers) {
  Db db(8);
  // Page 0: changed under a record that is then made durable.
  // Page 1: changed under a record that is not durable yet.
  // Page 2: never logged (LSN 0), like a B-tree node.
  // Page 3: like page 0 but still pinned.
  std::vector<NewPage> pages;
  for (int i = 0; i < 4; ++i) {
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    pages.push_back(*np);
  }
  logged_insert(db, pages[0].frame, 0, row(10, 1));
  logged_insert(db, pages[3].frame, 3, row(10, 4));
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
  logged_insert(db, pages[1].frame, 1, row(10, 2));
  db.pool->write_page(pages[2].frame, [](PageBytes b) { return Page(b).insert(row(10, 3)); });
  for (int i = 0; i < 3; ++i) db.pool->unpin(pages[i].frame, true);

  ASSERT_TRUE(db.pool->flush_all().ok());
  auto on_disk_rows = [&](PageId id) { return PageView(ConstPageBytes(db.on_disk(id))).get(0); };
  EXPECT_EQ(on_disk_rows(0), row(10, 1));
  EXPECT_FALSE(on_disk_rows(1)) << "the log does not cover page 1 yet";
  EXPECT_EQ(on_disk_rows(2), row(10, 3));
  EXPECT_EQ(on_disk_rows(3), row(10, 4)) << "pinned pages are written too";

  // Page 1 stayed dirty: once the log covers it, the next flush writes it.
  ASSERT_TRUE(db.wal->flush_to(state_of(db, 1).lsn).ok());
  ASSERT_TRUE(db.pool->flush_all().ok());
  EXPECT_EQ(on_disk_rows(1), row(10, 2));
  db.pool->unpin(pages[3].frame, false);
}

// A page write that fails (the file may not grow) leaves the page dirty and
// its frame unpinned: the next flush writes it, and eviction may take it.
TEST(BufferPoolTest, APageWriteThatFailsIsWrittenByTheNextFlush) {
  Db db(2);
  auto np = db.pool->new_page();
  ASSERT_TRUE(np.ok());
  logged_insert(db, np->frame, np->page_id, row(20, 7));
  db.pool->unpin(np->frame, true);
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());

  auto failed = test_util::with_file_size_limit(db.file_pages() * kPageSize,
                                                [&] { return db.pool->flush_all(); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), PoolError::Kind::Io);
  EXPECT_FALSE(db.wal->failure()) << "a page write is not a log write";

  ASSERT_TRUE(db.pool->flush_all().ok());
  EXPECT_EQ(PageView(ConstPageBytes(db.on_disk(np->page_id))).get(0), row(20, 7));
  // Both frames go to new pages: the written page's frame is free to take.
  std::vector<NewPage> others;
  for (int i = 0; i < 2; ++i) {
    auto other = db.pool->new_page();
    ASSERT_TRUE(other.ok()) << other.error().to_string();
    others.push_back(*other);
  }
  for (const NewPage& o : others) db.pool->unpin(o.frame, false);
}

// A page without logged changes (a node) that a flush finds as the file
// holds it is not written again; every other one is. Random changes, changes
// undone, flushes whose writes past a point of the file fail, and evictions
// (more pages than frames): after a full flush the file holds each page as
// last changed, and so does a pool opened afresh.
TEST(BufferPoolTest, FlushedNodesReachTheFileWhateverTheirCopies) {
  constexpr PageId kPages = 12;
  Db db(4);
  // Images differ in the second half of the page; the header stays a
  // fresh page's, LSN 0.
  auto image_byte = [](PageId page, int variant) {
    return static_cast<std::uint8_t>(1 + page * 3 + variant);
  };
  std::vector<int> variant(kPages, 0);
  // A durable log end above 0: every page of LSN 0 is then due.
  ASSERT_TRUE(db.wal->log_begin(1).ok());
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
  for (PageId p = 0; p < kPages; ++p) {
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    ASSERT_EQ(np->page_id, p);
    db.pool->unpin(np->frame, false);
  }
  auto set = [&](PageId p, int v) {
    auto frame = db.pool->fetch(p);
    ASSERT_TRUE(frame.ok()) << frame.error().to_string();
    db.pool->write_page(*frame, [&](PageBytes b) {
      std::fill(b.begin() + kPageSize / 2, b.end(), image_byte(p, v));
      return 0;
    });
    db.pool->unpin(*frame, false);
    variant[p] = v;
  };
  for (PageId p = 0; p < kPages; ++p) set(p, 0);
  auto file_matches = [&](const std::string& when) {
    for (PageId p = 0; p < kPages; ++p) {
      const auto disk = db.on_disk(p);
      ASSERT_EQ(disk[kPageSize - 1], image_byte(p, variant[p])) << when << ", page " << p;
      ASSERT_EQ(page_lsn_of(ConstPageBytes(disk)), 0u) << when << ", page " << p;
    }
  };
  ASSERT_TRUE(db.pool->flush_all().ok());
  file_matches("first flush");

  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const PageId p = rng() % kPages;
    const int before = variant[p];
    set(p, static_cast<int>(rng() % 3));
    // Often put back as it was, as a rollback does.
    if (rng() % 2 == 0) set(p, before);
    switch (rng() % 4) {
      case 0:
        ASSERT_TRUE(db.pool->flush_all().ok());
        file_matches("round " + std::to_string(round));
        break;
      case 1:  // writes past a few pages fail; those pages stay dirty
        (void)test_util::with_file_size_limit((1 + rng() % kPages) * kPageSize,
                                              [&] { return db.pool->flush_all(); });
        break;
      default:
        break;
    }
  }
  ASSERT_TRUE(db.pool->flush_all().ok());
  file_matches("last flush");
  db.reopen_pool(4);
  for (PageId p = 0; p < kPages; ++p)
    EXPECT_EQ(db.cached(p)[kPageSize - 1], image_byte(p, variant[p])) << "page " << p;
}

// A flush keeps the frames it writes pinned until their images are in the
// file, without the pool's lock: after a large commit it can hold every
// frame. A reader that needs a frame meanwhile waits for the flush rather
// than failing with every frame pinned. Each round dirties every frame with
// recovery's page operations (which pin nothing outside the lock), then
// flushes; a moment into the flush a reader brings in a page the pool does
// not hold.
TEST(BufferPoolTest, AReaderWaitsForAFlushThatHoldsEveryFrame) {
  constexpr PageId kFrames = 128;  // one partition
  constexpr int kRounds = 100;
  Db db(kFrames, 2 * kFrames);
  for (PageId p = 0; p < kFrames; ++p) {
    auto f = db.pool->fetch(p);
    ASSERT_TRUE(f.ok());
    db.pool->write_page(*f, [&](PageBytes b) { return Page(b).init(p), true; });
    logged_insert(db, *f, p, row(8, 1));
    db.pool->unpin(*f, true);
    // A second access: pages touched once go first, all into one frame.
    auto again = db.pool->fetch(p);
    ASSERT_TRUE(again.ok());
    db.pool->unpin(*again, false);
  }
  int reader_failures = 0;
  for (int k = 0; k < kRounds; ++k) {
    for (PageId p = 0; p < kFrames; ++p) {
      const Bytes image = row(8, static_cast<std::uint8_t>(k));
      auto lsn = db.wal->log_update(1, 0, p, 0, row(8, 0), image);
      ASSERT_TRUE(lsn.ok());
      ASSERT_TRUE(db.pool->recover_update(*lsn, p, 0, image).ok());
    }
    ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
    std::atomic<bool> started{false};
    std::thread flusher([&] {
      started = true;
      EXPECT_TRUE(db.pool->flush_all().ok());
    });
    while (!started) {
    }
    // A moment into the flush, which writes a page every few microseconds.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
         std::chrono::steady_clock::now() < until;) {
    }
    auto f = db.pool->fetch(kFrames + static_cast<PageId>(k % kFrames));
    if (f.ok())
      db.pool->unpin(*f, false);
    else
      ++reader_failures;
    flusher.join();
  }
  EXPECT_EQ(reader_failures, 0);
}

// Each write of a page holding logged changes is preceded by a note of its
// image in the log; an image the file already holds is not written or noted
// again, and a page without logged changes (an index node) gets no note.
TEST(BufferPoolTest, WritesOfLoggedPagesAreNotedInTheLogOnce) {
  Db db(4);
  log_some(db);  // a logged change never has LSN 0
  auto heap = db.pool->new_page();
  auto node = db.pool->new_page();
  ASSERT_TRUE(heap.ok() && node.ok());
  logged_insert(db, heap->frame, heap->page_id, row(10, 1));
  db.pool->write_page(node->frame, [](PageBytes b) {
    b[100] = 7;
    return 0;
  });
  db.pool->unpin(heap->frame, true);
  db.pool->unpin(node->frame, true);
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());

  auto notes = [&] {
    EXPECT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());
    std::vector<wal::LogRecord::PageImage> out;
    auto recs = db.wal->scan_from(0);
    EXPECT_TRUE(recs.ok());
    for (const auto& r : *recs)
      if (const auto* n = std::get_if<wal::LogRecord::PageImage>(&r.body)) out.push_back(*n);
    return out;
  };
  ASSERT_TRUE(db.pool->flush_all().ok());
  const auto image = db.on_disk(heap->page_id);
  const wal::LogRecord::PageImage want{heap->page_id, PageView(ConstPageBytes(image)).page_lsn(),
                                       crc32c(image)};
  EXPECT_EQ(notes(), std::vector{want});

  // Marked dirty without a change: neither written nor noted again.
  auto again = db.pool->fetch(heap->page_id);
  ASSERT_TRUE(again.ok());
  db.pool->unpin(*again, true);
  ASSERT_TRUE(db.pool->flush_all().ok());
  EXPECT_EQ(notes(), std::vector{want});

  // A new change: a new note, for the new image.
  auto changed = db.pool->fetch(heap->page_id);
  ASSERT_TRUE(changed.ok());
  logged_insert(db, *changed, heap->page_id, row(10, 2));
  db.pool->unpin(*changed, true);
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());
  ASSERT_TRUE(db.pool->flush_all().ok());
  const auto image2 = db.on_disk(heap->page_id);
  const auto got = notes();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].crc, crc32c(image2));
  EXPECT_EQ(got[1].page_lsn, PageView(ConstPageBytes(image2)).page_lsn());
}

// ---- Allocation and loading ----

TEST(BufferPoolTest, NewPageIdsNeverRepeat) {
  struct Case {
    const char* name;
    std::size_t frames;
    bool written;  // pages 3 and 4 reach the file before page 5 is allocated
  };
  const Case cases[] = {{"allocated, not written", 3, false}, {"written and evicted", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db(c.frames, 3);
    for (PageId want : {3u, 4u}) {
      auto np = db.pool->new_page();
      ASSERT_TRUE(np.ok());
      EXPECT_EQ(np->page_id, want);
      // Kept pinned when they must stay cached: a page touched once goes
      // before an empty frame at a higher index.
      if (c.written) db.pool->unpin(np->frame, true);
    }
    if (c.written) {
      auto f = db.pool->fetch(0);  // evicts page 4, page 3 went when 4 came
      ASSERT_TRUE(f.ok());
      db.pool->unpin(*f, false);
      EXPECT_EQ(db.file_pages(), 5u);
    } else {
      EXPECT_EQ(db.file_pages(), 3u);
    }
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    EXPECT_EQ(np->page_id, 5u);
  }
}

TEST(BufferPoolTest, FetchBeyondTheFileFailsAndLeavesThePoolUsable) {
  Db db(1, 2);
  for (PageId beyond : {2u, 1000u, kNoPage}) {
    auto f = db.pool->fetch(beyond);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().kind(), PoolError::Kind::Io);
    EXPECT_EQ(f.error().to_string().rfind("buffer pool I/O: ", 0), 0u) << f.error().to_string();
  }
  auto ok = db.pool->fetch(1);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 0u);
}

TEST(BufferPoolTest, OpenFailsWithTheIoErrorText) {
  TempDir dir;
  auto wal = wal::WalManager::open(dir.file("marlix.wal"));
  ASSERT_TRUE(wal.ok());
  auto pool = BufferPool::open(dir.file("missing/marlix.db"), 4, *wal);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().kind(), PoolError::Kind::Io);
  EXPECT_EQ(pool.error().to_string().rfind("buffer pool I/O: ", 0), 0u);
}

// ---- Logged changes ----

TEST(BufferPoolTest, WriteLoggedStampsTheRecordAndNeverLowersTheLsn) {
  Db db(2);
  auto np = db.pool->new_page();
  ASSERT_TRUE(np.ok());
  log_some(db);
  logged_insert(db, np->frame, 0, row(8, 1));
  const Lsn first = state_of(db, 0).lsn;
  ASSERT_GT(first, 0u);

  auto failed =
      db.pool->write_logged(np->frame, [](PageBytes) -> Result<Lsn> { return err("no room"); });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(state_of(db, 0).lsn, first);

  auto lower = db.pool->write_logged(np->frame, [](PageBytes) -> Result<Lsn> { return Lsn{1}; });
  ASSERT_TRUE(lower.ok());
  EXPECT_EQ(state_of(db, 0).lsn, first);
  db.pool->unpin(np->frame, true);
}

TEST(BufferPoolTest, ConcurrentLoggedInsertsKeepLogOrderEqualToPageOrder) {
  Db db(4);
  auto np = db.pool->new_page();
  ASSERT_TRUE(np.ok());
  db.pool->unpin(np->frame, true);
  constexpr int kThreads = 4, kEach = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < kEach; ++i) {
        auto f = db.pool->fetch(0);
        if (!f.ok()) return;
        logged_insert(db, *f, 0, row(6, static_cast<std::uint8_t>(t)));
        db.pool->unpin(*f, true);
      }
    });
  }
  for (auto& th : threads) th.join();

  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
  auto records = db.wal->scan_from(0);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), std::size_t{kThreads * kEach});
  SlotId expect_slot = 0;
  for (const auto& rec : *records) {
    const auto* ins = std::get_if<wal::LogRecord::Insert>(&rec.body);
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->slot, expect_slot++) << "log order differs from page order";
  }
  EXPECT_EQ(state_of(db, 0).lsn, records->back().lsn);
}

// ---- Recovery operations ----

TEST(BufferPoolTest, RecoveryOperationsApplyEachChangeOnce) {
  enum Kind { Ins, Upd, Del, Link };
  struct Op {
    Kind kind;
    Lsn lsn;
    SlotId slot;  // for Link: the next page
    Bytes bytes;
    bool ok;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    PageState want;
    PageId next = kNoPage;
  };
  const Bytes a = row(5, 0xA), b = row(5, 0xB), c = row(6, 0xC);
  const Case cases[] = {
      {"insert into a page beyond the file at slot 0", {{Ins, 10, 0, a, true}}, {{{0, a}}, 10}},
      {"insert into a page beyond the file at slot 3", {{Ins, 10, 3, a, false}}, {{}, 0}},
      {"insert applied twice", {{Ins, 10, 0, a, true}, {Ins, 10, 0, a, true}}, {{{0, a}}, 10}},
      {"delete of a deleted slot still stamps the page",
       {{Ins, 10, 0, a, true}, {Del, 20, 0, {}, true}, {Del, 30, 0, {}, true}},
       {{}, 30}},
      {"delete of a missing slot", {{Del, 10, 4, {}, true}}, {{}, 10}},
      {"update with another length",
       {{Ins, 10, 0, a, true}, {Upd, 20, 0, c, false}},
       {{{0, a}}, 10}},
      {"update applied twice",
       {{Ins, 10, 0, a, true}, {Upd, 20, 0, b, true}, {Upd, 20, 0, b, true}},
       {{{0, b}}, 20}},
      {"insert over another live row",
       {{Ins, 10, 0, a, true}, {Ins, 20, 0, b, false}},
       {{{0, a}}, 10}},
      {"a record older than the page is skipped",
       {{Ins, 50, 0, a, true}, {Ins, 40, 1, b, true}, {Upd, 45, 0, b, true}},
       {{{0, a}}, 50}},
      {"undo of a delete goes back to its slot after later inserts",
       {{Ins, 10, 0, a, true},
        {Ins, 20, 1, b, true},
        {Del, 30, 0, {}, true},
        {Ins, 40, 2, c, true},
        {Ins, 50, 0, a, true}},
       {{{0, a}, {1, b}, {2, c}}, 50}},
      {"a chain link applied twice, an older one skipped",
       {{Ins, 10, 0, a, true},
        {Link, 20, 9, {}, true},
        {Link, 20, 9, {}, true},
        {Link, 15, 7, {}, true}},
       {{{0, a}}, 20},
       9},
  };
  // Page 4 lies beyond the end of the file, or in a stretch of the file that
  // was never written (pages reach the file in eviction order).
  for (const std::size_t file_pages : {0, 8})
    for (const auto& k : cases) {
      SCOPED_TRACE(testing::Message() << k.name << ", file of " << file_pages << " pages");
      Db db(2, file_pages);
      constexpr PageId kPage = 4;
      for (const Op& op : k.ops) {
        Result<void, PoolError> r =
            op.kind == Ins    ? db.pool->recover_insert(op.lsn, kPage, op.slot, op.bytes)
            : op.kind == Upd  ? db.pool->recover_update(op.lsn, kPage, op.slot, op.bytes)
            : op.kind == Link ? db.pool->recover_link(op.lsn, kPage, op.slot)
                              : db.pool->recover_delete(op.lsn, kPage, op.slot);
        EXPECT_EQ(r.ok(), op.ok) << "lsn " << op.lsn;
        if (!r.ok()) {
          EXPECT_EQ(r.error().kind(), PoolError::Kind::Recovery);
          EXPECT_EQ(r.error().to_string(), "recovery error: could not apply WAL record at lsn " +
                                               std::to_string(op.lsn) + " to page 4");
        }
      }
      EXPECT_EQ(state_of(db, kPage), k.want);
      EXPECT_EQ(PageView(ConstPageBytes(db.cached(kPage))).next_page_id(), k.next);
    }
}

TEST(BufferPoolTest, UndoOfTwoDeletesSucceedsAfterThePageFilledUp) {
  Db db(2);
  const Bytes a = row(40, 0xA), b = row(40, 0xB);
  ASSERT_TRUE(db.pool->recover_insert(10, 0, 0, a).ok());
  ASSERT_TRUE(db.pool->recover_insert(20, 0, 1, b).ok());
  ASSERT_TRUE(db.pool->recover_delete(30, 0, 0).ok());
  ASSERT_TRUE(db.pool->recover_delete(40, 0, 1).ok());
  // Other rows take every byte of the page, each in a new slot.
  Lsn lsn = 50;
  for (SlotId s = 2;; ++s, lsn += 10) {
    auto free = PageView(ConstPageBytes(db.cached(0))).free_space();
    if (free < 40 + 4) break;
    ASSERT_TRUE(db.pool->recover_insert(lsn, 0, s, row(40, 0xE)).ok());
  }
  // Undo, newest first; then the whole undo once more, as a repeated recovery would.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(db.pool->recover_insert(lsn + 10, 0, 1, b).ok());
    ASSERT_TRUE(db.pool->recover_insert(lsn + 20, 0, 0, a).ok());
  }
  auto st = state_of(db, 0);
  EXPECT_EQ(st.rows[0], a);
  EXPECT_EQ(st.rows[1], b);
  EXPECT_EQ(st.lsn, lsn + 20);
}

// Replays a random history of changes through the recovery operations and
// checks the pages against the same changes made directly on page copies:
// once, once more on top (nothing changes), and after a restart that lost
// every page write since a midway flush.
TEST(BufferPoolTest, RandomHistoryReplaysToTheSamePagesAfterALostCache) {
  enum Kind { Ins, Upd, Del };
  struct Op {
    Kind kind;
    Lsn lsn;
    PageId page;
    SlotId slot;
    Bytes bytes;
  };
  constexpr PageId kPages = 3;
  std::mt19937 rng(2024);
  Db db(2);      // fewer frames than pages: eviction runs mid-replay
  log_some(db);  // no change has LSN 0: a transaction's Begin comes first

  std::vector<std::array<std::uint8_t, kPageSize>> shadow(kPages);
  std::vector<std::map<SlotId, Bytes>> deleted(kPages);
  for (PageId p = 0; p < kPages; ++p) Page(PageBytes(shadow[p])).init(p);
  std::vector<Op> ops;
  for (int i = 0; i < 600; ++i) {
    const PageId p = static_cast<PageId>(rng() % kPages);
    Page page{PageBytes(shadow[p])};
    Bytes bytes(1 + rng() % 50);
    for (auto& x : bytes) x = static_cast<std::uint8_t>(rng());
    Op op{Ins, 0, p, 0, bytes};
    const int pick = static_cast<int>(rng() % 4);
    const SlotId any = page.slot_count() ? static_cast<SlotId>(rng() % page.slot_count()) : 0;
    if (pick == 0) {
      auto s = page.insert(bytes);
      if (!s) continue;
      op.slot = *s;
    } else if (pick == 1) {
      auto cur = page.get(any);
      if (!cur) continue;
      op = {Upd, 0, p, any, Bytes(cur->size(), static_cast<std::uint8_t>(rng()))};
      page.update_in_place(any, op.bytes);
    } else if (pick == 2) {
      auto cur = page.get(any);
      if (!cur) continue;
      page.remove(any);
      deleted[p][any] = *cur;
      op = {Del, 0, p, any, {}};
    } else {
      if (deleted[p].empty()) continue;
      auto it = deleted[p].begin();
      std::advance(it, rng() % deleted[p].size());
      ASSERT_TRUE(page.reinsert_at(it->first, it->second));
      op = {Ins, 0, p, it->first, it->second};
      deleted[p].erase(it);
    }
    op.lsn = log_some(db, p);
    page.set_lsn(op.lsn);
    ops.push_back(op);
  }
  ASSERT_GT(ops.size(), 200u);

  auto apply = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Op& op = ops[i];
      Result<void, PoolError> r =
          op.kind == Ins   ? db.pool->recover_insert(op.lsn, op.page, op.slot, op.bytes)
          : op.kind == Upd ? db.pool->recover_update(op.lsn, op.page, op.slot, op.bytes)
                           : db.pool->recover_delete(op.lsn, op.page, op.slot);
      ASSERT_TRUE(r.ok()) << "op " << i << ": " << r.error().to_string();
    }
  };
  auto expect_pages_match = [&](const char* when) {
    for (PageId p = 0; p < kPages; ++p)
      EXPECT_EQ(db.cached(p), shadow[p]) << when << ", page " << p;
  };

  apply(0, ops.size());
  expect_pages_match("after one replay");
  apply(0, ops.size());
  expect_pages_match("after a second replay");

  // A restart: a second page file holds the state as of a midway flush, and
  // the changes after it are lost with the cache (apart from evictions).
  const std::string replay_file = db.dir.file("replay.db");
  auto open_replay = [&] {
    db.pool.reset();
    auto p = BufferPool::open(replay_file, 2, db.wal);
    ASSERT_TRUE(p.ok());
    db.pool = *p;
  };
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
  open_replay();
  apply(0, ops.size() / 2);
  ASSERT_TRUE(db.pool->flush_all().ok());
  apply(ops.size() / 2, ops.size());
  open_replay();
  apply(0, ops.size());
  expect_pages_match("after a restart and a full replay");
}

// The undo path a rollback takes: two rows of one page deleted by one
// transaction, a row inserted into the same page by another, then rollback.
TEST(BufferPoolTest, RollbackPutsDeletedRowsBackInTheirSlots) {
  Db db(4);
  auto tm = txn::TransactionManager::create(db.wal);
  auto np = db.pool->new_page();
  ASSERT_TRUE(np.ok());
  const PageId page = np->page_id;

  auto insert = [&](txn::TxnHandle& h, const Bytes& bytes) {
    SlotId slot = 0;
    auto r = db.pool->write_logged(np->frame, [&](PageBytes b) -> Result<Lsn> {
      auto s = Page(b).insert(bytes);
      if (!s) return err("page full");
      slot = *s;
      return tm->log_insert(h, page, slot, bytes);
    });
    EXPECT_TRUE(r.ok());
    return slot;
  };
  auto remove = [&](txn::TxnHandle& h, SlotId slot) {
    auto r = db.pool->write_logged(np->frame, [&](PageBytes b) -> Result<Lsn> {
      Page p(b);
      auto old = p.get(slot);
      if (!old || !p.remove(slot)) return err("no row");
      return tm->log_delete(h, page, slot, *old);
    });
    EXPECT_TRUE(r.ok());
  };

  auto setup = tm->begin();
  ASSERT_TRUE(setup.ok());
  const Bytes a = row(12, 1), b = row(12, 2), c = row(12, 3), d = row(12, 4);
  EXPECT_EQ(insert(*setup, a), 0);
  EXPECT_EQ(insert(*setup, b), 1);
  EXPECT_EQ(insert(*setup, c), 2);
  ASSERT_TRUE(tm->commit(setup->txn_id, setup->last_lsn).ok());

  auto t1 = tm->begin();
  ASSERT_TRUE(t1.ok());
  remove(*t1, 0);
  remove(*t1, 1);
  auto t2 = tm->begin();
  ASSERT_TRUE(t2.ok());
  EXPECT_EQ(insert(*t2, d), 3) << "a deleted slot is not handed to another row";
  ASSERT_TRUE(tm->commit(t2->txn_id, t2->last_lsn).ok());
  db.pool->unpin(np->frame, true);

  txn::PoolUndoTarget<BufferPool> undo(*db.pool);
  auto rolled = tm->rollback(t1->txn_id, t1->last_lsn, undo);
  ASSERT_TRUE(rolled.ok()) << rolled.error();
  auto st = state_of(db, page);
  EXPECT_EQ(st.rows, (std::map<SlotId, Bytes>{{0, a}, {1, b}, {2, c}, {3, d}}));
}

// A rollback after the log became unusable undoes in memory, also pages
// that no frame holds while every frame holds a change that cannot be
// written.
TEST(BufferPoolTest, RollbackInMemoryReachesUncachedPagesWhenEveryFrameIsDirty) {
  Db db(4);
  auto tm = txn::TransactionManager::create(db.wal);
  auto change = [&](txn::TxnHandle& h, PageId page, bool insert, const Bytes& bytes) {
    auto frame = db.pool->fetch(page);
    ASSERT_TRUE(frame.ok());
    auto r = db.pool->write_logged(*frame, [&](PageBytes b) -> Result<Lsn> {
      Page p(b);
      if (insert) {
        auto slot = p.insert(bytes);
        if (!slot) return err("page full");
        return tm->log_insert(h, page, *slot, bytes);
      }
      auto old = p.get(0);
      if (!old || !p.remove(0)) return err("no row");
      return tm->log_delete(h, page, 0, *old);
    });
    EXPECT_TRUE(r.ok());
    db.pool->unpin(*frame, true);
  };

  auto setup = tm->begin();
  ASSERT_TRUE(setup.ok());
  for (PageId p = 0; p < 6; ++p) {
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    db.pool->unpin(np->frame, true);
    change(*setup, p, true, row(12, static_cast<std::uint8_t>(p + 1)));
  }
  ASSERT_TRUE(tm->commit(setup->txn_id, setup->last_lsn).ok());
  ASSERT_TRUE(db.pool->flush_all().ok());
  // t1 deletes on pages 0 and 1; t2's inserts on pages 2 to 5 then take
  // every frame, pushing pages 0 and 1 out to the file.
  auto t1 = tm->begin();
  ASSERT_TRUE(t1.ok());
  for (PageId p : {0, 1}) change(*t1, p, false, {});
  auto t2 = tm->begin();
  ASSERT_TRUE(t2.ok());
  for (PageId p = 2; p < 6; ++p) change(*t2, p, true, row(12, 0x20));
  ASSERT_TRUE(fail_the_log(db));

  txn::PoolUndoTarget<BufferPool> undo(*db.pool);
  auto rolled = tm->rollback(t1->txn_id, t1->last_lsn, undo);
  ASSERT_TRUE(rolled.ok()) << rolled.error();
  rolled = tm->rollback(t2->txn_id, t2->last_lsn, undo);
  ASSERT_TRUE(rolled.ok()) << rolled.error();
  for (PageId p = 0; p < 6; ++p)
    EXPECT_EQ(state_of(db, p).rows,
              (std::map<SlotId, Bytes>{{0, row(12, static_cast<std::uint8_t>(p + 1))}}))
        << "page " << p;
}

}  // namespace
}  // namespace marlix::storage
