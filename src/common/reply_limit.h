// The most one reply of the server may carry. A JSON client reads at most
// 2^28 - 1 bytes per frame, so no larger reply can be read; a TDS batch's
// answer is built whole before it is sent, and is held to the same bound so
// that one request cannot make the server hold gigabytes of reply text. A
// reply that would pass it is replaced by kReplyTooLarge.
#pragma once

#include <cstddef>

namespace marlix {

inline constexpr std::size_t kMaxReplyBytes = (std::size_t{1} << 28) - 1;
inline constexpr const char* kReplyTooLarge =
    "the result is larger than one reply can carry (256 MiB)";

}  // namespace marlix
