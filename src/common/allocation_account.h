// AllocationAccount: every byte of heap memory a request holds, counted
// where it is allocated. While an account is its thread's current one,
// each allocation made on the thread (the global operator new, or the
// sanitizer's allocator hooks in a sanitized build) adds the block's size
// and each free takes it off, whatever code allocates: rows, function
// arguments, intermediate values, tokens, the reply until it is sent. The
// count is taken from the server-wide limit and the login's share in
// chunks, so an allocation costs a few instructions; past either, the
// account is refused for the rest of the request, and the request's stop
// checks (executor::check_stop, MemoryCharge) fail it with the account's
// message. Every byte counts to the login's share, the first ones of a
// message being received too, so that one login's half-sent requests stop
// at its share. When the share or the limit is full, the first chunk may
// come from the overdraft (memory_share.h), a pool of a sixteenth of the
// limit of which each login holds at most what it leaves free, so that a
// session of another login can always run a small statement; and past the
// overdraft, sa's requests take from sa's room (memory_share.h), which no
// other login can take. Invariant: what it took is given back when it
// ends; the share and the server-wide count hold taken_ less over_ and
// room_, the overdraft over_, sa's room room_.
// Not thread-safe: one account, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/memory_share.h"
#include "common/result.h"

// A sanitized build's allocator is the sanitizer's: operator new stays its
// own, and the account counts through its hooks.
#if defined(__SANITIZE_ADDRESS__)
#define MARLIX_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define MARLIX_SANITIZER_HOOKS 1
#endif
#endif

namespace marlix {

class AllocationAccount {
 public:
  // Bytes taken from the shared counts at a time.
  static constexpr std::int64_t kChunk = 256 * 1024;
  // Once a thread's requests freed this much together (the most they held
  // less what they still hold, whatever the size of each free: one large
  // request or many that each drop a little of their sessions' state), the
  // allocator's free memory goes back to the system when a request ends:
  // kept uncounted in the arena, what sessions freed would add up past the
  // limit. Unless it is kept for reuse: the next request on the thread then
  // finds it without faulting it in again page by page. All threads
  // together keep at most kKeepMost (and an eighth of the limit), counted
  // against the limit while kept; past it, all goes back. Less than this
  // stays in the arena, for the next request of any thread sharing it,
  // counted as loose: once all threads' loose bytes pass the same bound,
  // and when a thread ends with a request's worth loose, all goes back. A
  // request that frees nothing more than the last one on its thread gives
  // nothing back.
  static constexpr std::int64_t kTrimFrom = 1024 * 1024;
  static constexpr std::int64_t kKeepMost = 64 * 1024 * 1024;

  // Becomes the thread's current account until destroyed; `share` is the
  // login's (none: only the server-wide limit).
  explicit AllocationAccount(MemoryShare* share);
  ~AllocationAccount();
  AllocationAccount(const AllocationAccount&) = delete;
  AllocationAccount& operator=(const AllocationAccount&) = delete;

  // The refusal's message once a take was refused: the limit's for a
  // request past its login's share, else the server being out of memory
  // for requests now (the others hold the limit; alone it would fit).
  std::optional<std::string> refusal() const;
  bool refused() const { return refused_ != Refused::kNo; }
  // Whether bytes of the overdraft or of sa's room are among what it holds.
  bool holds_overdraft() const { return over_ > 0 || room_ > 0; }
  // Whether bytes of sa's room are among what it holds.
  bool holds_reserved_room() const { return room_ > 0; }
  // Bytes allocated less bytes freed on the thread since it began.
  std::int64_t net() const;

  // Takes room for `bytes` about to be allocated at once (a long text, a
  // message's buffer), before they are: false, with the account refused,
  // when they would not fit. Without it a large block is refused only once
  // allocated, and sessions at once could each pass the limit by one.
  bool make_room(std::uint64_t bytes);

  // Moves what the account holds of the overdraft and sa's room into the
  // login's share and the server-wide limit, for bytes the session is about
  // to keep past the request or to hold while it waits: false, with the
  // account refused, when they cannot take them. What it took beyond what
  // it holds goes back first.
  bool hold_within_limit();

  // Moves what the account holds of sa's room into the limit, or else the
  // overdraft: a request taken up as not signed in turned out to be
  // another login's. False, with the account refused, when neither can
  // take it.
  bool leave_reserved_room();

  // Each mark's distance from the net count (bytes allocated less bytes
  // freed), so that one subtraction or addition tells whether it was
  // passed: the high mark less the net count, the net count less the low
  // mark. While the account is its thread's current one they live in two
  // thread-locals the hooks move (distances()); here while it is not.
  struct Distances {
    std::int64_t to_high;
    std::int64_t over_low;
  };

