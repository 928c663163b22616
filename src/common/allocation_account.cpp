#include "common/allocation_account.h"

#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#include "common/memory_limit.h"
#include "common/memory_share.h"

#if defined(MARLIX_SANITIZER_HOOKS)
// The sanitizers' allocator interface (not every compiler ships its header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_get_ownership(const volatile void* p);
}
#endif

namespace marlix {
namespace {

constexpr std::int64_t kPage = 4096;
// A mark never passed, far enough from the ends of the range that the
// distances to it do not overflow.
constexpr std::int64_t kNever = std::int64_t{1} << 62;

// Constant-initialized: read by every allocation, also before main and
// while threads end.
thread_local AllocationAccount* t_account = nullptr;
// The current account's distances to its marks, moved by every block
// allocated or freed on the thread without a look at the account itself.
// With no account, marks not passed in centuries of allocations; the hooks'
// rare path sets them back when they are. Apart rather than a pair, so that
// the compiler adds to each with one instruction rather than to both as a
// vector.
thread_local std::int64_t t_to_high = kNever;
thread_local std::int64_t t_over_low = kNever;

void set_thread_distances(AllocationAccount::Distances d) {
  t_to_high = d.to_high;
  t_over_low = d.over_low;
}

// A block of `bytes` allocated or freed: true when the current account's
// mark was passed (or, with none, the far marks), and the rare path must
// follow.
inline bool count_allocated(std::int64_t bytes) {
  t_over_low += bytes;
  return (t_to_high -= bytes) < 0;
}
inline bool count_freed(std::int64_t bytes) {
  t_to_high += bytes;
  return (t_over_low -= bytes) < 0;
}

// The rare paths.
[[gnu::noinline]] void settle_allocated() {
  if (AllocationAccount* a = t_account)
    a->settle_allocated();
  else
    set_thread_distances({kNever, kNever});
}
[[gnu::noinline]] void settle_freed() {
  if (AllocationAccount* a = t_account)
    a->settle_freed();
  else
    set_thread_distances({kNever, kNever});
}

// Bytes all threads keep for reuse, counted against the limit, and bytes
// they freed that the allocator may hold uncounted; each thread's part of
// both is in its ThreadHeap.
std::atomic<std::int64_t> g_kept{0};
std::atomic<std::int64_t> g_loose{0};
// How many times the allocator's free memory went back to the system.
std::atomic<std::uint64_t> g_returns{0};

// A thread's part of the loose count moves in steps of this, so that
// requests whose memory swings a little either way touch no shared count.
constexpr std::int64_t kLooseStep = 16 * 1024;

// What one thread's requests left with the allocator. The requests hold
// `level` bytes together now (what their sessions keep) and held `high` at
// most since the free memory last went back: the difference is what they
// freed, which the thread's arena may still hold, whatever the size of each
// free. Of it, `kept` is kept for the next requests on the thread, counted
// against the limit; the rest counts as loose, to `loose` in g_loose.
// (What a session keeps of its own state between requests is its
// KeptMemory, kept_memory.h.)
struct ThreadHeap {
  std::int64_t kept = 0;
  std::int64_t level = 0;
  std::int64_t high = 0;
  std::int64_t loose = 0;
  std::uint64_t returns = 0;  // g_returns when the thread last looked
  std::uint64_t anchored = 0;  // the anchors' epoch when it anchored its arena
  // The thread's sessions are over: everything its requests held is freed
  // now, and goes back to the system once the loose bytes of all threads
  // come to kTrimFrom, so that the last sessions to close leave the
  // process near its idle size.
  ~ThreadHeap();
};
thread_local ThreadHeap t_heap;

// What all threads keep for reuse, and what they leave loose, each at most.
std::int64_t spare_most() {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(AllocationAccount::kKeepMost, memory_limit() / 8));
}

// Once the free memory went back since the thread last looked, nothing it
// freed before is held any more: neither kept (its count goes back to the
// limit) nor loose (the count was set back to none).
void catch_up(ThreadHeap& heap) {
  const std::uint64_t returns = g_returns.load(std::memory_order_relaxed);
  if (returns == heap.returns) return;
  heap.returns = returns;
  heap.high = heap.level;
  heap.loose = 0;
  if (heap.kept > 0) {
    give_back_memory(static_cast<std::uint64_t>(heap.kept));
    g_kept.fetch_sub(heap.kept, std::memory_order_relaxed);
    heap.kept = 0;
  }
}

// Sets the thread's part of the loose count to what it freed and does not
// keep; past the bound for all threads together, all goes back.
void count_loose(ThreadHeap& heap, std::int64_t most) {
  const std::int64_t loose = std::max<std::int64_t>(heap.high - heap.level - heap.kept, 0);
  const std::int64_t more = loose - heap.loose;
  if (more < kLooseStep && more > -kLooseStep) return;
  heap.loose = loose;
  if (g_loose.fetch_add(more, std::memory_order_relaxed) + more >= most) give_back_kept_memory();
}

// Anchors the thread's arena, unless it is already for this epoch, so that
// whatever the thread frees there goes back at the next give-back.
void anchor(ThreadHeap& heap) {
  if (heap.anchored != anchor_epoch()) heap.anchored = anchor_thread_arena();
}

ThreadHeap::~ThreadHeap() {
  anchor(*this);
  catch_up(*this);
  if (kept > 0) {
    give_back_memory(static_cast<std::uint64_t>(kept));
    g_kept.fetch_sub(kept, std::memory_order_relaxed);
    kept = 0;
  }
  level = 0;
  count_loose(*this, std::numeric_limits<std::int64_t>::max());
  if (g_loose.load(std::memory_order_relaxed) >= AllocationAccount::kTrimFrom)
    give_back_kept_memory();
}

// After a request that left the thread's requests having freed `freed`
// bytes into its arena: keeps them for the next request when the bound lets
// the thread keep that much and the limit has room, else hands all the
// allocator's free memory back to the system.
void keep_or_trim(std::int64_t freed) {
  ThreadHeap& heap = t_heap;
  if (freed <= heap.kept) return;  // the arena's free memory is counted already
  const std::int64_t more = freed - heap.kept;
  const std::int64_t most = spare_most();
  std::int64_t now = g_kept.load(std::memory_order_relaxed);
  do {
    if (now + more > most) return give_back_kept_memory();
  } while (!g_kept.compare_exchange_weak(now, now + more, std::memory_order_relaxed));
  if (!take_memory(static_cast<std::uint64_t>(more))) {
    g_kept.fetch_sub(more, std::memory_order_relaxed);
    return give_back_kept_memory();
  }
  heap.kept = freed;
}

}  // namespace

