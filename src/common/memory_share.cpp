/*
 * Keeps three counts beside the server-wide limit: each login's share, capped at three quarters of
 * the limit; the overdraft, a sixteenth of the limit, with each login's part of it; and sa's room,
 * another sixteenth. Every take runs a compare-exchange loop that tests the bound against the
 * latest count, so racing takers cannot together pass it; give-backs subtract without checks.
 * memory_share_for makes one share per login name on first use, under a lock, and fixes its room
 * right then.
 */
#include "common/memory_share.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/ascii.h"
#include "common/memory_limit.h"

namespace marlix {

std::uint64_t MemoryShare::cap() {
  const std::uint64_t limit = memory_limit();
  // Written as limit minus a quarter rather than limit * 3 / 4 so that UINT64_MAX (no limit)
  // cannot overflow; a limit of 400 MiB gives 300 MiB.
  return limit - limit / 4;
}

bool MemoryShare::take(std::uint64_t bytes) {
  const std::uint64_t cap = MemoryShare::cap();
  std::uint64_t now = taken_.load(std::memory_order_relaxed);
  do {
    // bytes > cap is tested first so that cap - bytes cannot wrap below zero.
    if (bytes > cap || now > cap - bytes) return false;
  } while (!taken_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

namespace {

std::atomic<std::uint64_t> g_overdraft{0};

}  // namespace

bool take_overdraft(std::uint64_t bytes, MemoryShare* share) {
  if (bytes == 0) return true;
  const std::uint64_t pool = memory_limit() / 16;
  const std::uint64_t mine =
      share != nullptr ? share->overdraft_.load(std::memory_order_relaxed) : 0;
  std::uint64_t now = g_overdraft.load(std::memory_order_relaxed);
  // Example: pool 64, taken 20, this login 10, asking 10: free afterwards is 34 and the login
  // would hold 20, so it is allowed.
  do {
    if (bytes > pool || now > pool - bytes) return false;
    // What the login holds afterwards stays within what is left free.
    if (share != nullptr && mine + bytes > pool - now - bytes) return false;
  } while (!g_overdraft.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  // The login's part is added only after the shared count took the bytes, so a failed take changes
  // neither.
  if (share != nullptr) share->overdraft_.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void give_back_overdraft(std::uint64_t bytes, MemoryShare* share) {
  if (bytes == 0) return;
  if (share != nullptr) share->overdraft_.fetch_sub(bytes, std::memory_order_relaxed);
  g_overdraft.fetch_sub(bytes, std::memory_order_relaxed);
}

std::uint64_t overdraft_in_use() { return g_overdraft.load(std::memory_order_relaxed); }

namespace {

std::atomic<std::uint64_t> g_room{0};

}  // namespace

bool take_reserved_room(std::uint64_t bytes) {
  const std::uint64_t room = memory_limit() / 16;
  std::uint64_t now = g_room.load(std::memory_order_relaxed);
  do {
    if (bytes > room || now > room - bytes) return false;
  } while (!g_room.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void give_back_reserved_room(std::uint64_t bytes) {
  g_room.fetch_sub(bytes, std::memory_order_relaxed);
}

std::uint64_t reserved_room_in_use() { return g_room.load(std::memory_order_relaxed); }

MemoryShare* memory_share_for(std::string_view login) {
  static std::mutex mu;
  // Never freed: a request may hold its share while the process ends.
  static auto* shares = new std::map<std::string, std::unique_ptr<MemoryShare>, std::less<>>();
  std::lock_guard<std::mutex> lock(mu);
  auto it = shares->find(login);
  if (it == shares->end()) {
    auto share = std::make_unique<MemoryShare>();
    // "sa" matches in any letter case; the empty name, a connection not yet signed in, may take
    // only a first chunk.
    share->room_right_ = ascii_iequals(login, "sa") ? RoomRight::kAll
                         : login.empty()            ? RoomRight::kFirstChunk
                                                    : RoomRight::kNone;
    it = shares->emplace(std::string(login), std::move(share)).first;
  }
  return it->second.get();
}

}  // namespace marlix
