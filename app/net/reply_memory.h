// ReplyMemory: where the framed JSON client takes the memory that holds a
// reply's bytes while they arrive. Taking it throws std::bad_alloc when the
// system has none to give, as any allocation does, so the reader fails that
// one request instead of the application; tests set a limit that fails the
// same way without exhausting the machine. The limit is process-wide and
// read with relaxed atomics: it only ever changes in tests, between requests.
#pragma once

#include <QByteArray>

#include <optional>

namespace marlix::app {

class ReplyMemory {
 public:
  // Gives `buffer` room for `bytes` in one block (no growth step copies it
  // later). Throws std::bad_alloc when the memory, or the test's limit, runs
  // out; `buffer` is then unchanged.
  static void reserve(QByteArray& buffer, qint64 bytes);

  // A reply buffer that would need more than `bytes` fails as if memory ran
  // out; none lifts the limit.
  static void setLimitForTesting(std::optional<qint64> bytes);
};

}  // namespace marlix::app