std::uint64_t memory_kept_for_reuse() {
  return static_cast<std::uint64_t>(g_kept.load(std::memory_order_relaxed));
}

std::uint64_t memory_freed_loose() {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(g_loose.load(std::memory_order_relaxed), 0));
}

void give_back_kept_memory() {
  ThreadHeap& heap = t_heap;
  if (heap.kept > 0) {
    give_back_memory(static_cast<std::uint64_t>(heap.kept));
    g_kept.fetch_sub(heap.kept, std::memory_order_relaxed);
    heap.kept = 0;
  }
  // What every thread left loose goes back too: each thread sees so at its
  // next request (catch_up).
  g_loose.store(0, std::memory_order_relaxed);
  g_returns.fetch_add(1, std::memory_order_relaxed);
  return_free_memory_to_system();
  catch_up(heap);
}

AllocationAccount::AllocationAccount(MemoryShare* share)
    : share_(share),
      outer_(t_account),
      room_right_(share != nullptr ? share->room_right() : RoomRight::kNone) {
  // Where the allocator cannot count, no account is the thread's.
  if (!allocations_are_counted()) return;
  start_ = t_heap.level;
  if (outer_ != nullptr) outer_->leave();
  enter();
}

AllocationAccount::~AllocationAccount() {
  if (t_account == this) leave();
  if (outer_ != nullptr) outer_->enter();
  if (taken_ > 0) {
    const std::int64_t within = taken_ - over_ - room_;
    give_back_memory(static_cast<std::uint64_t>(within));
    give_back_overdraft(static_cast<std::uint64_t>(over_), share_);
    give_back_reserved_room(static_cast<std::uint64_t>(room_));
    if (share_ != nullptr) share_->give_back(static_cast<std::uint64_t>(within));
  }
  if (!allocations_are_counted()) return;
  // What the thread's requests freed, this one's included, and its arena
  // may keep: the most they held less what they still hold (that is the
  // sessions', KeptMemory), however small each free was.
  ThreadHeap& heap = t_heap;
  anchor(heap);
  catch_up(heap);
  const std::int64_t net = this->net();
  heap.high = std::max({heap.high, start_ + peak_, start_ + net});
  heap.level += net;
  // An inner account's request goes on, and a refused one's memory goes
  // back whole.
  if (outer_ != nullptr || refused_ != Refused::kNo) {
    if (peak_ - net >= kTrimFrom) {
      give_back_kept_memory();
      return;
    }
  } else if (heap.high - heap.level >= kTrimFrom) {
    keep_or_trim(heap.high - heap.level);
  }
  count_loose(heap, spare_most());
}

