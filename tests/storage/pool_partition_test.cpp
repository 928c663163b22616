// A pool large enough to be split into partitions: the eviction rule within
// each partition, one frame per page under concurrent pins, readers and
// writers racing with eviction, and writing out across partitions under the
// write-ahead rule with image notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <variant>

#include "common/crc32c.h"
#include "storage/buffer_pool.h"
#include "storage/page.h"
#include "storage/storage_test_util.h"

namespace marlix::storage {
namespace {

using testing_util::Db;
using testing_util::row;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kParts = BufferPool::kPartitions;
constexpr std::size_t kBig = BufferPool::kPartitionMinFrames;
constexpr std::size_t kPerPart = kBig / kParts;

// Writes the page's next counter (as `encode` lays it out) as a logged change
// of its one row, then publishes the counter; false when a step fails.
template <typename Encode>
bool write_next_counter(Db& db, PageId page, std::vector<std::atomic<std::uint32_t>>& published,
                        const Encode& encode) {
  const std::uint32_t next = published[page].load() + 1;
  auto frame = db.pool->fetch(page);
  if (!frame.ok()) return false;
  auto lsn = db.pool->write_logged(*frame, [&](PageBytes b) -> Result<Lsn, wal::WalError> {
    const Bytes before = *PageView(b).get(0);
    const Bytes after = encode(page, next);
    if (!Page(b).update_in_place(0, after)) return err(wal::WalError::io("no row"));
    return db.wal->log_update(1, 0, page, 0, before, after);
  });
  published[page].store(next);
  db.pool->unpin(*frame, true);
  return lsn.ok();
}

// Pages 0 to count - 1, each holding one row of four zero bytes (a counter),
// written to the file; the log holds a record first, so that no logged
// change has LSN 0. False when a step fails.
bool write_counter_pages(Db& db, PageId count) {
  if (!db.wal->log_insert(1, 0, 0, 0, row(4, 1)).ok()) return false;
  for (PageId p = 0; p < count; ++p) {
    auto np = db.pool->new_page();
    if (!np.ok() || np->page_id != p) return false;
    db.pool->write_page(np->frame, [&](PageBytes b) { return Page(b).insert(Bytes(4, 0)); });
    db.pool->unpin(np->frame, true);
  }
  // The pages go out only once the durable log covers them.
  return db.wal->flush_to(db.wal->next_lsn()).ok() && db.pool->flush_all().ok();
}

// The counter in the one row of a page from write_counter_pages.
std::uint32_t counter_of(ConstPageBytes b) {
  std::uint32_t c = 0;
  std::memcpy(&c, PageView(b).get(0)->data(), 4);
  return c;
}

// One commit on a page from write_counter_pages: its counter becomes
// `next(counter)` as a logged change, the record is made durable and the
// pool flushed. False when a step fails.
template <typename Next>
bool commit_counter(Db& db, PageId page, const Next& next) {
  auto frame = db.pool->fetch(page);
  if (!frame.ok()) return false;
  auto lsn = db.pool->write_logged(*frame, [&](PageBytes b) -> Result<Lsn, wal::WalError> {
    const Bytes before = *PageView(b).get(0);
    const std::uint32_t value = next(counter_of(b));
    Bytes after(4);
    std::memcpy(after.data(), &value, 4);
    if (!Page(b).update_in_place(0, after)) return err(wal::WalError::io("no row"));
    return db.wal->log_update(1, 0, page, 0, before, after);
  });
  db.pool->unpin(*frame, true);
  return lsn.ok() && db.wal->flush_to(*lsn).ok() && db.pool->flush_all().ok();
}

// ---- Eviction order ----

// Random fetches, pins, unpins and unpinned reads choose the same frames as a
// walk of the page's partition by the eviction rule, each partition keeping
// its own clock; below kPartitionMinFrames the pool is a single partition.
// Pages `spread` ids apart share the hints that find cached pages without the
// lock, which must only send such reads the slow way.
TEST(PoolPartitionTest, EvictionMatchesAWalkOfEachPartition) {
  struct ModelFrame {
    std::optional<PageId> page;
    std::uint32_t pins = 0;
    testing_util::ModelPartition::Stamps stamps;
    bool used = false;
  };
  struct Case {
    std::size_t frames;
    std::size_t parts;
    PageId spread = 1;
  };
  const Case cases[] = {{kBig - 1, 1}, {kBig, kParts}, {kBig + 5, kParts}, {64, 1, 64}};
  for (const Case& c : cases) {
    const std::size_t per = c.frames / c.parts;
    const PageId pages = static_cast<PageId>(c.frames + c.frames / 8);
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("frames " + std::to_string(c.frames) + ", seed " + std::to_string(seed));
      Db db(c.frames, pages * c.spread);
      std::vector<ModelFrame> model(c.frames);
      auto first_of = [&](std::size_t p) { return p * per; };
      auto end_of = [&](std::size_t p) { return p + 1 == c.parts ? c.frames : (p + 1) * per; };
      std::vector<testing_util::ModelPartition> rules;
      for (std::size_t p = 0; p < c.parts; ++p)
        rules.emplace_back(end_of(p) - first_of(p), c.parts);
      std::vector<FrameId> pinned;
      std::mt19937 rng(seed);
      for (int step = 0; step < 30000; ++step) {
        if (!pinned.empty() && rng() % 3 == 0) {
          const std::size_t k = rng() % pinned.size();
          const FrameId f = pinned[k];
          pinned.erase(pinned.begin() + static_cast<std::ptrdiff_t>(k));
          db.pool->unpin(f, rng() % 2 == 0);
          --model[f].pins;
          continue;
        }
        // Mostly a hot eighth of the pages, so that pages are used again.
        const PageId page = c.spread * (rng() % 2 == 0 ? static_cast<PageId>(rng() % (pages / 8))
                                                       : static_cast<PageId>(rng() % pages));
        const std::size_t part = page % c.parts;
        testing_util::ModelPartition& rule = rules[part];
        std::optional<std::size_t> expected;
        for (std::size_t i = first_of(part); i < end_of(part); ++i)
          if (model[i].page == page) expected = i;
        if (!expected) {
          rule.tick();
          // A never-used frame first, else the smallest (key, frame) unpinned.
          for (std::size_t i = first_of(part); i < end_of(part) && !expected; ++i)
            if (!model[i].used) expected = i;
          const bool took_unused = expected.has_value();
          std::optional<std::uint64_t> best;
          for (std::size_t i = first_of(part); i < end_of(part) && !took_unused; ++i) {
            if (model[i].pins != 0) continue;
            const std::uint64_t key = rule.key(model[i].stamps);
            if (!best || key < *best) {
              best = key;
              expected = i;
            }
          }
          ASSERT_TRUE(expected) << "step " << step;
          if (model[*expected].page) rule.evicted(*model[*expected].page, model[*expected].stamps);
          model[*expected] = ModelFrame{page, 0, rule.placed(page), true};
        } else {
          rule.access(model[*expected].stamps);
        }
        ModelFrame& f = model[*expected];
        if (rng() % 4 != 0) {
          auto seen = db.pool->read_page_at(page, [](ConstPageBytes b) { return b.size(); });
          ASSERT_TRUE(seen.ok()) << "step " << step << ": " << seen.error().to_string();
          continue;
        }
        auto frame = db.pool->fetch(page);
        ASSERT_TRUE(frame.ok()) << "step " << step << ": " << frame.error().to_string();
        ASSERT_EQ(*frame, *expected) << "step " << step << " fetching page " << page;
        if (pinned.size() < 8) {
          ++f.pins;
          pinned.push_back(*frame);
        } else {
          db.pool->unpin(*frame, false);
        }
      }
      // Every frame the model places a page in holds that page.
      for (std::size_t i = 0; i < c.frames; i += 97) {
        if (!model[i].page) continue;
        auto frame = db.pool->fetch(*model[i].page);
        ASSERT_TRUE(frame.ok());
        EXPECT_EQ(*frame, i);
        db.pool->unpin(*frame, false);
      }
    }
  }
}

// Every frame of every partition dirty and the log unusable: pages of each
// partition read from the file get frames beyond the capacity, which the
// pool maps back to their partition, pinned or read in place, and an undo
// in memory finds its page in one of them.
TEST(PoolPartitionTest, OverflowFramesServeEachPartitionWhileTheLogIsUnusable) {
  Db db(kBig, 2 * kBig);  // pages 0 to 2 * kBig - 1 in the file, all zeros
  for (std::size_t i = 0; i < kBig; ++i) {
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    db.pool->write_page(np->frame, [](PageBytes b) { return Page(b).insert(Bytes(8, 1)); });
    db.pool->unpin(np->frame, true);
  }
  ASSERT_TRUE(testing_util::fail_the_log(db));
  ASSERT_EQ(db.pool->overflow_frames(), 0u);

  // Two pages of each partition held at once and changed: each a frame of
  // its own, past the capacity.
  std::vector<std::pair<PageId, FrameId>> held;
  for (PageId p = 0; p < 2 * kParts; ++p) {
    auto f = db.pool->fetch(p);
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_GE(*f, kBig);
    db.pool->write_page(*f, [&](PageBytes b) {
      Page(b).init(p);
      return Page(b).insert(Bytes(8, static_cast<std::uint8_t>(p)));
    });
    held.emplace_back(p, *f);
  }
  for (const auto& [p, f] : held) {
    EXPECT_EQ(db.pool->read_page(f, [](ConstPageBytes b) { return PageView(b).get(0); }),
              Bytes(8, static_cast<std::uint8_t>(p)));
    db.pool->unpin(f, false);
  }
  EXPECT_EQ(db.pool->overflow_frames(), 2 * kParts);
  for (const auto& [p, f] : held) {
    auto again = db.pool->fetch(p);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, f) << "page " << p << " stays in its frame";
    db.pool->unpin(*again, false);
  }

