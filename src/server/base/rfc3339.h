// RFC 3339 time texts as the security records and audit lines store them:
// UTC written with the offset "+00:00" (never "Z"), a fraction only when the
// sub-second part is not zero, in 3, 6 or 9 digits, the fewest that show it
// exactly. Any RFC 3339 text is accepted when reading. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlix::server {

// One instant and the UTC offset it was written with.
struct Rfc3339Time {
  int64_t unix_seconds = 0;  // seconds since 1970-01-01T00:00:00Z
  uint32_t nanos = 0;        // 0 .. 999'999'999
  int32_t offset_seconds = 0;
};

// None when `text` is not an RFC 3339 date-time.
std::optional<Rfc3339Time> parse_rfc3339(std::string_view text);

// The instant written in its own offset.
std::string format_rfc3339(const Rfc3339Time& t);

// The current UTC time.
std::string now_rfc3339();
// The same appended to `out`: a caller that keeps its buffer allocates
// nothing.
void append_now_rfc3339(std::string& out);

// `text` plus 90 days, in the offset of `text`; empty text (never expires)
// when `text` does not parse.
std::string password_expiry_from(std::string_view text);

}  // namespace marlix::server