void AllocationAccount::enter() {
  t_account = this;
  set_thread_distances(saved_);
}

void AllocationAccount::leave() {
  saved_ = distances();
  t_account = nullptr;
  set_thread_distances({kNever, kNever});
}

AllocationAccount::Distances AllocationAccount::distances() const {
  return t_account == this ? Distances{t_to_high, t_over_low} : saved_;
}

void AllocationAccount::set_distances(Distances d) {
  if (t_account == this)
    set_thread_distances(d);
  else
    saved_ = d;
}

std::int64_t AllocationAccount::net() const { return high_ - distances().to_high; }

std::optional<std::string> AllocationAccount::refusal() const {
  switch (refused_) {
    case Refused::kNo:
      return std::nullopt;
    case Refused::kStatement:
      return memory_limit_message();
    case Refused::kServer:
      return server_out_of_memory_message();
  }
  return std::nullopt;
}

bool AllocationAccount::make_room(std::uint64_t bytes) {
  if (refused_ != Refused::kNo) return false;
  ahead_ = static_cast<std::int64_t>(bytes);
  settle();
  if (refused_ == Refused::kNo) return true;
  ahead_ = 0;
  return false;
}

void AllocationAccount::give_back_spare() {
  // Down to what is held, to a page: a waiting request keeps no more.
  const std::int64_t net = high_ - distances().to_high;
  const std::int64_t held =
      (std::max<std::int64_t>(net, 0) + ahead_ + kPage - 1) / kPage * kPage;
  if (taken_ <= held) return;
  std::int64_t spare = taken_ - held;
  const std::int64_t room = std::min(spare, room_);
  give_back_reserved_room(static_cast<std::uint64_t>(room));
  room_ -= room;
  spare -= room;
  const std::int64_t over = std::min(spare, over_);
  give_back_overdraft(static_cast<std::uint64_t>(over), share_);
  over_ -= over;
  spare -= over;
  give_back_memory(static_cast<std::uint64_t>(spare));
  if (share_ != nullptr) share_->give_back(static_cast<std::uint64_t>(spare));
  taken_ = held;
  move_marks(net);
}

void AllocationAccount::refuse(Refused why) {
  refused_ = why;
  const Distances d = distances();
  const std::int64_t net = high_ - d.to_high;
  high_ = kNever;
  set_distances({high_ - net, d.over_low});
  note_memory_refusal();
}

bool AllocationAccount::hold_within_limit() {
  if (refused_ != Refused::kNo) return false;
  if (over_ == 0 && room_ == 0) return true;
  give_back_spare();
  const auto bytes = static_cast<std::uint64_t>(over_ + room_);
  if (bytes == 0) return true;
  const bool shared = share_ == nullptr || share_->take(bytes);
  if (!shared || !take_memory(bytes)) {
    if (shared && share_ != nullptr) share_->give_back(bytes);
    refuse(shared ? Refused::kServer : Refused::kStatement);
    return false;
  }
  give_back_overdraft(static_cast<std::uint64_t>(over_), share_);
  give_back_reserved_room(static_cast<std::uint64_t>(room_));
  over_ = 0;
  room_ = 0;
  return true;
}

