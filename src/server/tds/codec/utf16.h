// UTF-16LE, the text encoding of every TDS field. Encoding never fails:
// bytes that are not valid UTF-8 each become U+FFFD. Decoding never fails
// either: an unpaired surrogate becomes U+FFFD.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "server/tds/codec/bytes.h"

namespace marlix::tds {

// The text's UTF-16 code units (characters outside the basic plane as
// surrogate pairs), each low byte first.
Bytes str_to_utf16le(std::string_view text);
// The same units appended to `out`.
void append_utf16le(Bytes& out, std::string_view text);

// The bytes taken in pairs, low byte first, as UTF-16 code units (an odd
// last byte is a unit whose high byte is 0), decoded to UTF-8.
std::string utf16le_to_string_lossy(std::span<const uint8_t> bytes);

// The longest prefix of UTF-16LE `units` (an even byte count) holding at
// most `max_units` code units without cutting a surrogate pair.
Bytes truncate_utf16le(Bytes units, size_t max_units);

}  // namespace marlix::tds
