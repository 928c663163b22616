#include "catalog/unicode_text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace marlix::catalog {
namespace {

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

}  // namespace

std::string unicode_upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString u = to_icu(s);
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string unicode_lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = to_icu(s);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_unicode_white_space(char32_t c) {
  // Requests trim and split their texts many times over; ASCII, the common
  // case, is decided here (its White_Space is tab to carriage return and the
  // space), the rest by the tables.
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_unicode_white_space(std::string_view s, bool start, bool end) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  // Printable ASCII at the ends being trimmed is no white space: most texts
  // start and end so, and are given back at once.
  auto printable = [](uint8_t c) { return c > 0x20 && c < 0x7F; };
  if (n > 0 && (!start || printable(p[0])) && (!end || printable(p[n - 1]))) return s;
  int32_t b = 0, e = n;
  if (start) {
    while (b < e) {
      int32_t i = b;
      UChar32 c;
      U8_NEXT(p, i, e, c);
      if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
      b = i;
    }
  }
  if (end) {
    while (e > b) {
      int32_t i = e;
      UChar32 c;
      U8_PREV(p, b, i, c);
      if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
      e = i;
    }
  }
  return s.substr(static_cast<size_t>(b), static_cast<size_t>(e - b));
}

}  // namespace marlix::catalog
