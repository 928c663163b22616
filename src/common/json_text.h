// The scan both JSON directions share: where a run of string bytes that need
// no escape ends. Those are all bytes but the quotation mark, the reverse
// solidus and the codes below 0x20; they are looked at eight at a time, for
// the long texts of batches and result sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace marlix {

// The first position at or after `i` whose byte needs an escape (or, with
// kStopAtNonAscii, is not ASCII), or s.size().
template <bool kStopAtNonAscii = false>
inline size_t json_plain_run_end(std::string_view s, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const char* p = s.data();
  const size_t n = s.size();
  while (n - i >= 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t backslash = w ^ (kOnes * '\\');
    // A byte is zero (or below 0x20) exactly when its lane shows the high bit.
    uint64_t hit =
        ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w);
    if constexpr (kStopAtNonAscii) hit |= w;
    if (hit & kHighs) break;
    i += 8;
  }
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\' || (kStopAtNonAscii && c >= 0x80)) break;
    ++i;
  }
  return i;
}

}  // namespace marlix
