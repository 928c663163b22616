// The text of an SQL batch message.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace marlix::tds {

// Skips the ALL_HEADERS block when its u32 total length is above 3 and at
// most the payload length; the rest is UTF-16LE when its length is even,
// else UTF-8 (invalid sequences become U+FFFD).
std::string parse_sql_batch(std::span<const uint8_t> payload);

}  // namespace marlix::tds
