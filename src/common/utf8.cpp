#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace marlix {
namespace {

// The allowed range of a sequence's second byte, by its first byte; the
// narrow ranges exclude overlong forms (E0, F0), surrogates (ED) and code
// points above U+10FFFF (F4). `need` is the number of continuation bytes;
// 0 marks a byte that starts no sequence.
struct Lead {
  std::uint8_t need;
  std::uint8_t lo;
  std::uint8_t hi;
};

inline Lead lead_of(std::uint8_t b0) {
  if (b0 >= 0xC2 && b0 <= 0xDF) return {1, 0x80, 0xBF};
  if (b0 >= 0xE0 && b0 <= 0xEF)
    return {2, b0 == 0xE0 ? std::uint8_t{0xA0} : std::uint8_t{0x80},
            b0 == 0xED ? std::uint8_t{0x9F} : std::uint8_t{0xBF}};
  if (b0 >= 0xF0 && b0 <= 0xF4)
    return {3, b0 == 0xF0 ? std::uint8_t{0x90} : std::uint8_t{0x80},
            b0 == 0xF4 ? std::uint8_t{0x8F} : std::uint8_t{0xBF}};
  return {0, 0, 0};
}

inline std::size_t sequence_length(const std::uint8_t* p, std::size_t avail) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  const Lead l = lead_of(b0);
  if (l.need == 0 || avail <= l.need) return 0;
  if (p[1] < l.lo || p[1] > l.hi) return 0;
  for (std::size_t k = 2; k <= l.need; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return l.need + 1u;
}

// Decodes one character at `pos`; returns its length in bytes (at least 1)
// and stores the character, or U+FFFD for an invalid sequence, in `out`.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  const Lead l = lead_of(b0);
  if (l.need == 0) {
    out = 0xFFFD;
    return 1;
  }
  char32_t cp = b0 & (0x3F >> l.need);
  std::size_t i = 1;
  for (; i <= l.need; ++i) {
    if (pos + i >= s.size()) break;
    const auto b = static_cast<std::uint8_t>(s[pos + i]);
    const std::uint8_t min = i == 1 ? l.lo : 0x80;
    const std::uint8_t max = i == 1 ? l.hi : 0xBF;
    if (b < min || b > max) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i <= l.need) {
    out = 0xFFFD;
    return i;
  }
  out = cp;
  return l.need + 1u;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (i < n) {
    // Sixteen ASCII bytes at once, then eight: a text is mostly ASCII, and
    // a scan checks the texts it does not read too.
    while (n - i >= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if ((a | b) & kHighBits) break;
      i += 16;
    }
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (!(word & kHighBits)) i += 8;
    }
    if (i == n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  return sequence_length(reinterpret_cast<const std::uint8_t*>(s.data()) + i, s.size() - i);
}

Utf8Char utf8_char_at(std::string_view s, std::size_t i) {
  Utf8Char c{};
  c.length = decode_one(s, i, c.value);
  return c;
}

void utf8_append(std::string& out, char32_t c) {
  if (!is_scalar_value(c)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 2);
  } else if (c < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (c >> 12)),
                       static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 4);
  }
}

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
    // A well-formed sequence is its own encoding: copied, not re-encoded.
    if (const std::size_t len = utf8_sequence_length(bytes, pos)) {
      out.append(bytes.data() + pos, len);
      pos += len;
      continue;
    }
    char32_t c;
    pos += decode_one(bytes, pos, c);
    utf8_append(out, c);
  }
  return out;
}

}  // namespace marlix
