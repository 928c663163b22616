// SharedSchema: one table's schema as readers share it, copied once after
// each change instead of once per statement. The copy lives in memory the
// engine keeps for every request, counted to none (UncountedAllocations),
// whichever request makes or drops it last. Thread-safe: any number of
// readers at once get (and may make) the copy; reset needs the owner's
// exclusive hold of the schema, so that no reader copies it meanwhile.
// Readers of a made copy take no lock: the copy is written once, under the
// lock, before a release store says it is there, and is not written again
// until a reset, which no reader overlaps.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "catalog/schema.h"

namespace marlix::catalog {

class SharedSchema {
 public:
  SharedSchema() = default;
  // A moved or copied schema starts without a copy.
  SharedSchema(const SharedSchema&) {}
  SharedSchema& operator=(const SharedSchema&) {
    reset();
    return *this;
  }

  // The copy of `schema` (the owner's, unchanged since the last reset),
  // made now when there is none.
  std::shared_ptr<const TableSchema> get(const TableSchema& schema) const;
  // Drops the copy: the schema is about to change.
  void reset();

 private:
  mutable std::mutex mu_;  // held to make or drop the copy
  mutable std::atomic<bool> made_{false};
  mutable std::shared_ptr<const TableSchema> copy_;  // written under mu_
};

}  // namespace marlix::catalog
