// The size bound of text built by operators and functions, so that a single
// call cannot exhaust memory however its arguments were chosen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/allocation_account.h"
#include "common/result.h"

namespace marlix::executor {

inline constexpr std::uint64_t kMaxTextBytes = 16u * 1024u * 1024u;

// Success when a result of `bytes` bytes is allowed; else the error naming
// `what` (an operator or function name), or the memory limit's when the
// running request has no room for it (checked before it is built, so that
// sessions at once do not each pass the limit by a text).
inline Status check_text_size(std::uint64_t bytes, std::string_view what) {
  if (bytes > kMaxTextBytes)
    return err(std::string(what) + " result exceeds the limit of " + std::to_string(kMaxTextBytes) +
               " bytes");
  return make_room_for(bytes);
}

}  // namespace marlix::executor
