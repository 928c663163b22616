#include "common/memory_limit.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>

#include "common/allocation_account.h"

namespace marlix {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::atomic<std::uint64_t> g_limit{std::numeric_limits<std::uint64_t>::max()};
std::atomic<std::uint64_t> g_in_use{0};
thread_local bool t_refused = false;

}  // namespace

void set_memory_limit(std::uint64_t bytes) { g_limit.store(bytes, std::memory_order_relaxed); }

std::uint64_t memory_limit() { return g_limit.load(std::memory_order_relaxed); }

std::uint64_t memory_in_use() { return g_in_use.load(std::memory_order_relaxed); }

bool take_memory(std::uint64_t bytes) { return take_memory_up_to(bytes, memory_limit()); }

bool take_memory_up_to(std::uint64_t bytes, std::uint64_t limit) {
  std::uint64_t now = g_in_use.load(std::memory_order_relaxed);
  do {
    if (bytes > limit || now > limit - bytes) return false;
  } while (!g_in_use.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void force_take_memory(std::uint64_t bytes) {
  g_in_use.fetch_add(bytes, std::memory_order_relaxed);
}

void give_back_memory(std::uint64_t bytes) { g_in_use.fetch_sub(bytes, std::memory_order_relaxed); }

void note_memory_refusal() { t_refused = true; }

void return_memory_after_refusal() {
  if (!t_refused) return;
  t_refused = false;
  give_back_kept_memory();
}

#if defined(__GLIBC__) && !defined(MARLIX_SANITIZER_HOOKS)
namespace {

// The bounds set_free_end_bounds set; none (-1) until then. The lock keeps
// one thread's moment of lowered bounds from overlapping another's, and
// guards the anchors.
std::mutex g_free_end_mu;
int g_trim_threshold = -1;
int g_top_pad = -1;
std::atomic<bool> g_bounds_set{false};

// An arena other than the first gives its free end back only when one of
// its own blocks of 64 KiB or more is freed (glibc runs its trim of the
// arena's heap then), whichever thread frees it. So each such arena a
// session thread used keeps one block of that size, its anchor, which the
// give-back frees with the bounds lowered: every arena's end goes back, not
// only the calling thread's. The arenas' threads anchor them again at their
// next request.
constexpr std::size_t kAnchorSize = 64 * 1024;
// Heaps of arenas other than the first lie on multiples of their largest
// size, and begin with the name of their arena (glibc's heap_info); a
// block's header tells whether it lies in one (NON_MAIN_ARENA) or in a
// mapping of its own (IS_MMAPPED).
constexpr std::uintptr_t kHeapMaxSize = std::uintptr_t{64} << 20;
constexpr std::size_t kIsMapped = 2;
constexpr std::size_t kNonMainArena = 4;
// As many as glibc makes at most on a machine of 32 cores; past them, an
// arena goes unanchored.
constexpr int kAnchorsMost = 256;
struct Anchor {
  const void* arena;
  void* block;
};
Anchor g_anchors[kAnchorsMost];
int g_anchor_count = 0;
// Raised each time the anchors are freed.
std::atomic<std::uint64_t> g_anchor_epoch{1};

// The arena of a block malloc gave; none for the first arena's and mapped
// blocks.
const void* arena_of(const void* block) {
  const std::size_t header =
      *reinterpret_cast<const std::size_t*>(reinterpret_cast<std::uintptr_t>(block) - sizeof(std::size_t));
  if ((header & kIsMapped) != 0 || (header & kNonMainArena) == 0) return nullptr;
  return *reinterpret_cast<const void* const*>(reinterpret_cast<std::uintptr_t>(block) &
                                               ~(kHeapMaxSize - 1));
}

}  // namespace
#endif

std::uint64_t anchor_epoch() {
#if defined(__GLIBC__) && !defined(MARLIX_SANITIZER_HOOKS)
  return g_anchor_epoch.load(std::memory_order_relaxed);
#else
  return 0;
#endif
}

std::uint64_t anchor_thread_arena() {
#if defined(__GLIBC__) && !defined(MARLIX_SANITIZER_HOOKS)
  if (!g_bounds_set.load(std::memory_order_relaxed)) return anchor_epoch();
  // malloc's blocks count to no request: only operator new's do.
  void* probe = std::malloc(1);
  if (probe == nullptr) return 0;
  const void* arena = arena_of(probe);
  std::free(probe);
  // The first arena's end goes back through malloc_trim.
  if (arena == nullptr) return anchor_epoch();
  std::lock_guard<std::mutex> lock(g_free_end_mu);
  const std::uint64_t epoch = anchor_epoch();
  for (int i = 0; i < g_anchor_count; ++i)
    if (g_anchors[i].arena == arena) return epoch;
  if (g_anchor_count == kAnchorsMost) return epoch;
  void* block = std::malloc(kAnchorSize);
  if (block == nullptr) return 0;
  if (arena_of(block) != arena) {
    std::free(block);
    return 0;
  }
  g_anchors[g_anchor_count++] = {arena, block};
  return epoch;
#else
  return 0;
#endif
}

void set_free_end_bounds(int trim_threshold, int top_pad) {
#if defined(__GLIBC__) && !defined(MARLIX_SANITIZER_HOOKS)
  std::lock_guard<std::mutex> lock(g_free_end_mu);
  g_trim_threshold = trim_threshold;
  g_top_pad = top_pad;
  // Heaps of another size (glibc's huge-page tunable) lie elsewhere: no
  // anchors then: the free blocks inside the arenas and the first arena's
  // end go back, not the other arenas' ends.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const bool other_heaps =
      tunables != nullptr && std::string_view(tunables).find("hugetlb") != std::string_view::npos;
  g_bounds_set.store(!other_heaps, std::memory_order_relaxed);
  mallopt(M_TRIM_THRESHOLD, trim_threshold);
  mallopt(M_TOP_PAD, top_pad);
#else
  (void)trim_threshold;
  (void)top_pad;
#endif
}

void return_free_memory_to_system() {
  // A sanitized build's allocator is the sanitizer's, which keeps its own
  // free memory; glibc's trim would set glibc's allocator up on whichever
  // thread comes first, and threads doing so at once break it.
#if defined(__GLIBC__) && !defined(MARLIX_SANITIZER_HOOKS)
  anchor_thread_arena();
  std::unique_lock<std::mutex> lock(g_free_end_mu);
  if (g_trim_threshold >= 0) {
    // Each anchor freed makes the allocator look at its arena's end, which
    // with no bound goes back whole.
    mallopt(M_TOP_PAD, 0);
    mallopt(M_TRIM_THRESHOLD, 0);
    for (int i = 0; i < g_anchor_count; ++i) std::free(g_anchors[i].block);
    g_anchor_count = 0;
    g_anchor_epoch.fetch_add(1, std::memory_order_relaxed);
    mallopt(M_TRIM_THRESHOLD, g_trim_threshold);
    mallopt(M_TOP_PAD, g_top_pad);
  }
  lock.unlock();
  // Then the free blocks inside every arena, the anchors' among them, and
  // the first arena's end.
  (void)malloc_trim(0);
#endif
}

std::uint64_t default_memory_limit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  constexpr std::uint64_t kFloor = 256 * kMiB;
  if (pages <= 0 || page_size <= 0) return kFloor;
  const std::uint64_t ram =
      static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  const std::uint64_t pools = std::min<std::uint64_t>(ram / 16, 256 * kMiB);
  const std::uint64_t half = ram / 2;
  return half > pools + kFloor ? half - pools : kFloor;
}

std::uint64_t memory_limit_from_env() {
  const char* raw = std::getenv(kMemoryLimitEnv);
  const std::string_view text = raw != nullptr ? raw : "";
  // Nine digits at most: far beyond any machine, and no overflow in bytes.
  if (text.empty() || text.size() > 9) return default_memory_limit();
  std::uint64_t mb = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return default_memory_limit();
    mb = mb * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return mb == 0 ? default_memory_limit() : mb * kMiB;
}

std::string memory_limit_message() {
  const std::uint64_t limit = memory_limit();
  return "the statement needs more memory for its rows than the server allows: the limit is " +
         std::to_string(limit / kMiB) + " MiB for all running statements (" + kMemoryLimitEnv + ")";
}

}  // namespace marlix
