// RandomSource: where generated secrets get their randomness, behind one
// interface so tests can script or seed it. systemRandomSource() is the
// operating system's cryptographically secure generator.
#pragma once

#include <QtGlobal>

namespace marlix::app {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Eight fresh random bytes read as one unsigned 64-bit value.
  virtual quint64 next64() = 0;
};

// The system's secure generator; lives for the whole process, any thread.
RandomSource& systemRandomSource();

}  // namespace marlix::app
