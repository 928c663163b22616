/*
 * Turns an SQL batch payload into text: an ALL_HEADERS length at its start is skipped only when it
 * is plausible, and the remaining bytes are decoded according to whether their count is even.
 */
#include "server/tds/codec/sql_batch.h"

#include <string_view>

#include "common/utf8.h"
#include "server/tds/codec/byte_reader.h"
#include "server/tds/codec/utf16.h"

namespace marlix::tds {

std::string parse_sql_batch(std::span<const uint8_t> payload) {
  size_t skip = 0;
  if (payload.size() > 3) {
    const uint64_t headers = ByteReader::le(payload.first(4));
    // Equal to the payload length: headers and an empty batch.
    if (headers > 3 && headers <= payload.size()) skip = headers;
  }
  auto rest = payload.subspan(skip);
  // An odd count cannot be whole UTF-16 units, so a 5-byte rest is read as UTF-8.
  if (rest.size() % 2 != 0) {
    return utf8_from_bytes_lossy(
        std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  }
  return utf16le_to_string_lossy(rest);
}

}  // namespace marlix::tds
