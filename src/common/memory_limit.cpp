#include "common/memory_limit.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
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
// one thread's moment of lowered bounds from overlapping another's.
std::mutex g_free_end_mu;
int g_trim_threshold = -1;
int g_top_pad = -1;

}  // namespace
#endif

void set_free_end_bounds(int trim_threshold, int top_pad) {
#if defined(__GLIBC__) && !defined(MARLIX_SANITIZER_HOOKS)
  std::lock_guard<std::mutex> lock(g_free_end_mu);
  g_trim_threshold = trim_threshold;
  g_top_pad = top_pad;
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
  (void)malloc_trim(0);
  std::lock_guard<std::mutex> lock(g_free_end_mu);
  if (g_trim_threshold < 0) return;
  // A block of 128 KiB freed in the thread's arena makes the allocator
  // look at the arena's end, which with no bound goes back whole.
  mallopt(M_TOP_PAD, 0);
  mallopt(M_TRIM_THRESHOLD, 0);
  void* block = std::malloc(128 * 1024);
  // The block must really be made and freed.
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
  mallopt(M_TRIM_THRESHOLD, g_trim_threshold);
  mallopt(M_TOP_PAD, g_top_pad);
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