bool AllocationAccount::leave_reserved_room() {
  if (refused_ != Refused::kNo) return false;
  if (room_ == 0) return true;
  const auto bytes = static_cast<std::uint64_t>(room_);
  const bool shared = share_ == nullptr || share_->take(bytes);
  if (shared && take_memory(bytes)) {
    // within the limit now
  } else {
    if (shared && share_ != nullptr) share_->give_back(bytes);
    if (!take_overdraft(bytes, share_)) {
      // Refused, the request ends soon: until then its bytes pass the
      // limit by a chunk at most rather than keep sa's room.
      force_take_memory(bytes);
      if (share_ != nullptr) share_->force(bytes);
      give_back_reserved_room(bytes);
      room_ = 0;
      refuse(Refused::kServer);
      return false;
    }
    over_ += room_;
  }
  give_back_reserved_room(bytes);
  room_ = 0;
  return true;
}

Status signed_in_as(const MemoryShare& login) {
  AllocationAccount* account = t_account;
  if (account == nullptr || !allocations_are_counted()) return {};
  if (login.room_right() == RoomRight::kAll) {
    account->room_right_ = RoomRight::kAll;
    return {};
  }
  account->room_right_ = RoomRight::kNone;
  if (account->leave_reserved_room()) return {};
  return err(Error::memory_limit(account->refusal().value_or(memory_limit_message())));
}

Status hold_within_limit() {
  AllocationAccount* account = t_account;
  if (account == nullptr || !allocations_are_counted() || account->hold_within_limit()) return {};
  return err(Error::memory_limit(account->refusal().value_or(memory_limit_message())));
}

bool current_request_holds_overdraft() {
  const AllocationAccount* account = t_account;
  return account != nullptr && account->holds_overdraft();
}

Status hold_before_waiting() {
  if (!current_request_holds_overdraft()) return {};
  return hold_within_limit();
}

Status hold_before_waiting_on(int fd, short events) {
  if (!current_request_holds_overdraft()) return {};
  // A moment's grace: the rest of a message sent at once may still be on
  // its way.
  pollfd p{fd, events, 0};
  if (::poll(&p, 1, kClientGraceMs) > 0) return {};
  return hold_within_limit();
}

Status make_room_for(std::uint64_t bytes) {
  AllocationAccount* account = t_account;
  if (account == nullptr || bytes < kRoomFirstFrom || !allocations_are_counted()) return {};
  if (account->make_room(bytes)) return {};
  return err(Error::memory_limit(account->refusal().value_or(memory_limit_message())));
}

void AllocationAccount::settle() {
  // Nothing here allocates: the hooks call it.
  const std::int64_t net = high_ - distances().to_high;
  const std::int64_t held = std::max<std::int64_t>(net, 0) + ahead_;
  peak_ = std::max(peak_, net);
  if (held > taken_ && refused_ == Refused::kNo) {
    const std::int64_t need = held - taken_;
    // A small request takes what it holds to a factor of two, from a page
    // up to the first chunk, so that the messages of many sessions being
    // received count by their bytes and a small statement takes the shared
    // count a few times only; a larger one takes chunks.
    const std::int64_t pages = (need + kPage - 1) / kPage * kPage;
    const std::int64_t doubling = std::min(std::max(taken_, kPage), kChunk - taken_);
    const std::int64_t step = taken_ < kChunk ? std::max(pages, doubling) : std::max(need, kChunk);
    const auto bytes = static_cast<std::uint64_t>(step);
    // Every byte counts to the login's share and the limit: one login's
    // half-sent requests stop at its share. Only the first chunk may pass
    // either, from the overdraft, of which no login takes more than it
    // leaves free, so that a small statement of another login runs
    // whatever the others hold.
    const bool small = taken_ + step <= kChunk;
    const bool shared = share_ == nullptr || share_->take(bytes);
    // Past the overdraft sa's requests take sa's room, whatever the others
    // hold of the overdraft or wait for.
    const bool may_take_room =
        shared && (room_right_ == RoomRight::kAll || (room_right_ == RoomRight::kFirstChunk && small));
    if (shared && take_memory(bytes)) {
      taken_ += step;
    } else {
      if (shared && share_ != nullptr) share_->give_back(bytes);
      if (small && take_overdraft(bytes, share_)) {
        taken_ += step;
        over_ += step;
      } else if (may_take_room && take_reserved_room(bytes)) {
        taken_ += step;
        room_ += step;
      } else if (!shared) {
        refused_ = Refused::kStatement;
      } else {
        // Alone it would have fit in a login's share: the others hold the
        // limit now.
        refused_ = static_cast<std::uint64_t>(taken_ + step) <= MemoryShare::cap()
                       ? Refused::kServer
                       : Refused::kStatement;
      }
    }
    if (refused_ != Refused::kNo) note_memory_refusal();
  }
  if (taken_ - held > 2 * kChunk) {
    const std::int64_t spare = taken_ - held - kChunk;
    // What goes back leaves sa's room and the overdraft first.
    const std::int64_t room = std::min(spare, room_);
    give_back_reserved_room(static_cast<std::uint64_t>(room));
    const std::int64_t over = std::min(spare - room, over_);
    give_back_overdraft(static_cast<std::uint64_t>(over), share_);
    const std::int64_t within = spare - room - over;
    give_back_memory(static_cast<std::uint64_t>(within));
    if (share_ != nullptr) share_->give_back(static_cast<std::uint64_t>(within));
    room_ -= room;
    over_ -= over;
    taken_ -= spare;
  }
  move_marks(net);
}

