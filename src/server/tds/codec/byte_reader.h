// ByteReader: a cursor over a client's message that never reads past its end.
// Every read is preceded by has(); a read that would run past the end is a
// programming error: an assertion in debug builds, and otherwise cut short
// at the end, never an out-of-bounds access.
// Borrows the bytes; the caller keeps them alive.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace marlix::tds {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data, size_t pos = 0)
      : data_(data), pos_(pos <= data.size() ? pos : data.size()) {}

  size_t pos() const { return pos_; }
  size_t size() const { return data_.size(); }
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ >= data_.size(); }
  // True when n more bytes can be read; never overflows.
  bool has(size_t n) const { return n <= remaining(); }

  uint8_t u8() { return take(1)[0]; }
  uint16_t u16le() { return static_cast<uint16_t>(le(take(2))); }
  uint32_t u32le() { return static_cast<uint32_t>(le(take(4))); }
  uint64_t u64le() { return le(take(8)); }
  std::span<const uint8_t> bytes(size_t n) { return take(n); }
  void skip(size_t n) { take(n); }

  // An unsigned little-endian integer of up to 8 bytes.
  static uint64_t le(std::span<const uint8_t> b) {
    assert(b.size() <= 8);
    uint64_t v = 0;
    for (size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
    return v;
  }

 private:
  std::span<const uint8_t> take(size_t n) {
    assert(has(n));
    if (!has(n)) n = remaining();
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  std::span<const uint8_t> data_;
  size_t pos_;
};

}  // namespace marlix::tds
