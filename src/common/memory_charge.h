// MemoryCharge: the share of the server-wide memory limit (memory_limit.h)
// that one holder of rows has taken. Invariant: the bytes it has taken of
// the shared count are reserved(), at least used() while every add has
// succeeded; they are given back when the charge is released, destroyed or
// moved from. The shared count moves once per chunk, not per row, so adding
// is a few instructions. Inside a request whose allocations are counted
// (allocation_account.h) a charge takes nothing of the shared count: an add
// fails once the request's account was refused (looked at once per 64 KiB
// added), and a large one (bytes about to be held) first makes room for
// itself in the account. Not thread-safe: one holder, one
// thread.
#pragma once

#include <cstdint>
#include <utility>

#include "common/result.h"

namespace marlix {

class MemoryCharge {
 public:
  // Bytes taken from the shared count at a time (more when one add needs it).
  static constexpr std::uint64_t kChunk = 256 * 1024;

  MemoryCharge() = default;
  ~MemoryCharge() { release(); }
  // Inline, as release: a statement makes, moves and drops dozens of
  // charges, most of which never take anything.
  MemoryCharge(MemoryCharge&& other) noexcept
      : used_(std::exchange(other.used_, 0)),
        reserved_(std::exchange(other.reserved_, 0)),
        counted_to_(std::exchange(other.counted_to_, 0)) {}
  MemoryCharge& operator=(MemoryCharge&& other) noexcept {
    if (this != &other) {
      release();
      used_ = std::exchange(other.used_, 0);
      reserved_ = std::exchange(other.reserved_, 0);
      counted_to_ = std::exchange(other.counted_to_, 0);
    }
    return *this;
  }
  // A copy of what a charge covers is charged by whoever keeps it: a copied
  // charge starts empty.
  MemoryCharge(const MemoryCharge&) noexcept {}
  MemoryCharge& operator=(const MemoryCharge&) noexcept { return *this; }

  // Counts `bytes` more; fails with the limit's error (Error::memory_limit)
  // when the shared count cannot cover them. The bytes stay counted either
  // way, so a later add after a failure fails too unless room was freed.
  Status add(std::uint64_t bytes) {
    used_ += bytes;
    if (used_ <= reserved_ || used_ <= counted_to_) return {};
    return reserve(bytes);
  }
  // Counts `bytes` fewer (rows let go while the holder goes on); what was
  // taken of the shared count stays reserved until the charge is released.
  void drop(std::uint64_t bytes) { used_ -= bytes < used_ ? bytes : used_; }
  // Counts `bytes` fewer (what the holder freed), at most used(); keeps at
  // most a chunk taken beyond what is used.
  void remove(std::uint64_t bytes);
  // Takes over what `other` holds (rows moved from its holder to this one's).
  void absorb(MemoryCharge&& other);
  // Gives back everything; the charge is empty afterwards.
  void release() {
    if (reserved_ > 0) give_back_reserved();
    used_ = 0;
    counted_to_ = 0;
  }

  std::uint64_t used() const { return used_; }
  std::uint64_t reserved() const { return reserved_; }

  // Charges never make the results that carry them differ.
  friend bool operator==(const MemoryCharge&, const MemoryCharge&) { return true; }

 private:
  // `added`: the bytes of the add that passed what is reserved.
  Status reserve(std::uint64_t added);
  // Gives back what is reserved.
  void give_back_reserved();

  std::uint64_t used_ = 0;
  std::uint64_t reserved_ = 0;
  // Inside a counted request: adds up to this need no look at the account
  // (the allocations themselves are counted; a refusal is seen at most
  // kCountedAhead later, or at the statement's next stop check).
  std::uint64_t counted_to_ = 0;
  static constexpr std::uint64_t kCountedAhead = 64 * 1024;
};

}  // namespace marlix