  // Reads of many more pages reuse the clean overflow frames.
  for (PageId p = 2 * kParts; p < kBig; ++p) {
    auto seen = db.pool->read_page_at(p, [](ConstPageBytes b) { return b.size(); });
    ASSERT_TRUE(seen.ok()) << seen.error().to_string();
  }
  auto undone = db.pool->recover_insert(db.wal->next_lsn() + 1, kBig + 3, 0, Bytes(8, 0x5A));
  ASSERT_TRUE(undone.ok()) << undone.error().to_string();
  auto frame = db.pool->fetch(kBig + 3);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(db.pool->read_page(*frame, [](ConstPageBytes b) { return PageView(b).get(0); }),
            Bytes(8, 0x5A));
  db.pool->unpin(*frame, false);
  EXPECT_LE(db.pool->overflow_frames(), 3 * kParts);
}

// ---- Concurrency ----

// Many threads pin the same pages at once, most of them missing the cache
// together: each page gets exactly one frame, and every pin is released (a
// whole partition can be pinned with other pages afterwards).
TEST(PoolPartitionTest, ConcurrentPinsOfOnePageShareOneFrame) {
  constexpr int kThreads = 16;
  constexpr PageId kRounds = 40;
  Db db(kBig, kBig * 2);
  for (PageId round = 0; round < kRounds; ++round) {
    const PageId page = round * 37;
    std::atomic<int> ready{0};
    // The frames of the first fetch of `page` and of `page + 1` per thread,
    // both left pinned until all threads are done.
    std::vector<FrameId> got(kThreads, ~FrameId{0}), got_next(kThreads, ~FrameId{0});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
          auto f = db.pool->fetch(i % 2 == 0 ? page : page + 1);
          if (!f.ok()) return;
          if (i == 0)
            got[t] = *f;
          else if (i == 1)
            got_next[t] = *f;
          else
            db.pool->unpin(*f, false);
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(got[t], got[0]) << "page " << page << " in two frames";
      ASSERT_EQ(got_next[t], got_next[0]) << "page " << page + 1 << " in two frames";
      db.pool->unpin(got[t], false);
      db.pool->unpin(got_next[t], false);
    }
  }
  // Nothing is left pinned: partition 0 can hold kPerPart fresh pages pinned.
  std::vector<FrameId> held;
  for (std::size_t k = 0; k < kPerPart; ++k) {
    auto f = db.pool->fetch(static_cast<PageId>(kParts * (k + kPerPart)));
    ASSERT_TRUE(f.ok()) << k << ": " << f.error().to_string();
    held.push_back(*f);
  }
  std::sort(held.begin(), held.end());
  EXPECT_EQ(std::unique(held.begin(), held.end()), held.end());
  EXPECT_EQ(held.back(), kPerPart - 1) << "partition 0 owns the first frames";
}

