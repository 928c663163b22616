// The size bound of text built by operators and functions, so that a single
// call cannot exhaust memory however its arguments were chosen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace marlix::executor {

inline constexpr std::uint64_t kMaxTextBytes = 16u * 1024u * 1024u;

// Success when a result of `bytes` bytes is allowed; else the error naming
// `what` (an operator or function name).
inline Status check_text_size(std::uint64_t bytes, std::string_view what) {
  if (bytes <= kMaxTextBytes) return {};
  return err(std::string(what) + " result exceeds the limit of " + std::to_string(kMaxTextBytes) +
             " bytes");
}

}  // namespace marlix::executor
