// Decoding follows the Unicode "maximal subpart" rule, so a broken sequence is
// replaced by exactly one U+FFFD and decoding resumes at the first byte that
// could not continue it.
#include "executor/utf8.h"

#include "catalog/utf8.h"

#include <cstdint>

namespace marlix::executor {
namespace {

// Decodes one character at `pos`; returns its length in bytes (at least 1)
// and stores the character, or U+FFFD for an invalid sequence, in `out`.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need;
  char32_t cp;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    out = 0xFFFD;
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) break;
    const auto b = static_cast<std::uint8_t>(s[pos + i]);
    const std::uint8_t min = (i == 1) ? lo : 0x80;
    const std::uint8_t max = (i == 1) ? hi : 0xBF;
    if (b < min || b > max) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i <= need) {
    out = 0xFFFD;
    return i;
  }
  out = cp;
  return need + 1;
}

}  // namespace

std::vector<char32_t> utf8_decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    pos += decode_one(text, pos, c);
    out.push_back(c);
  }
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  catalog::append_utf8(out, is_scalar_value(c) ? c : char32_t{0xFFFD});
}

std::string utf8_encode(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) utf8_append(out, c);
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) {
    char32_t c;
    pos += decode_one(text, pos, c);
  }
  return n;
}

std::size_t utf8_byte_offset(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    char32_t c;
    pos += decode_one(text, pos, c);
  }
  return pos;
}

std::string utf8_from_bytes_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t c;
    pos += decode_one(bytes, pos, c);
    utf8_append(out, c);
  }
  return out;
}

}  // namespace marlix::executor