void AllocationAccount::move_marks(std::int64_t net) {
  // The block made room for crosses the high mark, and is no spare to give
  // back while it is coming.
  const std::int64_t counted = taken_ - ahead_;
  high_ = refused_ != Refused::kNo ? kNever : counted;
  low_ = counted > 2 * kChunk ? counted - 2 * kChunk : -kNever;
  set_distances({high_ - net, net - low_});
}

AllocationAccount* current_allocation_account() { return t_account; }

std::optional<std::string> current_request_refusal() {
  const AllocationAccount* account = t_account;
  if (account == nullptr || !account->refused()) return std::nullopt;
  return account->refusal();
}

UncountedAllocations::UncountedAllocations() : saved_(t_account) {
  if (saved_ != nullptr) saved_->leave();
}

UncountedAllocations::~UncountedAllocations() {
  if (saved_ != nullptr) saved_->enter();
}

std::string server_out_of_memory_message() {
  return "the server is out of memory for requests now: the limit is " +
         std::to_string(memory_limit() / (1024 * 1024)) + " MiB for all running statements (" +
         kMemoryLimitEnv + ")";
}

#if defined(MARLIX_SANITIZER_HOOKS)

// The sanitizer owns operator new; its hooks see every block.
namespace {

std::int64_t allocated_size(const volatile void* p) {
  return static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
}

void on_malloc(const volatile void* p, std::size_t) {
  if (t_account != nullptr && count_allocated(allocated_size(p))) settle_allocated();
}

void on_free(const volatile void* p) {
  if (t_account != nullptr && p != nullptr && __sanitizer_get_ownership(p) != 0 &&
      count_freed(allocated_size(p)))
    settle_freed();
}

const bool g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

}  // namespace

bool allocations_are_counted() { return g_hooks_installed; }

#endif

}  // namespace marlix

#if !defined(MARLIX_SANITIZER_HOOKS)

