#include "common/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define MARLIX_CRC32C_X86 1
#endif

namespace marlix {
namespace {

// kTables[0] is the classic byte table; kTables[k][i] is the CRC of byte i
// followed by k zero bytes, which lets eight bytes be folded in one step.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

#ifdef MARLIX_CRC32C_X86
// Long inputs run as three lanes of kLane bytes at once: the instruction's
// latency is three times its issue interval, so one chain of steps leaves
// two thirds of the unit idle. The CRC register (before the final XOR) is
// linear: running it over a||b equals running it over a, extending that by
// |b| zero bytes, and XOR-ing the register of b run from zero. Extending by
// kLane zeros is a fixed linear map, applied byte by byte from kShift.
constexpr size_t kLane = 512;

using ShiftTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr uint32_t extend_by_zeros(uint32_t c, size_t n) {
  for (; n > 0; --n) c = kTables[0][c & 0xFF] ^ (c >> 8);
  return c;
}

constexpr ShiftTables make_shift_tables() {
  std::array<uint32_t, 32> bit{};
  for (int b = 0; b < 32; ++b) bit[b] = extend_by_zeros(uint32_t{1} << b, kLane);
  ShiftTables t{};
  for (int j = 0; j < 4; ++j)
    for (uint32_t v = 0; v < 256; ++v)
      for (int b = 0; b < 8; ++b)
        if (v & (1u << b)) t[j][v] ^= bit[8 * j + b];
  return t;
}

constexpr ShiftTables kShift = make_shift_tables();

inline uint32_t shift_lane(uint32_t c) {
  return kShift[0][c & 0xFF] ^ kShift[1][(c >> 8) & 0xFF] ^ kShift[2][(c >> 16) & 0xFF] ^
         kShift[3][c >> 24];
}

// The instruction computes the same reflected CRC-32C step as the tables, so
// the running value carries over between the byte and the word forms.
__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  // Only the three-lane stripes start aligned: a short input (a log
  // record) pays no byte steps at its head, unaligned words cost nothing.
  if (n >= 3 * kLane)
    for (; (reinterpret_cast<uintptr_t>(p) & 7) != 0; --n, ++p) c = _mm_crc32_u8(c, *p);
  for (; n >= 3 * kLane; n -= 3 * kLane, p += 3 * kLane) {
    uint64_t a = c, b = 0, d = 0;
    for (size_t i = 0; i < kLane; i += 8) {
      uint64_t w[3];
      std::memcpy(&w[0], p + i, 8);
      std::memcpy(&w[1], p + kLane + i, 8);
      std::memcpy(&w[2], p + 2 * kLane + i, 8);
      a = _mm_crc32_u64(a, w[0]);
      b = _mm_crc32_u64(b, w[1]);
      d = _mm_crc32_u64(d, w[2]);
    }
    c = shift_lane(shift_lane(static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^
        static_cast<uint32_t>(d);
  }
  uint64_t c64 = c;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    c64 = _mm_crc32_u64(c64, w);
  }
  c = static_cast<uint32_t>(c64);
  if (n >= 4) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    c = _mm_crc32_u32(c, w);
    n -= 4;
    p += 4;
  }
  for (; n > 0; --n, ++p) c = _mm_crc32_u8(c, *p);
  return c ^ 0xFFFFFFFFu;
}

// Set during static initialization; a caller that runs earlier gets the
// tables, which give the same value.
const bool kHaveSse42 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

}  // namespace

namespace crc32c_detail {

uint32_t crc32c_table(std::span<const uint8_t> data) {
  uint32_t c = 0xFFFFFFFFu;
  const uint8_t* p = data.data();
  size_t n = data.size();
  // Eight bytes at a time (slicing-by-8); the same value as byte by byte.
  while (n >= 8) {
    const uint32_t lo =
        c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    const uint32_t hi =
        uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) c = kTables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool crc32c_hardware_available() {
#ifdef MARLIX_CRC32C_X86
  return kHaveSse42;
#else
  return false;
#endif
}

uint32_t crc32c_hardware(std::span<const uint8_t> data) {
#ifdef MARLIX_CRC32C_X86
  return crc32c_sse42(data.data(), data.size());
#else
  return crc32c_table(data);
#endif
}

}  // namespace crc32c_detail

uint32_t crc32c(std::span<const uint8_t> data) {
  return crc32c_detail::crc32c_hardware_available() ? crc32c_detail::crc32c_hardware(data)
                                                    : crc32c_detail::crc32c_table(data);
}

}  // namespace marlix
