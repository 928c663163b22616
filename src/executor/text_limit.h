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

// A text as an error message quotes it: whole when short, else its first
// kQuotedInErrorBytes (whole characters) and "...", so that a failure on a
// text of megabytes neither builds nor carries megabytes per row.
inline constexpr std::size_t kQuotedInErrorBytes = 100;
inline std::string quoted_in_error(std::string_view text) {
  if (text.size() <= kQuotedInErrorBytes) return "'" + std::string(text) + "'";
  std::size_t end = kQuotedInErrorBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return "'" + std::string(text.substr(0, end)) + "...'";
}

}  // namespace marlix::executor
