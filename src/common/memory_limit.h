// The server-wide limit on the memory that statements hold for rows (results
// being built, sorts, joins, groups, DISTINCT, set operations, window
// partitions, common table expressions), and the count of what is taken of
// it now. Holders take memory through MemoryCharge (memory_charge.h) in
// chunks, so the shared count moves rarely. A process that never sets a
// limit has none: only the server sets one, at start-up. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace marlix {

inline constexpr const char* kMemoryLimitEnv = "MARLIXSQL_MEMORY_LIMIT_MB";

// The limit in bytes; UINT64_MAX (the start value) is none.
void set_memory_limit(std::uint64_t bytes);
std::uint64_t memory_limit();
// Bytes taken by every charge at this moment.
std::uint64_t memory_in_use();

// Takes `bytes` of the limit; false, with nothing taken, when the count
// would pass the limit.
bool take_memory(std::uint64_t bytes);
// The same with `cap` in place of the limit.
bool take_memory_up_to(std::uint64_t bytes, std::uint64_t cap);
// Gives back bytes taken before.
void give_back_memory(std::uint64_t bytes);
// Takes `bytes` even past the limit: for bytes already held and counted
// elsewhere, which move here.
void force_take_memory(std::uint64_t bytes);

// The default limit: half of the machine's memory less the page caches'
// share (each open database's page pool takes up to a sixteenth of it, at
// most 256 MiB), and at least 256 MiB.
std::uint64_t default_memory_limit();
// MARLIXSQL_MEMORY_LIMIT_MB (digits, at least 1) in bytes; the default when
// unset, empty or anything else.
std::uint64_t memory_limit_from_env();

// Called by a charge the limit refused. After the refused statement has
// freed what it held, return_memory_after_refusal() on the same thread hands
// the allocator's free memory back to the system, so that a statement past
// the limit does not leave the process larger (the allocator would keep
// what it freed, per thread). Nothing happens unless this thread was refused.
void note_memory_refusal();
void return_memory_after_refusal();
// Hands the allocator's free memory back to the system: the free blocks
// inside every arena, and the free end of every arena anchored since the
// last time (the calling thread's included); does nothing where the
// allocator is not glibc's own.
void return_free_memory_to_system();
// Sets the allocator's bounds on the free memory kept at an arena's end
// (M_TRIM_THRESHOLD and M_TOP_PAD). An arena other than the first gives its
// end back only when one of its blocks is freed and the end passes them,
// never through the call that hands free memory back: once they are set
// here, return_free_memory_to_system lowers them for a moment and frees
// each arena's anchor, so that what every arena's sessions freed there
// goes back too.
void set_free_end_bounds(int trim_threshold, int top_pad);
// Anchors the calling thread's arena (once the bounds are set): a block of
// its own that the next return_free_memory_to_system frees, whichever
// thread calls it. A thread calls it when it may have freed memory into
// its arena since the anchors were last freed (anchor_epoch() moved on
// from what this returned; 0 when it could not anchor).
std::uint64_t anchor_thread_arena();
std::uint64_t anchor_epoch();

// The error text of a statement that would pass the limit: it names the
// limit and the variable that sets it.
std::string memory_limit_message();

}  // namespace marlix
