// The allocation-level account of a request: what its thread allocates and
// frees is what counts, the shared count follows in chunks and comes back
// whole, a request past the limit is refused with the limit's message and
// the charges of its holders fail with it, one login's requests stop at
// their share, and a small request still runs when the server is full, told
// apart from the one that needs too much, however many small requests
// another login has stalled; what a session keeps between requests counts
// until a later request frees it.
#include "common/allocation_account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/kept_memory.h"
#include "common/memory_charge.h"
#include "common/memory_limit.h"
#include "common/memory_share.h"
#include "common/request_memory.h"

namespace marlix {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

class AllocationAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!allocations_are_counted()) GTEST_SKIP() << "this build's allocator counts nothing";
    set_memory_limit(16 * kMiB);
  }
  void TearDown() override {
    // What this thread's requests freed may be kept for its next one.
    give_back_kept_memory();
    EXPECT_EQ(memory_in_use(), 0u) << "an account kept memory after it was gone";
    set_memory_limit(std::numeric_limits<std::uint64_t>::max());
  }
};

// A block the optimizer cannot drop: clang removes a new and delete pair
// whose block is only written to, unless its address escapes.
std::unique_ptr<char[]> block(std::size_t n) {
  std::unique_ptr<char[]> p(new char[n]);
  p[0] = p[n - 1] = 1;
  asm volatile("" : : "g"(p.get()) : "memory");
  return p;
}

TEST_F(AllocationAccountTest, AllocationsCountWhereTheyAreMadeAndComeBackWhenFreed) {
  {
    RequestMemory request(memory_share_for("counting"));
    const std::int64_t start = request.account().net();
    {
      std::vector<std::unique_ptr<char[]>> held;
      for (int i = 0; i < 8; ++i) held.push_back(block(kMiB));
      EXPECT_GE(request.account().net() - start, static_cast<std::int64_t>(8 * kMiB));
      EXPECT_GE(memory_in_use(), 8 * kMiB);
      EXPECT_LE(memory_in_use(), 8 * kMiB + 2 * AllocationAccount::kChunk);
      EXPECT_GE(memory_share_for("counting")->taken(), 8 * kMiB) << "the first bytes too";
    }
    EXPECT_LT(request.account().net() - start, static_cast<std::int64_t>(kMiB));
    EXPECT_LE(memory_in_use(), 3 * static_cast<std::uint64_t>(AllocationAccount::kChunk))
        << "what was freed went back while the request goes on";
    EXPECT_FALSE(request.account().refused());
    // Another thread's allocations are not this request's.
    std::thread([] { auto b = block(4 * kMiB); }).join();
    EXPECT_LT(request.account().net() - start, static_cast<std::int64_t>(kMiB));
  }
  EXPECT_EQ(memory_share_for("counting")->taken(), 0u);
}

// Whatever form allocates and frees a block (sized or not, aligned, arrays,
// mapped or from the arena), the free takes off exactly what the
// allocation added.
TEST_F(AllocationAccountTest, EveryFormOfNewAndDeleteBalances) {
  struct alignas(64) Aligned {
    char bytes[192];
  };
  // The compiler may drop a new and delete pair whose block goes nowhere.
  const auto keep = [](const void* p) { asm volatile("" : : "g"(p) : "memory"); };
  RequestMemory request(nullptr);
  for (std::size_t n : {1u, 24u, 100u, 4000u, 70000u, 3u << 20}) {
    const std::int64_t start = request.account().net();
    char* plain = new char[n];
    auto* sized = static_cast<char*>(::operator new(n));
    auto* aligned = new Aligned[n / sizeof(Aligned) + 1];
    auto* over = static_cast<char*>(::operator new (n, std::align_val_t{4096}));
    keep(plain), keep(sized), keep(aligned), keep(over);
    const std::int64_t held = request.account().net() - start;
    delete[] plain;
    ::operator delete(sized, n);
    delete[] aligned;
    ::operator delete (over, std::align_val_t{4096});
    const std::int64_t left = request.account().net() - start;
    EXPECT_GE(held, static_cast<std::int64_t>(4 * n)) << n;
    EXPECT_EQ(left, 0) << n;
  }
}

