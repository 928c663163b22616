// RequestMemory: the share of the server-wide memory limit (memory_limit.h)
// that one request holds besides the rows of its statements: the tokens and
// syntax trees of its text, and its reply until the reply has been sent. A
// session opens one per request, on the thread serving it, and keeps it
// until the reply is out; code that reads or answers the request charges
// the thread's current one (current_request_memory()), so a request past
// the limit fails with the limit's message instead of growing the process.
// Invariant: while a RequestMemory lives it is its thread's current one,
// unless an inner one lives; what it charged is given back when it goes.
// Not thread-safe: one session thread.
#pragma once

#include "common/memory_charge.h"

namespace marlix {

class RequestMemory {
 public:
  RequestMemory();
  ~RequestMemory();
  RequestMemory(const RequestMemory&) = delete;
  RequestMemory& operator=(const RequestMemory&) = delete;

  MemoryCharge& charge() { return charge_; }

 private:
  MemoryCharge charge_;
  RequestMemory* const outer_;
};

// The charge of this thread's current request; none outside every request
// (a test, a start-up script), where nothing is charged.
MemoryCharge* current_request_memory();

}  // namespace marlix
