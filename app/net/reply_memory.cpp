/*
 * Keeps one process-wide cap on reply buffers and checks it before a buffer grows; while no cap is
 * set, only a real allocation failure throws.
 */
#include "app/net/reply_memory.h"

#include <atomic>
#include <new>

namespace marlix::app {
namespace {

std::atomic<qint64> limit{-1};  // -1: none

}  // namespace

void ReplyMemory::reserve(QByteArray& buffer, qint64 bytes) {
  // When the buffer already has room, nothing is reserved and the cap is not checked.
  if (bytes <= buffer.capacity()) return;
  const qint64 cap = limit.load(std::memory_order_relaxed);
  if (cap >= 0 && bytes > cap) throw std::bad_alloc();
  buffer.reserve(static_cast<qsizetype>(bytes));
}

void ReplyMemory::setLimitForTesting(std::optional<qint64> bytes) {
  limit.store(bytes ? *bytes : -1, std::memory_order_relaxed);
}

}  // namespace marlix::app
