/*
 * Finds the client's ENCRYPTION byte by walking the 5-byte PRELOGIN option entries: an option
 * token, then a big-endian u16 offset and a big-endian u16 length.
 */
#include "server/tds/codec/prelogin.h"

#include <cstddef>

namespace marlix::tds {

std::optional<uint8_t> prelogin_encryption(std::span<const uint8_t> payload) {
  for (size_t pos = 0; pos < payload.size() && payload[pos] != 0xFF; pos += 5) {
    if (payload.size() - pos < 5) break;
    const uint8_t option = payload[pos];
    const size_t offset = (size_t{payload[pos + 1]} << 8) | payload[pos + 2];
    const size_t length = (size_t{payload[pos + 3]} << 8) | payload[pos + 4];
    if (option != 0x01 || length == 0 || offset >= payload.size()) continue;
    // Only the first data byte is read, so any nonzero length is enough.
    return payload[offset];
  }
  return std::nullopt;
}

}  // namespace marlix::tds
