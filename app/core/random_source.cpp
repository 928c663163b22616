#include "app/core/random_source.h"

#include <QRandomGenerator>

namespace marlix::app {

namespace {

// QRandomGenerator::system() reads the kernel's generator (getrandom) and is
// safe to share between threads.
class SystemRandomSource final : public RandomSource {
 public:
  quint64 next64() override { return QRandomGenerator::system()->generate64(); }
};

}  // namespace

RandomSource& systemRandomSource() {
  static SystemRandomSource source;
  return source;
}

}  // namespace marlix::app
