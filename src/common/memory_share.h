// MemoryShare: what the running requests of one login together hold of the
// server-wide memory limit (memory_limit.h). No login's requests may take
// more than kShareOfLimit of the limit, so that the others always find room.
// Shares are made once per login name and live as long as the process (one
// per login that ever signed in). Beside the limit lies the overdraft, a
// sixteenth of the limit, from which a request's first bytes may come when its
// login's share or the limit is full; of it each login holds at most what
// it leaves free, so however many requests one login has stalled, another
// login's small statement finds room. Beside both lies sa's room, a
// sixteenth of the limit that only sa's requests may take (and the first
// chunk of a request not yet signed in, which may be sa's sign-in), so that
// however many logins hold the overdraft, or wait on locks, sa signs in and
// runs a small statement. Both together and what the allocator may hold
// freed and uncounted (an eighth, allocation_account.h) keep the process
// within a quarter above the limit. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace marlix {

// Who may take sa's room: no one, a request's first chunk (not signed in
// yet: the sign-in may be sa's), or any chunk (sa).
enum class RoomRight { kNone, kFirstChunk, kAll };

class MemoryShare {
 public:
  // The part of the limit one login's requests may hold together: three
  // quarters.
  static std::uint64_t cap();

  // Takes `bytes`; false, with nothing taken, past cap().
  bool take(std::uint64_t bytes);
  // Takes `bytes` even past cap(): for bytes already held and counted
  // elsewhere, which move here.
  void force(std::uint64_t bytes) { taken_.fetch_add(bytes, std::memory_order_relaxed); }
  void give_back(std::uint64_t bytes) { taken_.fetch_sub(bytes, std::memory_order_relaxed); }
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }
  RoomRight room_right() const { return room_right_; }

 private:
  friend bool take_overdraft(std::uint64_t bytes, MemoryShare* share);
  friend void give_back_overdraft(std::uint64_t bytes, MemoryShare* share);

  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> overdraft_{0};  // of the overdraft
  RoomRight room_right_ = RoomRight::kNone;   // set once, when made
  friend MemoryShare* memory_share_for(std::string_view login);
};

// Takes `bytes` of the overdraft for `share`'s login (none: no login's
// part is looked at): false, with nothing taken, when the overdraft is full
// or the login would then hold more of it than is left free.
bool take_overdraft(std::uint64_t bytes, MemoryShare* share);
void give_back_overdraft(std::uint64_t bytes, MemoryShare* share);
// Bytes of the overdraft taken now.
std::uint64_t overdraft_in_use();

// Takes `bytes` of sa's room: false, with nothing taken, when it is full.
// The caller looks at the share's room_right first.
bool take_reserved_room(std::uint64_t bytes);
void give_back_reserved_room(std::uint64_t bytes);
// Bytes of sa's room taken now.
std::uint64_t reserved_room_in_use();

// The share of `login` ("" for connections that have not signed in).
MemoryShare* memory_share_for(std::string_view login);

}  // namespace marlix