// The global operator new and delete: malloc and free, each block's size
// counted to the thread's current account. The common path is a few
// instructions past the allocator's own: the block's header, one addition
// and one subtraction on the thread-local distances, whose sign says
// whether a mark was passed (with no account, the marks are too far to
// pass); passing a mark, running out of memory and the rarer forms leave
// it through calls of their own, so that delete ends in a jump to free.
namespace {

using marlix::count_allocated;
using marlix::count_freed;
using marlix::settle_allocated;
using marlix::settle_freed;

// The size of a block from glibc's chunk header, the word before it (flags
// in its low three bits): one load from the block's own cache line, where
// malloc_usable_size is a call that also reads the next chunk's header.
inline std::int64_t header_size(const void* p) {
  // Through an integer: the word lies outside the block the compiler knows.
  const auto header = reinterpret_cast<std::uintptr_t>(p) - sizeof(std::size_t);
  return static_cast<std::int64_t>(*reinterpret_cast<const std::size_t*>(header) & ~std::size_t{7});
}

bool headers_match() {
  // Blocks of the arena and one mapped block of its own, too large to move
  // the allocator's own threshold when freed (only its header page is
  // touched).
  constexpr std::size_t kSizes[] = {1, 24, 100, 1000, 70000, std::size_t{64} << 20};
  for (std::size_t n : kSizes) {
    void* p = std::malloc(n);
    if (p == nullptr) return false;
    // In use, the header counts itself (and a mapped block its mapping's
    // header too) beyond what the caller may use.
    const std::size_t usable = malloc_usable_size(p);
    const auto size = static_cast<std::size_t>(header_size(p));
    std::free(p);
    if (size != usable + sizeof(std::size_t) && size != usable + 2 * sizeof(std::size_t))
      return false;
  }
  return true;
}

[[gnu::noinline]] void* settled(void* p) {
  settle_allocated();
  return p;
}

inline void* counted(void* p) {
  if (count_allocated(header_size(p))) [[unlikely]]
    return settled(p);
  return p;
}

// malloc failed: the new handler's turns.
template <bool kCount>
[[gnu::noinline]] void* allocate_again(std::size_t n) {
  if (n == 0) n = 1;
  for (;;) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    if (void* p = std::malloc(n)) return kCount ? counted(p) : p;
  }
}

template <bool kCount>
void* allocate(std::size_t n) {
  // glibc's malloc(0) gives a block of its own, as new must.
  void* p = std::malloc(n);
  if (p == nullptr) [[unlikely]]
    return allocate_again<kCount>(n);
  return kCount ? counted(p) : p;
}

[[gnu::noinline]] void settle_and_free(void* p) noexcept {
  settle_freed();
  std::free(p);
}

template <bool kCount>
void release(void* p) noexcept {
  if (kCount && p != nullptr && count_freed(header_size(p))) [[unlikely]]
    return settle_and_free(p);
  std::free(p);
}

// Whether the allocator's headers read as glibc's, checked once before
// main. Where they do not (another allocator put in its place), no block's
// header is read: new and delete are the uncounted ones, and no account
// becomes a thread's. Through a pointer rather than a test on every block;
// until the check, the uncounted ones, whose blocks the counted delete
// frees alike (counted to no account).
using NewFunction = void* (*)(std::size_t);
using DeleteFunction = void (*)(void*) noexcept;
bool g_headers = false;
NewFunction g_new = allocate<false>;
DeleteFunction g_delete = release<false>;

[[maybe_unused]] const bool g_headers_checked = [] {
  g_headers = headers_match();
  if (g_headers) {
    g_new = allocate<true>;
    g_delete = release<true>;
  }
  return g_headers;
}();

void* allocate_aligned(std::size_t n, std::align_val_t al) {
  const auto align = std::max(static_cast<std::size_t>(al), sizeof(void*));
  if (n == 0) n = 1;
  for (;;) {
    void* p = nullptr;
    if (::posix_memalign(&p, align, n) == 0) return g_headers ? counted(p) : p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_nothrow(std::size_t n) noexcept {
  try {
    return g_new(n);
  } catch (...) {
    return nullptr;
  }
}

void* allocate_aligned_nothrow(std::size_t n, std::align_val_t al) noexcept {
  try {
    return allocate_aligned(n, al);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool marlix::allocations_are_counted() { return g_headers; }

void* operator new(std::size_t n) { return g_new(n); }
void* operator new[](std::size_t n) { return g_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new(std::size_t n, std::align_val_t al) { return allocate_aligned(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return allocate_aligned(n, al); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_aligned_nothrow(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_aligned_nothrow(n, al);
}

void operator delete(void* p) noexcept { g_delete(p); }
void operator delete[](void* p) noexcept { g_delete(p); }
void operator delete(void* p, std::size_t) noexcept { g_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { g_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { g_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { g_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { g_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { g_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { g_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { g_delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { g_delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { g_delete(p); }

#endif