// Only the thread's current account counts: an inner account's blocks and
// those made while allocations count to none leave the outer account's
// count alone, and it counts again, from where it was, once they are gone.
TEST_F(AllocationAccountTest, OnlyTheCurrentAccountCountsAndTheOuterOneResumesWhereItWas) {
  RequestMemory outer(nullptr);
  auto before = block(2 * kMiB);
  const std::int64_t start = outer.account().net();
  std::unique_ptr<char[]> inner_block;
  std::unique_ptr<char[]> uncounted_block;
  {
    RequestMemory inner(nullptr);
    inner_block = block(3 * kMiB);
    EXPECT_GE(inner.account().net(), static_cast<std::int64_t>(3 * kMiB));
    EXPECT_EQ(outer.account().net(), start);
    {
      const UncountedAllocations pool;
      uncounted_block = block(kMiB);
    }
    EXPECT_LT(inner.account().net(), static_cast<std::int64_t>(4 * kMiB));
  }
  EXPECT_EQ(outer.account().net(), start);
  {
    const UncountedAllocations pool;
    before.reset();
    EXPECT_EQ(outer.account().net(), start);
  }
  // Blocks it did not make come off when freed while it is current.
  inner_block.reset();
  EXPECT_LE(outer.account().net(), start - static_cast<std::int64_t>(3 * kMiB));
  auto after = block(5 * kMiB);
  EXPECT_GE(outer.account().net(), start + static_cast<std::int64_t>(2 * kMiB));
  EXPECT_FALSE(outer.account().refused());
  uncounted_block.reset();
}

TEST_F(AllocationAccountTest, PastTheLimitTheRequestIsRefusedAndItsChargesFailWithTheMessage) {
  RequestMemory request(nullptr);
  std::vector<std::unique_ptr<char[]>> held;
  for (int i = 0; i < 20 && !request.account().refused(); ++i) held.push_back(block(kMiB));
  ASSERT_TRUE(request.account().refused());
  EXPECT_LE(memory_in_use(), memory_limit()) << "a refused take leaves the count as it was";
  const auto refusal = request.account().refusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, memory_limit_message()) << "it holds the memory itself";
  MemoryCharge charge;
  const Status added = charge.add(1);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().kind(), Error::Kind::kMemoryLimit);
  EXPECT_EQ(added.error().message(), *refusal);
  EXPECT_EQ(request.refusal_message(), *refusal);
}

TEST_F(AllocationAccountTest, OneLoginStopsAtItsShareAndOthersStillRunSmallRequests) {
  // One login's requests on threads of their own: together no more than
  // three quarters of the limit.
  std::vector<std::string> refusals(3);
  std::vector<std::thread> greedy;
  std::atomic<int> holding{0};
  std::atomic<bool> done{false};
  for (int t = 0; t < 3; ++t) {
    greedy.emplace_back([&, t] {
      RequestMemory request(memory_share_for("greedy"));
      std::vector<std::unique_ptr<char[]>> held;
      for (int i = 0; i < 16 && !request.account().refused(); ++i) held.push_back(block(kMiB));
      refusals[t] = request.account().refusal().value_or("");
      ++holding;
      while (!done) std::this_thread::yield();
    });
  }
  while (holding < 3) std::this_thread::yield();
  EXPECT_LE(memory_share_for("greedy")->taken(), MemoryShare::cap());
  for (const std::string& r : refusals) EXPECT_EQ(r, memory_limit_message());
  {
    // Another login fills the rest, then a third one is told the server is
    // full for a large request and still runs a small one.
    RequestMemory other(memory_share_for("other"));
    std::vector<std::unique_ptr<char[]>> held;
    for (int i = 0; i < 16 && !other.account().refused(); ++i) held.push_back(block(kMiB));
    std::thread([] {
      RequestMemory small(memory_share_for("third"));
      auto b = block(64 * 1024);
      EXPECT_FALSE(small.account().refused()) << "a small request runs";
    }).join();
    std::thread([] {
      RequestMemory large(memory_share_for("third"));
      auto b = block(4 * kMiB);
      EXPECT_EQ(large.account().refusal().value_or(""), server_out_of_memory_message());
    }).join();
  }
  done = true;
  for (auto& t : greedy) t.join();
  EXPECT_NE(server_out_of_memory_message().find("out of memory for requests now"),
            std::string::npos);
}

