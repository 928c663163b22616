// The per-database locks: the write lock's bounded wait and its release by
// every way a hold ends, and the statement lock's exclusion of readers by a
// changing statement, with a waiting writer served before new readers.
#include "server/engine/database_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace marlix::server {
namespace {

using namespace std::chrono_literals;

TEST(WriteLock, OneHolderAtATimeAndEveryEndReleases) {
  auto lock = WriteLock::create();
  WriteLock::Hold a = lock->acquire(0ms);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a.holds(*lock));
  EXPECT_FALSE(lock->acquire(10ms));  // taken: the wait ends empty

  WriteLock::Hold moved = std::move(a);  // a hold moves, the lock stays taken
  EXPECT_FALSE(a);
  EXPECT_FALSE(lock->acquire(0ms));
  moved.release();
  EXPECT_FALSE(moved);

  {
    WriteLock::Hold b = lock->acquire(0ms);
    ASSERT_TRUE(b);
  }  // going away releases
  WriteLock::Hold c = lock->acquire(0ms);
  ASSERT_TRUE(c);
  c = WriteLock::Hold();  // replaced by an empty hold: released
  EXPECT_TRUE(lock->acquire(0ms));

  // Another thread may release what this one took; a waiter then gets it.
  WriteLock::Hold d = lock->acquire(0ms);
  ASSERT_TRUE(d);
  std::thread releaser([&] { d.release(); });
  WriteLock::Hold e = lock->acquire(std::chrono::hours(1));
  releaser.join();
  EXPECT_TRUE(e);
}

TEST(StatementLock, ChangingStatementExcludesReadersAndIsNotStarved) {
  StatementLock lock;
  std::atomic<int> inside_readers{0};
  std::atomic<bool> writer_inside{false};
  std::atomic<bool> overlap{false};
  std::atomic<int> writes{0};
  std::atomic<bool> stop{false};

  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        StatementLock::Shared r(lock);
        ++inside_readers;
        if (writer_inside) overlap = true;
        --inside_readers;
      }
    });
  }
  // Readers keep the lock shared without pause; every write still gets through.
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      StatementLock::Exclusive w(lock);
      writer_inside = true;
      if (inside_readers != 0) overlap = true;
      writer_inside = false;
      ++writes;
    }
    stop = true;
  });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(writes.load(), 200);
  EXPECT_FALSE(overlap.load());
}

TEST(StatementLock, BoundedWaitGivesUpAndLetsHeldBackReadersIn) {
  StatementLock lock;
  {
    StatementLock::Shared reader(lock);
    std::atomic<bool> second_reader_in{false};
    std::thread waiting_writer([&] {
      StatementLock::Exclusive writer(lock, 200ms);
      EXPECT_FALSE(writer.owns());
    });
    while (lock.writers_waiting() == 0) std::this_thread::yield();
    // A reader coming while the writer waits queues behind it, and goes on
    // once the writer gave up.
    std::thread second_reader([&] {
      StatementLock::Shared again(lock);
      second_reader_in = true;
    });
    waiting_writer.join();
    second_reader.join();
    EXPECT_TRUE(second_reader_in);
  }
  StatementLock::Exclusive writer(lock, 0ms);  // free: no wait needed
  EXPECT_TRUE(writer.owns());
}

}  // namespace
}  // namespace marlix::server
