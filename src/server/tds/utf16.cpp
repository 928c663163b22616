// UTF-8 <-> UTF-16LE with replacement characters in place of bad input.
#include "server/tds/utf16.h"

namespace marlix::tds {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i past it. Overlong forms,
// surrogates, values past U+10FFFF and cut sequences give U+FFFD for one byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  // Bytes below 0x80 stand for themselves and take one byte.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte sets the length, its payload bits and the least value allowed for that length.
  // An overlong form such as C0 80 decodes to 0, which is below 0x80, so it is rejected.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte, or a lead byte of F8 or above, is replaced on its own.
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so each continuation byte after it later yields its own
      // U+FFFD.
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, which is below 0x800, and ED A0 80 decodes to 0xD800, a
  // surrogate; both are replaced.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Bytes str_to_utf16le(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    // Code points from U+10000 up become a surrogate pair. For U+1F600, subtracting 0x10000 gives
    // 0xF600, which splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_u16le(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      put_u16le(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put_u16le(out, static_cast<uint16_t>(cp));
    }
  }
  return out;
}

std::string utf16le_to_string_lossy(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> units;
  units.reserve((bytes.size() + 1) / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    // An odd trailing byte becomes a unit whose high byte is 0.
    const uint16_t hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    units.push_back(static_cast<uint16_t>(bytes[i] | (hi << 8)));
  }
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t u = units[i];
    // Only a high surrogate directly followed by a low one is recombined; any lone surrogate
    // becomes U+FFFD.
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      put_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      put_utf8(out, kReplacement);
    } else {
      put_utf8(out, u);
    }
  }
  return out;
}

Bytes truncate_utf16le(Bytes units, size_t max_units) {
  // The limit counts whole two-byte units, so an odd last byte is not counted.
  if (units.size() / 2 <= max_units) return units;
  size_t keep = max_units;
  // A high surrogate as the last kept unit would lose its partner.
  if (keep > 0) {
    const uint16_t last = static_cast<uint16_t>(units[2 * keep - 2] | (units[2 * keep - 1] << 8));
    // For example, with max_units 3 and a high surrogate as the third unit, only two units (4
    // bytes) are kept.
    if (is_high_surrogate(last)) --keep;
  }
  units.resize(2 * keep);
  return units;
}

}  // namespace marlix::tds
