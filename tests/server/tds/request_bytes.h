// What TDS clients send, built byte by byte for tests: little-endian
// integers, UTF-16LE text, LOGIN7 payloads, and RPC procedure names,
// parameters and the value types drivers use for them.
#pragma once

#include <cstdint>
#include <string>

#include "server/tds/codec/bytes.h"
#include "server/tds/codec/utf16.h"
#include "server/tds/hex.h"

namespace marlix::tds::testing {

inline Bytes u16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes u32(uint32_t v) {
  return cat({u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16))});
}
inline Bytes u64(uint64_t v) {
  return cat({u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32))});
}
inline Bytes w(const std::string& s) { return str_to_utf16le(s); }
inline const Bytes kCollation = {0x09, 0x04, 0xD0, 0x00, 0x34};

// A LOGIN7 payload with the three text fields after the 94-byte fixed part;
// the password is obfuscated as clients do it.
inline Bytes login7(const std::string& user, const std::string& password,
                    const std::string& database) {
  Bytes fixed(94, 0);
  Bytes data;
  auto place = [&](size_t offset_pos, const Bytes& bytes) {
    const size_t off = fixed.size() + data.size();
    fixed[offset_pos] = static_cast<uint8_t>(off);
    fixed[offset_pos + 1] = static_cast<uint8_t>(off >> 8);
    fixed[offset_pos + 2] = static_cast<uint8_t>(bytes.size() / 2);
    fixed[offset_pos + 3] = static_cast<uint8_t>((bytes.size() / 2) >> 8);
    data.insert(data.end(), bytes.begin(), bytes.end());
  };
  Bytes pw = w(password);
  for (auto& b : pw) b = static_cast<uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
  place(40, w(user));
  place(44, pw);
  place(68, w(database));
  return cat({fixed, data});
}

// The ALL_HEADERS block drivers put before an RPC call (a transaction
// descriptor header).
inline Bytes all_headers() { return cat({u32(22), u32(18), u16(2), Bytes(8, 0), u32(1)}); }
// A procedure by name, with the option flags.
inline Bytes named_proc(const std::string& name) {
  return cat({u16(static_cast<uint16_t>(w(name).size() / 2)), w(name), u16(0)});
}
// One RPC parameter: name, status flags, then its type and value.
inline Bytes param(const std::string& name, const Bytes& type_and_value, uint8_t status = 0) {
  return cat({{static_cast<uint8_t>(w(name).size() / 2)}, w(name), {status}, type_and_value});
}
inline Bytes nvarchar(const std::string& s) {
  const Bytes v = w(s);
  return cat({{0xE7}, u16(8000), kCollation, u16(static_cast<uint16_t>(v.size())), v});
}
inline Bytes intn(int32_t v) { return cat({{0x26, 4, 4}, u32(static_cast<uint32_t>(v))}); }

}  // namespace marlix::tds::testing
