// UTF-8 <-> UTF-16LE with replacement characters in place of bad input.
#include "server/tds/codec/utf16.h"

#include <algorithm>

#include "common/utf8.h"

namespace marlix::tds {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Bytes str_to_utf16le(std::string_view text) {
  Bytes out;
  append_utf16le(out, text);
  return out;
}

void append_utf16le(Bytes& out, std::string_view text) {
  // Grown by doubling, so that many small appends copy the buffer a few
  // times in all rather than once each.
  const size_t need = out.size() + text.size() * 2;
  if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
  size_t i = 0;
  while (i < text.size()) {
    // ASCII is copied unit by unit; the stretches between are decoded. No
    // UTF-8 sequence, valid or not, runs across an ASCII byte, so decoding
    // a stretch alone gives what decoding the whole text would.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      const size_t at = out.size();
      out.resize(at + (end - i) * 2);
      for (uint8_t* p = out.data() + at; i < end; ++i, p += 2) {
        p[0] = static_cast<uint8_t>(text[i]);
        p[1] = 0;
      }
      continue;
    }
    size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    for (char32_t cp : utf8_decode(text.substr(i, end - i))) {
      if (cp >= 0x10000) {
        cp -= 0x10000;
        put_u16le(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
        put_u16le(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        put_u16le(out, static_cast<uint16_t>(cp));
      }
    }
    i = end;
  }
}

std::string utf16le_to_string_lossy(std::span<const uint8_t> bytes) {
  // Read in place (an odd last byte is a unit of its own, its high byte 0);
  // every SQL batch comes through here, most of it ASCII, which goes
  // straight into place a unit at a time.
  const size_t n = (bytes.size() + 1) / 2;
  auto unit = [&](size_t i) -> uint16_t {
    const uint16_t hi = 2 * i + 1 < bytes.size() ? bytes[2 * i + 1] : 0;
    return static_cast<uint16_t>(bytes[2 * i] | (hi << 8));
  };
  std::string out(n, '\0');
  size_t i = 0;
  for (; i < n; ++i) {
    const uint16_t u = unit(i);
    if (u >= 0x80) break;
    out[i] = static_cast<char>(u);
  }
  out.resize(i);
  for (; i < n; ++i) {
    const uint16_t u = unit(i);
    if (is_high_surrogate(u) && i + 1 < n && is_low_surrogate(unit(i + 1))) {
      utf8_append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      utf8_append(out, kReplacement);
    } else {
      utf8_append(out, u);
    }
  }
  return out;
}

Bytes truncate_utf16le(Bytes units, size_t max_units) {
  if (units.size() / 2 <= max_units) return units;
  size_t keep = max_units;
  // A high surrogate as the last kept unit would lose its partner.
  if (keep > 0) {
    const uint16_t last = static_cast<uint16_t>(units[2 * keep - 2] | (units[2 * keep - 1] << 8));
    if (is_high_surrogate(last)) --keep;
  }
  units.resize(2 * keep);
  return units;
}

}  // namespace marlix::tds