TEST_F(AllocationAccountTest, OneLoginsStalledSmallRequestsLeaveOthersPartOfTheOverdraft) {
  // Two logins hold the limit between them; the first then stalls small
  // requests, each on a thread of its own, as half-sent messages would.
  std::vector<std::unique_ptr<char[]>> filler;
  RequestMemory big(memory_share_for("big"));
  for (int i = 0; i < 16 && !big.account().refused(); ++i) filler.push_back(block(kMiB));
  std::atomic<bool> done{false};
  std::atomic<int> settled{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> stalled;
  for (int t = 0; t < 60; ++t) {
    stalled.emplace_back([&] {
      {
        RequestMemory request(memory_share_for("crowd"));
        auto b = block(128 * 1024);
        if (request.account().refused()) ++refused;
        ++settled;
        while (!done) std::this_thread::yield();
      }
    });
  }
  while (settled < 60) std::this_thread::yield();
  const std::uint64_t pool = memory_limit() / 16;
  EXPECT_GT(refused.load(), 0) << "the crowd cannot have the whole overdraft";
  EXPECT_LE(overdraft_in_use(), pool);
  // Another login still runs a small request.
  std::thread([] {
    RequestMemory small(memory_share_for("someone else"));
    auto b = block(64 * 1024);
    EXPECT_FALSE(small.account().refused()) << "a small request of another login runs";
  }).join();
  done = true;
  for (auto& t : stalled) t.join();
  filler.clear();
  EXPECT_EQ(overdraft_in_use(), 0u);
}

// Requests of many logins, each stalled by its client once it held bytes
// of the overdraft: before waiting each must move them within the limit,
// which is full, so each is refused and its connection ends. However many
// logins do so, the overdraft stays whole for a sign-in and a small
// statement; a stalled request within its share keeps what it holds.
TEST_F(AllocationAccountTest, NoGroupOfLoginsHoldsTheOverdraftWhileStalled) {
  // Two logins hold the whole limit.
  std::vector<std::unique_ptr<char[]>> filler;
  RequestMemory big(memory_share_for("big"));
  for (int i = 0; i < 16 && !big.account().refused(); ++i) filler.push_back(block(kMiB));
  std::atomic<bool> done{false};
  std::atomic<bool> full{false};
  std::thread rest([&] {
    RequestMemory other(memory_share_for("big2"));
    std::vector<std::unique_ptr<char[]>> held;
    while (!other.account().refused()) held.push_back(block(64 * 1024));
    full = true;
    while (!done) std::this_thread::yield();
  });
  while (!full) std::this_thread::yield();
  const std::uint64_t overdraft_before = overdraft_in_use();
  std::atomic<int> settled{0};
  std::atomic<int> ended{0};
  std::vector<std::thread> stalled;
  for (int t = 0; t < 48; ++t) {
    stalled.emplace_back([&, t] {
      std::optional<RequestMemory> request(std::in_place,
                                           memory_share_for("login" + std::to_string(t % 12)));
      auto b = block(128 * 1024);
      // Refused outright, or by the move: either way the connection ends.
      if (!hold_before_waiting().ok() || request->account().refused()) {
        EXPECT_EQ(request->account().refusal().value_or(""), server_out_of_memory_message());
        b.reset();
        request.reset();  // the connection ends
        ++ended;
      }
      ++settled;
      while (!done) std::this_thread::yield();
    });
  }
  while (settled < 48) std::this_thread::yield();
  // All but what the limit's last chunk took within it.
  EXPECT_GE(ended.load(), 46);
  EXPECT_EQ(overdraft_in_use(), overdraft_before);
  std::thread([] {
    RequestMemory small(memory_share_for("sa"));
    auto b = block(200 * 1024);
    EXPECT_FALSE(small.account().refused()) << "a small request of sa runs";
    EXPECT_TRUE(small.account().holds_overdraft());
  }).join();
  done = true;
  for (auto& t : stalled) t.join();
  rest.join();
  // Within the limit, nothing needs moving.
  filler.clear();
  std::thread([] {
    RequestMemory request(memory_share_for("anyone"));
    auto b = block(128 * 1024);
    EXPECT_FALSE(request.account().holds_overdraft());
    EXPECT_TRUE(hold_before_waiting().ok());
  }).join();
}

// Many logins, each a request that keeps what it took of the overdraft
// (as a request waiting on a lock did) while two others hold the whole
// limit: sa still signs in and runs a statement of half a megabyte (a
// limit of 16 MiB), from a room
// no other login can take. A request taken up before its sign-in may have
// the room for its first chunk only, and leaves it once it turns out to be
// another login's; a request about to wait keeps no more than it holds.
TEST_F(AllocationAccountTest, SaHasRoomWhateverOtherLoginsHoldOfTheOverdraft) {
  std::vector<std::unique_ptr<char[]>> filler;
  RequestMemory big(memory_share_for("big"));
  for (int i = 0; i < 16 && !big.account().refused(); ++i) filler.push_back(block(kMiB));
  std::atomic<bool> done{false};
  std::atomic<bool> full{false};
  std::thread rest([&] {
    RequestMemory other(memory_share_for("big2"));
    std::vector<std::unique_ptr<char[]>> held;
    while (!other.account().refused()) held.push_back(block(64 * 1024));
    full = true;
    while (!done) std::this_thread::yield();
  });
  while (!full) std::this_thread::yield();
  std::atomic<int> settled{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> waiting;
  constexpr int kLogins = 32;
  for (int t = 0; t < kLogins; ++t) {
    waiting.emplace_back([&, t] {
      RequestMemory request(memory_share_for("waiter" + std::to_string(t)));
      auto b = block(100 * 1024);
      if (request.account().refused()) ++refused;
      ++settled;
      while (!done) std::this_thread::yield();
    });
  }
  while (settled < kLogins) std::this_thread::yield();
  EXPECT_GT(refused.load(), 0) << "the waiters took all the overdraft they could";
  for (const char* sa : {"sa", "SA"}) {
    std::thread([sa] {
      RequestMemory request(memory_share_for(sa));
      auto b = block(kMiB / 2);
      EXPECT_FALSE(request.account().refused()) << "sa runs";
      EXPECT_TRUE(request.account().holds_reserved_room());
    }).join();
  }
  EXPECT_EQ(reserved_room_in_use(), 0u);
  std::thread([] {
    // Not signed in yet: its first chunk may come from the room, no more.
    RequestMemory first(memory_share_for(""));
    auto b = block(100 * 1024);
    EXPECT_FALSE(first.account().refused());
    EXPECT_TRUE(first.account().holds_reserved_room());
    // Another login's, as it turned out: it leaves the room, and with the
    // limit and the overdraft full, it is refused.
    EXPECT_FALSE(signed_in_as(*memory_share_for("someone")).ok());
    EXPECT_FALSE(first.account().holds_reserved_room());
    EXPECT_EQ(first.account().refusal().value_or(""), server_out_of_memory_message());
  }).join();
  std::thread([] {
    RequestMemory first(memory_share_for(""));
    auto b = block(100 * 1024);
    EXPECT_FALSE(first.account().refused());
    auto more = block(kMiB);
    EXPECT_TRUE(first.account().refused()) << "past its first chunk";
  }).join();
  std::thread([] {
    // sa's sign-in: from there on the whole of the room.
    RequestMemory first(memory_share_for(""));
    auto b = block(100 * 1024);
    EXPECT_TRUE(signed_in_as(*memory_share_for("sa")).ok());
    auto more = block(kMiB / 2);
    EXPECT_FALSE(first.account().refused());
  }).join();
  EXPECT_EQ(reserved_room_in_use(), 0u);
  done = true;
  for (auto& t : waiting) t.join();
  rest.join();
  filler.clear();
  // Room within the limit again: a request about to wait gives back what it
  // took beyond what it holds, and moves what it holds of the overdraft.
  std::thread([] {
    RequestMemory request(memory_share_for("anyone"));
    {
      auto b = block(200 * 1024);
    }
    auto small = block(4096);
    ASSERT_TRUE(hold_before_waiting().ok());
    EXPECT_FALSE(request.account().holds_overdraft());
  }).join();
  EXPECT_EQ(overdraft_in_use(), 0u);
}

TEST_F(AllocationAccountTest, WhatASessionKeepsCountsUntilALaterRequestFreesIt) {
  MemoryShare* const share = memory_share_for("keeper");
  {
    KeptMemory kept;
    std::vector<std::unique_ptr<char[]>> session_state;
    for (int i = 0; i < 4; ++i) {
      RequestMemory request(share, &kept);
      session_state.push_back(block(2 * kMiB));
    }
    EXPECT_GE(kept.bytes(), 8 * kMiB);
    EXPECT_GE(memory_in_use(), 8 * kMiB) << "kept between requests";
    EXPECT_GE(share->taken(), 8 * kMiB);
    {
      // A request of the same login finds its share that much fuller.
      RequestMemory request(share, &kept);
      std::vector<std::unique_ptr<char[]>> more;
      for (int i = 0; i < 8 && !request.account().refused(); ++i) more.push_back(block(kMiB));
      EXPECT_EQ(request.account().refusal().value_or(""), memory_limit_message());
    }
    {
      RequestMemory request(share, &kept);
      session_state.erase(session_state.begin(), session_state.begin() + 3);
    }
    EXPECT_LT(kept.bytes(), 3 * kMiB);
    EXPECT_LT(memory_in_use(), 3 * kMiB) << "what a later request freed went back";
    RequestMemory request(share, &kept);
    session_state.clear();
  }
  EXPECT_EQ(share->taken(), 0u);
}

// What a large request freed stays for the next one on its thread, counted
// against the limit while kept and within its bound; a request past the
// bound, a refused one, the thread's end and give_back_kept_memory hand it
// all back.
TEST_F(AllocationAccountTest, FreedMemoryIsKeptForReuseCountedAndBounded) {
  set_memory_limit(1024 * kMiB);
  // Blocks below the allocator's own threshold, so that they come from the
  // thread's arena; the request holds them all at once, then frees them.
  auto run = [](std::size_t mib) {
    RequestMemory request(nullptr);
    std::vector<std::unique_ptr<char[]>> held;
    for (std::size_t i = 0; i < mib; ++i) held.push_back(block(kMiB));
  };
  std::thread([&] {
    run(20);
    const std::uint64_t kept = memory_kept_for_reuse();
    EXPECT_GE(kept, 19 * kMiB);
    EXPECT_EQ(memory_in_use(), kept) << "kept memory counts against the limit";
    run(1);
    run(20);
    EXPECT_GE(memory_kept_for_reuse(), kept);
    EXPECT_LE(memory_kept_for_reuse(), kept + 2 * AllocationAccount::kChunk)
        << "the next requests reuse what is kept";
    run(static_cast<std::size_t>(AllocationAccount::kKeepMost / kMiB) + 8);
    EXPECT_EQ(memory_kept_for_reuse(), 0u) << "past the bound it all goes back";
    run(20);
    EXPECT_GE(memory_kept_for_reuse(), 19 * kMiB);
  }).join();
  EXPECT_EQ(memory_in_use(), 0u) << "the thread's end gives back what it kept";
  // An eighth of the limit bounds it too.
  set_memory_limit(64 * kMiB);
  run(20);
  EXPECT_EQ(memory_kept_for_reuse(), 0u);
  set_memory_limit(1024 * kMiB);
  run(20);
  EXPECT_GT(memory_kept_for_reuse(), 0u);
  give_back_kept_memory();
  EXPECT_EQ(memory_kept_for_reuse(), 0u);
  EXPECT_EQ(memory_in_use(), 0u);
}

// A request that leaves state with its session and frees the rest: the
// state counts once, in the session's KeptMemory, and only what was freed
// is kept for reuse; the limit holds the two together.
TEST_F(AllocationAccountTest, KeptStateIsNotAlsoKeptForReuse) {
  set_memory_limit(1024 * kMiB);
  std::thread([] {
    KeptMemory kept;
    std::vector<std::unique_ptr<char[]>> state;
    {
      RequestMemory request(nullptr, &kept);
      std::vector<std::unique_ptr<char[]>> scratch;
      for (int i = 0; i < 12; ++i) scratch.push_back(block(kMiB));
      for (int i = 0; i < 20; ++i) state.push_back(block(kMiB));
    }
    EXPECT_GE(kept.bytes(), 20 * kMiB);
    EXPECT_GE(memory_kept_for_reuse(), 11 * kMiB);
    EXPECT_LE(memory_kept_for_reuse(), 12 * kMiB + 2 * AllocationAccount::kChunk)
        << "the session's state was counted for reuse as well";
    EXPECT_EQ(memory_in_use(), kept.bytes() + memory_kept_for_reuse());
    {
      RequestMemory request(nullptr, &kept);
      state.clear();
    }
    EXPECT_LT(kept.bytes(), static_cast<std::uint64_t>(AllocationAccount::kChunk));
    EXPECT_GE(memory_kept_for_reuse(), 20 * kMiB) << "freed state lies in the arena, counted";
    give_back_kept_memory();
  }).join();
}

// A session that kept state and frees it a little per request: the pieces
// add up on the thread as one large free would, and are counted (kept for
// reuse) once they come to kTrimFrom; requests that each free what they
// took count nothing however many run; what a thread leaves loose goes
// back when it ends.
TEST_F(AllocationAccountTest, SmallFreesAddUpAndRequestsThatFreeWhatTheyTookCountNothing) {
  set_memory_limit(1024 * kMiB);
  give_back_kept_memory();
  std::thread([] {
    KeptMemory kept;
    std::vector<std::unique_ptr<char[]>> state;
    {
      RequestMemory request(nullptr, &kept);
      for (int i = 0; i < 40; ++i) state.push_back(block(100 * 1024));
    }
    // Blocks in turn, as a driver unprepares its statements one by one.
    for (int i = 0; i < 8; ++i) {
      RequestMemory request(nullptr, &kept);
      state.pop_back();
    }
    EXPECT_EQ(memory_kept_for_reuse(), 0u) << "800 KB freed: below a request's worth";
    EXPECT_GE(memory_freed_loose(), 700u * 1024) << "what was freed counts as loose";
    for (int i = 0; i < 4; ++i) {
      RequestMemory request(nullptr, &kept);
      state.pop_back();
    }
    EXPECT_GE(memory_kept_for_reuse(), kMiB) << "1.2 MB freed piece by piece counts";
    EXPECT_EQ(memory_in_use(), kept.bytes() + memory_kept_for_reuse());
    const std::uint64_t counted = memory_kept_for_reuse();
    const std::uint64_t loose = memory_freed_loose();
    for (int i = 0; i < 200; ++i) {
      RequestMemory request(nullptr, &kept);
      std::vector<std::unique_ptr<char[]>> scratch;
      for (int j = 0; j < 6; ++j) scratch.push_back(block(50 * 1024));
    }
    EXPECT_EQ(memory_kept_for_reuse(), counted);
    EXPECT_EQ(memory_freed_loose(), loose);
    state.clear();
  }).join();
  EXPECT_EQ(memory_kept_for_reuse(), 0u);
  EXPECT_LT(memory_freed_loose(), static_cast<std::uint64_t>(AllocationAccount::kTrimFrom))
      << "a thread that ends leaves its freed memory loose";
  // Loose bytes of threads that ended without a request's worth each go
  // back once they add up.
  for (int t = 0; t < 24; ++t) {
    std::thread([] {
      RequestMemory request(nullptr);
      std::vector<std::unique_ptr<char[]>> scratch;
      for (int j = 0; j < 4; ++j) scratch.push_back(block(50 * 1024));
    }).join();
    EXPECT_LT(memory_freed_loose(), static_cast<std::uint64_t>(AllocationAccount::kTrimFrom));
  }
  // The loose count of all threads together is bounded by an eighth of
  // the limit.
  set_memory_limit(16 * kMiB);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      {
        RequestMemory request(nullptr);
        std::vector<std::unique_ptr<char[]>> scratch;
        for (int j = 0; j < 9; ++j) scratch.push_back(block(100 * 1024));
      }
      ++ready;
      while (!go) std::this_thread::yield();
    });
  }
  while (ready < 8) std::this_thread::yield();
  EXPECT_LT(memory_freed_loose(), 2 * kMiB + 8 * 64 * 1024);
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(memory_in_use(), 0u);
}

}  // namespace
}  // namespace marlix
