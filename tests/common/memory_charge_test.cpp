// The server-wide memory limit and its charges: holders share one count, a
// charge past the limit fails with an error naming the limit and its
// variable, and whatever a charge took comes back exactly once, whether it
// was released, destroyed, moved or absorbed, also from many threads at once;
// a request's charge is its thread's current one while it lives.
#include "common/memory_charge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/memory_limit.h"
#include "common/request_memory.h"

namespace marlix {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

class MemoryChargeTest : public ::testing::Test {
 protected:
  void SetUp() override { set_memory_limit(4 * kMiB); }
  void TearDown() override {
    EXPECT_EQ(memory_in_use(), 0u) << "a charge kept memory after it was gone";
    set_memory_limit(std::numeric_limits<std::uint64_t>::max());
  }
};

TEST_F(MemoryChargeTest, PassingTheLimitFailsWithTheLimitsErrorAndDestructionGivesAllBack) {
  {
    MemoryCharge a;
    ASSERT_TRUE(a.add(100).ok());
    EXPECT_EQ(memory_in_use(), MemoryCharge::kChunk) << "the shared count moves a chunk at a time";
    // More than a chunk at once is taken exactly.
    ASSERT_TRUE(a.add(4 * kMiB - 1000 - 100).ok());
    EXPECT_EQ(memory_in_use(), 4 * kMiB - 1000);
    MemoryCharge b;
    // What is left below the limit can still be taken, though not a chunk.
    EXPECT_TRUE(b.add(1000).ok());
    EXPECT_EQ(memory_in_use(), 4 * kMiB);
    Status refused = b.add(1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), Error::Kind::kMemoryLimit);
    EXPECT_NE(refused.error().message().find("4 MiB"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().message().find("MARLIXSQL_MEMORY_LIMIT_MB"), std::string::npos);
    EXPECT_FALSE(b.add(1).ok()) << "a refused charge stays refused while nothing is freed";
    a.release();
    EXPECT_TRUE(b.add(1).ok()) << "room freed by another holder is usable";
  }
  // TearDown: nothing left.
}

TEST_F(MemoryChargeTest, MovedAndAbsorbedChargesGiveBackOnceAndCopiesAreEmpty) {
  std::unique_ptr<MemoryCharge> kept;
  {
    MemoryCharge a;
    ASSERT_TRUE(a.add(kMiB).ok());
    MemoryCharge b = std::move(a);  // NOLINT: the moved-from charge is checked below
    EXPECT_EQ(a.reserved(), 0u);
    MemoryCharge c;
    ASSERT_TRUE(c.add(10).ok());
    c.absorb(std::move(b));
    EXPECT_EQ(c.used(), kMiB + 10);
    const MemoryCharge copy = c;
    EXPECT_EQ(copy.reserved(), 0u);
    MemoryCharge d;
    ASSERT_TRUE(d.add(5).ok());
    d = std::move(c);  // d's own chunk goes back, c's comes over
    kept = std::make_unique<MemoryCharge>(std::move(d));
    EXPECT_EQ(memory_in_use(), kept->reserved());
  }
  EXPECT_GE(memory_in_use(), kMiB);
  kept.reset();
}

TEST_F(MemoryChargeTest, RemovedBytesMakeRoomAndKeepAtMostAChunkBeyondTheUse) {
  MemoryCharge a;
  ASSERT_TRUE(a.add(3 * kMiB).ok());
  MemoryCharge b;
  ASSERT_FALSE(b.add(2 * kMiB).ok());
  // A refused add stays counted until the holder takes it off again.
  b.remove(2 * kMiB);
  EXPECT_EQ(b.used(), 0u);
  a.remove(2 * kMiB);
  EXPECT_EQ(a.used(), kMiB);
  EXPECT_EQ(a.reserved(), kMiB + MemoryCharge::kChunk) << "the room beyond a chunk went back";
  EXPECT_TRUE(b.add(2 * kMiB).ok()) << "what a holder freed is usable by another";
  a.remove(10 * kMiB);
  EXPECT_EQ(a.used(), 0u) << "never below nothing";
  EXPECT_LE(a.reserved(), MemoryCharge::kChunk);
}

TEST_F(MemoryChargeTest, RequestMemoryIsTheThreadsCurrentChargeWhileItLives) {
  EXPECT_EQ(current_request_memory(), nullptr) << "outside every request nothing is charged";
  {
    RequestMemory outer;
    EXPECT_EQ(current_request_memory(), &outer.charge());
    ASSERT_TRUE(current_request_memory()->add(kMiB).ok());
    // Inside a request the allocations themselves are what counts.
    std::vector<char> held;
    if (allocations_are_counted()) held.resize(kMiB);
    {
      RequestMemory inner;
      EXPECT_EQ(current_request_memory(), &inner.charge());
      // Another thread has a current request of its own, or none.
      std::thread([] { EXPECT_EQ(current_request_memory(), nullptr); }).join();
    }
    EXPECT_EQ(current_request_memory(), &outer.charge());
    EXPECT_GE(memory_in_use(), kMiB);
  }
  EXPECT_EQ(current_request_memory(), nullptr);
  // TearDown: what the request charged went back with it.
}

TEST_F(MemoryChargeTest, ThreadsSharingTheLimitNeverPassItAndLeaveNothingTaken) {
  // 8 holders of up to 1.5 MiB each against 4 MiB.
  std::vector<std::thread> threads;
  std::atomic<bool> passed{false};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        MemoryCharge c;
        for (int i = 0; i < 75; ++i) {
          if (!c.add(20 * 1024).ok()) break;
          if (memory_in_use() > memory_limit()) passed = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(passed);
}

TEST(MemoryLimitFromEnv, DigitsAreMebibytesAndAnythingElseIsTheDefault) {
  struct Case {
    const char* value;                 // null: unset
    std::optional<std::uint64_t> mib;  // none: the default
  };
  const Case cases[] = {
      {"64", 64},
      {"1", 1},
      {"000512", 512},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"12x", std::nullopt},
      {"-5", std::nullopt},
      {" 64", std::nullopt},
      {"1234567890", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv(kMemoryLimitEnv);
    } else {
      ::setenv(kMemoryLimitEnv, c.value, 1);
    }
    EXPECT_EQ(memory_limit_from_env(), c.mib ? *c.mib * kMiB : default_memory_limit())
        << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(kMemoryLimitEnv);
  EXPECT_GE(default_memory_limit(), 256 * kMiB);
}

}  // namespace
}  // namespace marlix
