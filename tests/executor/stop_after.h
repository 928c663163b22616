// A stop check for tests: it answers "go on" to its first questions and
// gives its reason from its `after`th question on.
#pragma once

#include <optional>
#include <string>

#include "executor/statement_stop.h"

namespace marlix::executor::testing {

class StopAfter : public StopCheck {
 public:
  explicit StopAfter(int after) : after_(after) {}
  std::optional<std::string> stop_reason() override {
    if (++asked_ < after_) return std::nullopt;
    return std::string("stopped for the test");
  }
  int asked() const { return asked_; }

 private:
  const int after_;
  int asked_ = 0;
};

}  // namespace marlix::executor::testing
