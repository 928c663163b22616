// RequestMemory: the share of the server-wide memory limit (memory_limit.h)
// that one request holds: every allocation made on its thread while it
// lives (AllocationAccount), its text, tokens, syntax trees, rows and
// intermediate values, and its reply until the reply has been sent. A
// session opens one per request, on the thread serving it, and keeps it
// until the reply is out; code that reads or answers the request charges
// the thread's current one (current_request_memory()), which then only
// asks whether the account was refused (the allocations themselves are
// counted), so a request past the limit fails with the limit's message
// instead of growing the process. Invariant: while a RequestMemory lives
// it is its thread's current one, unless an inner one lives; what it took
// is given back when it goes; what the session keeps past it (its account's
// net bytes) is handed over to the session's KeptMemory. Not thread-safe:
// one session thread.
#pragma once

#include "common/allocation_account.h"
#include "common/kept_memory.h"
#include "common/memory_charge.h"

namespace marlix {

class RequestMemory {
 public:
  // `share`: the login's part of the limit (none: the limit alone);
  // `kept`: what the session keeps between requests (none: nothing).
  explicit RequestMemory(MemoryShare* share = nullptr, KeptMemory* kept = nullptr);
  ~RequestMemory();
  RequestMemory(const RequestMemory&) = delete;
  RequestMemory& operator=(const RequestMemory&) = delete;

  MemoryCharge& charge() { return charge_; }
  const AllocationAccount& account() const { return account_; }
  // What a client refused by the limit is told: the account's refusal, or
  // the limit's message.
  std::string refusal_message() const;

 private:
  AllocationAccount account_;  // made first: the charge's own memory counts
  MemoryCharge charge_;
  RequestMemory* const outer_;
  MemoryShare* const share_;
  KeptMemory* const kept_;
};

// The charge of this thread's current request; none outside every request
// (a test, a start-up script), where nothing is charged.
MemoryCharge* current_request_memory();

}  // namespace marlix