  // Called by the allocation hooks only, when a block allocated or freed
  // passed a mark of the thread's current account.
  void settle_allocated() {
    ahead_ = 0;  // the block made room for came, or another one first
    settle();
  }
  void settle_freed() { settle(); }

 private:
  enum class Refused { kNo, kStatement, kServer };
  // Takes from the shared counts what the net count needs, or gives back
  // what it no longer needs, and moves the marks.
  void settle();
  // Sets the marks around what is taken, the net count being `net`.
  void move_marks(std::int64_t net);
  // Gives back what is taken beyond the net count, to a page.
  void give_back_spare();
  // Refuses the account for the rest of the request.
  void refuse(Refused why);

  // The account's distances where they are now.
  Distances distances() const;
  void set_distances(Distances d);
  // Makes the account the thread's current one, its distances the
  // thread's; or lets it go, the thread counting to none.
  void enter();
  void leave();
  friend class UncountedAllocations;
  friend Status signed_in_as(const MemoryShare& login);

  MemoryShare* const share_;
  AllocationAccount* const outer_;
  Distances saved_ = {0, 0};
  std::int64_t taken_ = 0;  // of the server-wide count and the share alike
  std::int64_t ahead_ = 0;  // room made for a block not yet allocated
  std::int64_t over_ = 0;   // of taken_, the bytes from the overdraft
  std::int64_t room_ = 0;   // of taken_, the bytes from sa's room
  RoomRight room_right_;    // the share's, until a sign-in tells whose it is
  std::int64_t high_ = 0;   // settle when the net count passes it
  std::int64_t low_ = 0;    // or falls below it
  std::int64_t peak_ = 0;   // the most the net count has been, to a chunk
  std::int64_t start_ = 0;  // what the thread's requests held when it began
  Refused refused_ = Refused::kNo;
};

// What the freed memory kept for reuse on all threads takes of the limit.
std::uint64_t memory_kept_for_reuse();
// What the threads' requests freed and the allocator may hold, uncounted.
std::uint64_t memory_freed_loose();
// Gives back the allocator's free memory to the system: what this thread
// keeps for reuse (its count to the limit; the other threads' counts as
// they next look) and what all threads left loose.
void give_back_kept_memory();

// The thread's current account; none outside every request.
AllocationAccount* current_allocation_account();

// The refusal's message when the thread's current request was refused:
// for work a request does before any statement runs (a batch's pieces
// lexed and parsed), which no stop check covers.
std::optional<std::string> current_request_refusal();

// make_room on the thread's account, from kRoomFirstFrom bytes on (smaller
// blocks are counted as they come): the account's refusal as an error
// (Error::memory_limit) when they would not fit; success outside requests.
inline constexpr std::uint64_t kRoomFirstFrom = 1024 * 1024;
Status make_room_for(std::uint64_t bytes);

// hold_within_limit on the thread's account: the account's refusal as an
// error (Error::memory_limit) when the request may keep nothing more;
// success outside requests.
Status hold_within_limit();

// Before the thread waits on its client (the rest of a request, room to
// send its reply): a request holds bytes of the overdraft only while it
// works, never while its client keeps it waiting, so that however many
// requests any logins stall, the overdraft stays free for a sign-in and a
// small statement. hold_within_limit when the thread's request holds some
// of it; success else.
Status hold_before_waiting();
// The same, only when `fd` is not ready for `events` (poll) within
// kClientGraceMs: a request whose bytes come, or whose reply the socket
// takes, waits on no one.
inline constexpr int kClientGraceMs = 20;
Status hold_before_waiting_on(int fd, short events);
// Whether the thread's current request holds bytes of the overdraft.
bool current_request_holds_overdraft();
// The thread's request, taken up before its sign-in, turned out to be
// `login`'s (its share): sa's takes sa's room from here on; another
// login's leaves it (leave_reserved_room), the account's refusal as an
// error when neither the limit nor the overdraft takes what it held of it.
// Success outside requests.
Status signed_in_as(const MemoryShare& login);

// While it lives, the thread's allocations count to no request: for memory
// the engine keeps for all of them (a page pool's frames), which a request
// only happens to make first. Restores the account when it goes.
class UncountedAllocations {
 public:
  UncountedAllocations();
  ~UncountedAllocations();
  UncountedAllocations(const UncountedAllocations&) = delete;
  UncountedAllocations& operator=(const UncountedAllocations&) = delete;

 private:
  AllocationAccount* const saved_;
};

// Whether allocations are counted in this build (the global operator new
// replaced and the allocator's block headers as it reads them, or the
// sanitizer's hooks installed).
bool allocations_are_counted();

// The message of a request refused because the server as a whole holds too
// much for requests at this moment.
std::string server_out_of_memory_message();

}  // namespace marlix
