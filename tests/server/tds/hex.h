// Byte strings written as hex in tests: "FD 11 00" and UTF-16LE pieces.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "server/tds/codec/bytes.h"

namespace marlix::tds::testing {

// Pairs of hex digits; anything else (spaces, '|') is skipped.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// ASCII text as UTF-16LE.
inline Bytes ucs2(std::string_view ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace marlix::tds::testing
