// Date and time texts of the built-in functions: the clock in the layout
// "%Y-%m-%d %H:%M:%S" and the reading of such texts for date differences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlix::executor {

// The current local / UTC date and time, e.g. "2024-05-07 13:45:09".
std::string current_local_datetime();
std::string current_utc_datetime();

// Seconds since 1970-01-01 00:00:00 of a text of the form
// "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" (midnight); nothing may follow.
// None for any other text or an impossible date or time.
std::optional<std::int64_t> parse_datetime_seconds(std::string_view text);

}  // namespace marlix::executor