// Each page holds one row: its page id and a counter only its writer raises,
// through logged updates. Readers and writers race over more pages than the
// pool has frames, so pages are evicted (and the log flushed first) all along.
// Readers never see another page's row or a counter from the future; after a
// restart of the cache every page holds its last counter.
TEST(PoolPartitionTest, ReadersAndWritersRaceWithEvictionAndKeepTheData) {
  constexpr int kWriters = 4, kReaders = 8, kWrites = 2000, kReads = 4000;
  const PageId kPages = static_cast<PageId>(kBig + kBig / 8);
  Db db(kBig);
  auto encode = [](PageId page, std::uint32_t counter) {
    Bytes out(8);
    std::memcpy(out.data(), &page, 4);
    std::memcpy(out.data() + 4, &counter, 4);
    return out;
  };
  for (PageId p = 0; p < kPages; ++p) {
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    ASSERT_EQ(np->page_id, p);
    db.pool->write_page(np->frame, [&](PageBytes b) { return Page(b).insert(encode(p, 0)); });
    db.pool->unpin(np->frame, true);
  }
  std::vector<std::atomic<std::uint32_t>> published(kPages);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(100 + w);
      for (int i = 0; i < kWrites; ++i) {
        const PageId page = static_cast<PageId>((rng() % (kPages / kWriters)) * kWriters + w);
        if (!write_next_counter(db, page, published, encode)) {
          ++failures;
          return;
        }
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 rng(200 + r);
      for (int i = 0; i < kReads; ++i) {
        const PageId page = static_cast<PageId>(rng() % kPages);
        const std::uint32_t floor = published[page].load();
        auto seen =
            db.pool->read_page_at(page, [](ConstPageBytes b) { return PageView(b).get(0); });
        const std::uint32_t ceiling = published[page].load();
        if (!seen.ok() || !*seen || (*seen)->size() != 8) {
          ++failures;
          continue;
        }
        PageId id = 0;
        std::uint32_t counter = 0;
        std::memcpy(&id, (*seen)->data(), 4);
        std::memcpy(&counter, (*seen)->data() + 4, 4);
        // The writer publishes after its change, so the page may be one ahead.
        if (id != page || counter < floor || counter > ceiling + 1) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(failures.load(), 0);

  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());
  ASSERT_TRUE(db.pool->flush_all().ok());
  db.reopen_pool(kBig);
  for (PageId p = 0; p < kPages; ++p) {
    auto seen = db.pool->read_page_at(p, [](ConstPageBytes b) { return PageView(b).get(0); });
    ASSERT_TRUE(seen.ok() && *seen) << "page " << p;
    ASSERT_EQ(**seen, encode(p, published[p].load())) << "page " << p;
  }
}

// A few hot pages (one per partition) are read by many threads at once, half
// through read_page_at and half through fetch, read_page and unpin, which
// find cached pages without the partition lock. Writers rewrite the hot pages
// whole (each word of the row holds the same counter) with logged changes; a
// streaming reader of cold pages makes the hot pages' partitions evict all
// along (their readers racing with the eviction of the pages they read), and
// flush_all writes pages out. No reader sees a torn row, another
// page's row, or a counter older than one published before its read; no pin
// is left behind, and after a restart every page holds its last counter.
TEST(PoolPartitionTest, LockFreeHitsRaceWithWritersEvictionAndFlush) {
  constexpr int kWords = 400;
  auto encode = [](PageId page, std::uint32_t counter) {
    Bytes out(4 * (kWords + 1));
    std::memcpy(out.data(), &page, 4);
    for (int w = 1; w <= kWords; ++w) std::memcpy(out.data() + 4 * w, &counter, 4);
    return out;
  };
  struct Case {
    std::size_t frames;
    std::size_t parts;
  };
  for (const Case c : {Case{32, 1}, Case{kBig, kParts}}) {
    SCOPED_TRACE("frames " + std::to_string(c.frames));
    const PageId hot = static_cast<PageId>(c.parts * 2);  // pages 0 .. hot-1
    const PageId pages = static_cast<PageId>(c.frames * 3 / 2);
    Db db(c.frames);
    for (PageId p = 0; p < pages; ++p) {
      auto np = db.pool->new_page();
      ASSERT_TRUE(np.ok());
      ASSERT_EQ(np->page_id, p);
      db.pool->write_page(np->frame, [&](PageBytes b) { return Page(b).insert(encode(p, 0)); });
      db.pool->unpin(np->frame, true);
    }
    std::vector<std::atomic<std::uint32_t>> published(pages);
    std::atomic<int> failures{0};
    std::atomic<int> writers_left{2};
    std::vector<std::thread> threads;
    // Checks one row read from `page`, given the counters published before
    // and after the read.
    auto check = [&](PageId page, const std::optional<Bytes>& seen, std::uint32_t floor,
                     std::uint32_t ceiling) {
      if (!seen || seen->size() != 4 * (kWords + 1)) {
        ++failures;
        return;
      }
      PageId id = 0;
      std::uint32_t counter = 0;
      std::memcpy(&id, seen->data(), 4);
      std::memcpy(&counter, seen->data() + 4, 4);
      if (*seen != encode(id, counter) || id != page) ++failures;  // torn, or another page
      // The writer publishes after its change, so the page may be one ahead.
      if (counter < floor || counter > ceiling + 1) ++failures;
    };
    for (int w = 0; w < 2; ++w) {
      threads.emplace_back([&, w] {
        std::mt19937 rng(10 + w);
        for (int i = 0; i < 3000 && failures == 0; ++i) {
          const PageId page = static_cast<PageId>((rng() % (hot / 2)) * 2 + w);
          if (!write_next_counter(db, page, published, encode)) {
            ++failures;
            break;
          }
        }
        --writers_left;
      });
    }
    for (int r = 0; r < 8; ++r) {
      threads.emplace_back([&, r] {
        std::mt19937 rng(20 + r);
        while (writers_left > 0 && failures == 0) {
          const PageId page = static_cast<PageId>(rng() % hot);
          const std::uint32_t floor = published[page].load();
          std::optional<Bytes> seen;
          if (r % 2 == 0) {
            auto got =
                db.pool->read_page_at(page, [](ConstPageBytes b) { return PageView(b).get(0); });
            if (got.ok()) seen = *got;
          } else {
            auto frame = db.pool->fetch(page);
            if (frame.ok()) {
              seen =
                  db.pool->read_page(*frame, [](ConstPageBytes b) { return PageView(b).get(0); });
              db.pool->unpin(*frame, false);
            }
          }
          check(page, seen, floor, published[page].load());
        }
      });
    }
    for (int r = 0; r < 3; ++r) {
      threads.emplace_back([&, r] {  // cold pages: eviction in every partition
        std::mt19937 rng(30 + r);
        while (writers_left > 0 && failures == 0) {
          const PageId page = hot + static_cast<PageId>(rng() % (pages - hot));
          auto got =
              db.pool->read_page_at(page, [](ConstPageBytes b) { return PageView(b).get(0); });
          check(page, got.ok() ? *got : std::nullopt, 0, 0);
        }
      });
    }
    threads.emplace_back([&] {  // writes out whatever the log covers
      while (writers_left > 0 && failures == 0) {
        if (!db.wal->flush_to(db.wal->next_lsn() - 1).ok() || !db.pool->flush_all().ok())
          ++failures;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    for (auto& th : threads) th.join();
    ASSERT_EQ(failures.load(), 0);

    // No pin is left: partition 0 can hold as many other pages pinned as it
    // has frames.
    std::vector<FrameId> held;
    for (std::size_t k = 0; k < c.frames / c.parts; ++k) {
      auto f = db.pool->fetch(static_cast<PageId>(hot + c.parts * k));
      ASSERT_TRUE(f.ok()) << k << ": " << f.error().to_string();
      held.push_back(*f);
    }
    for (FrameId f : held) db.pool->unpin(f, false);

    ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
    ASSERT_TRUE(db.pool->flush_all().ok());
    db.reopen_pool(c.frames);
    for (PageId p = 0; p < pages; ++p) {
      auto seen = db.pool->read_page_at(p, [](ConstPageBytes b) { return PageView(b).get(0); });
      ASSERT_TRUE(seen.ok() && *seen) << "page " << p;
      ASSERT_EQ(**seen, encode(p, published[p].load())) << "page " << p;
    }
  }
}

// ---- Writing out ----

// flush_all walks every partition: a page whose changes the durable log
// covers is written, with one image note before it; a page whose last record
// is not durable stays dirty and its file image untouched; a never-logged
// page (an index node) is written without a note.
TEST(PoolPartitionTest, FlushAllCoversEveryPartitionUnderTheWriteAheadRule) {
  Db db(kBig);
  db.wal->log_insert(1, 0, 0, 0, row(4, 1)).value();  // no logged change has LSN 0
  constexpr PageId kPages = 3 * kParts;               // every partition gets each kind
  enum Kind { Durable, NotDurable, Unlogged };
  auto kind_of = [](PageId p) { return static_cast<Kind>((p / kParts) % 3); };
  std::vector<NewPage> pages;
  for (PageId p = 0; p < kPages; ++p) {
    auto np = db.pool->new_page();
    ASSERT_TRUE(np.ok());
    pages.push_back(*np);
  }
  auto log_change = [&](PageId p) {
    db.pool
        ->write_logged(pages[p].frame,
                       [&](PageBytes b) -> Result<Lsn, wal::WalError> {
                         Page(b).insert(row(10, static_cast<std::uint8_t>(p + 1)));
                         return db.wal->log_insert(1, 0, p, 0,
                                                   row(10, static_cast<std::uint8_t>(p + 1)));
                       })
        .value();
  };
  for (PageId p = 0; p < kPages; ++p)
    if (kind_of(p) == Durable) log_change(p);
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
  for (PageId p = 0; p < kPages; ++p) {
    if (kind_of(p) == NotDurable) log_change(p);
    if (kind_of(p) == Unlogged)
      db.pool->write_page(pages[p].frame, [&](PageBytes b) {
        return Page(b).insert(row(10, static_cast<std::uint8_t>(p + 1)));
      });
    if (p % 2 == 0) db.pool->unpin(pages[p].frame, true);  // pinned pages are written too
  }

  ASSERT_TRUE(db.pool->flush_all().ok());
  std::vector<wal::LogRecord::PageImage> notes;
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
  auto records = db.wal->scan_from(0);
  ASSERT_TRUE(records.ok());
  for (const auto& r : *records)
    if (const auto* n = std::get_if<wal::LogRecord::PageImage>(&r.body)) notes.push_back(*n);
  std::size_t noted = 0;
  for (PageId p = 0; p < kPages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    const auto image = db.on_disk(p);
    const auto got = PageView(ConstPageBytes(image)).get(0);
    if (kind_of(p) == NotDurable) {
      EXPECT_FALSE(got) << "written before the log covers it";
      continue;
    }
    EXPECT_EQ(got, row(10, static_cast<std::uint8_t>(p + 1)));
    const auto note =
        std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.page_id == p; });
    if (kind_of(p) == Unlogged) {
      EXPECT_EQ(note, notes.end());
      continue;
    }
    ++noted;
    ASSERT_NE(note, notes.end());
    EXPECT_EQ(note->crc, crc32c(image));
    EXPECT_EQ(note->page_lsn, PageView(ConstPageBytes(image)).page_lsn());
  }
  EXPECT_EQ(notes.size(), noted);

  // Once the log covers the rest, the next flush writes them in every partition.
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
  ASSERT_TRUE(db.pool->flush_all().ok());
  for (PageId p = 0; p < kPages; ++p)
    EXPECT_EQ(PageView(ConstPageBytes(db.on_disk(p))).get(0),
              row(10, static_cast<std::uint8_t>(p + 1)))
        << "page " << p;
  for (PageId p = 1; p < kPages; p += 2) db.pool->unpin(pages[p].frame, false);
}

// The commit path: each session changes its own page, makes its record
// durable and flushes, while the others do the same. flush_all passes by the
// partitions that list nothing dirty without their mutex; whoever flushes,
// once a session's flush_all returns the file must hold its change (another
// session's flush may have written it first, never left it out).
TEST(PoolPartitionTest, EachCommitterFindsItsPageWrittenAfterItsFlush) {
  constexpr int kSessions = 8, kCommits = 300;
  Db db(kBig);
  // Pages of every partition, the sessions' own among them, written once.
  constexpr PageId kPages = 2 * kParts;
  ASSERT_TRUE(write_counter_pages(db, kPages));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([&, s] {
      const PageId page = static_cast<PageId>(s * 3 % kPages);
      for (std::uint32_t c = 1; c <= kCommits; ++c) {
        if (!commit_counter(db, page, [&](std::uint32_t) { return c; }) ||
            counter_of(ConstPageBytes(db.on_disk(page))) != c) {
          ++failures;
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Sessions two by two raise a counter on a page they share, each making its
// record durable and flushing, while eviction in a small pool writes pages
// out as well. Flushes write without the partition's mutex, so two of them
// could race to put images of one page into the file: each session reads
// the file after its flush, and a counter going backwards there would be an
// older image written over a newer one.
TEST(PoolPartitionTest, ImagesOfASharedPageReachTheFileInOrder) {
  constexpr int kSessions = 8, kCommits = 300;
  Db db(kBig);
  constexpr PageId kPages = 2 * kParts;
  ASSERT_TRUE(write_counter_pages(db, kPages));
  std::atomic<int> failures{0}, backwards{0};
  std::atomic<bool> done{false};
  // Pages beyond the shared ones, read in turn so that every partition evicts.
  std::thread streamer([&] {
    PageId p = kPages;
    while (!done.load()) {
      auto np = db.pool->new_page();
      if (!np.ok()) {
        ++failures;
        return;
      }
      db.pool->unpin(np->frame, true);
      if (++p > kPages + 4 * kBig) return;
    }
  });
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([&, s] {
      const PageId page = static_cast<PageId>(s / 2 * 3 % kPages);
      std::uint32_t seen = 0;
      for (int k = 0; k < kCommits; ++k) {
        if (!commit_counter(db, page, [](std::uint32_t old) { return old + 1; })) {
          ++failures;
          return;
        }
        const std::uint32_t now = counter_of(ConstPageBytes(db.on_disk(page)));
        if (now < seen) ++backwards;
        seen = std::max(seen, now);
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  streamer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
}

// Eviction inside one partition makes the log durable beyond the evicted
// page's LSN first and notes its image; the other partitions are untouched.
TEST(PoolPartitionTest, EvictionInAPartitionFlushesTheLogFirst) {
  Db db(kBig, kParts * (kPerPart + 1));
  db.wal->log_insert(1, 0, 0, 0, row(4, 1)).value();
  auto first = db.pool->fetch(0);
  ASSERT_TRUE(first.ok());
  const Lsn lsn = db.pool
                      ->write_logged(*first,
                                     [&](PageBytes b) -> Result<Lsn, wal::WalError> {
                                       Page(b).init(0);
                                       Page(b).insert(row(10, 9));
                                       return db.wal->log_insert(1, 0, 0, 0, row(10, 9));
                                     })
                      .value();
  db.pool->unpin(*first, true);
  ASSERT_LE(db.wal->flushed_lsn(), lsn);
  // Page 0 and partition 0's other pages 16, 32, ... fill its frames, each
  // touched twice; the next page then evicts page 0, the oldest.
  auto touch = [&](PageId p) {
    auto f = db.pool->fetch(p);
    ASSERT_TRUE(f.ok());
    db.pool->unpin(*f, false);
  };
  touch(0);
  for (std::size_t k = 1; k < kPerPart; ++k) {
    touch(static_cast<PageId>(k * kParts));
    touch(static_cast<PageId>(k * kParts));
  }
  EXPECT_FALSE(PageView(ConstPageBytes(db.on_disk(0))).get(0)) << "still cached only";
  EXPECT_LE(db.wal->flushed_lsn(), lsn);
  auto evicting = db.pool->fetch(static_cast<PageId>(kPerPart * kParts));
  ASSERT_TRUE(evicting.ok());
  EXPECT_EQ(*evicting, *first);
  EXPECT_GT(db.wal->flushed_lsn(), lsn);
  const auto image = db.on_disk(0);
  EXPECT_EQ(PageView(ConstPageBytes(image)).get(0), row(10, 9));
  ASSERT_TRUE(db.wal->flush_to(db.wal->next_lsn() - 1).ok());
  bool noted = false;
  auto records = db.wal->scan_from(0);
  ASSERT_TRUE(records.ok());
  for (const auto& r : *records)
    if (const auto* n = std::get_if<wal::LogRecord::PageImage>(&r.body))
      noted = n->page_id == 0 && n->crc == crc32c(image);
  EXPECT_TRUE(noted);
  db.pool->unpin(*evicting, false);
}

}  // namespace
}  // namespace marlix::storage
