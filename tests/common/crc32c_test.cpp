// CRC-32C: known vectors, the byte-at-a-time definition against the
// eight-bytes-per-step tables, and the crc32 instruction against the tables.
#include "common/crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace marlix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Crc32c, KnownVectors) {
  EXPECT_EQ(crc32c(bytes_of("123456789")), 0xE3069283u);
  EXPECT_EQ(crc32c(Bytes{}), 0x00000000u);
  // iSCSI test patterns: 32 bytes of zeros, of ones, ascending and descending.
  Bytes zeros(32, 0x00), ones(32, 0xFF), up(32), down(32);
  for (int i = 0; i < 32; ++i) {
    up[i] = static_cast<uint8_t>(i);
    down[i] = static_cast<uint8_t>(31 - i);
  }
  EXPECT_EQ(crc32c(zeros), 0x8A9136AAu);
  EXPECT_EQ(crc32c(ones), 0x62A8AB43u);
  EXPECT_EQ(crc32c(up), 0x46DD794Eu);
  EXPECT_EQ(crc32c(down), 0x113FDB5Cu);
}

// The eight-bytes-per-step loop must give the byte-at-a-time value for every
// length and every alignment of the tail.
TEST(Crc32c, AgreesWithTheBytewiseDefinition) {
  auto bytewise = [](const Bytes& b, size_t from, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < from + n; ++i) {
      c ^= b[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  Bytes data(300);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  for (size_t from : {0, 1, 3, 7}) {
    for (size_t n = 0; n + from <= data.size(); n += (n < 40 ? 1 : 37)) {
      SCOPED_TRACE(std::to_string(from) + "+" + std::to_string(n));
      EXPECT_EQ(crc32c(std::span<const uint8_t>(data).subspan(from, n)), bytewise(data, from, n));
    }
  }
}

// The crc32 instruction path must give the table value for every length and
// start alignment, from a few bytes to whole pages: a slip in the head, the
// three-lane stripes and their joining, the word loop or the tail shows as a
// mismatch at some length.
TEST(Crc32c, HardwareAgreesWithTheTables) {
  if (!crc32c_detail::crc32c_hardware_available())
    GTEST_SKIP() << "no crc32 instruction on this CPU";
  Bytes data(3 * 8192 + 64);
  uint32_t x = 987654321;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  const std::span<const uint8_t> all(data);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  for (size_t n : {127, 128, 129, 255, 1000, 1535, 1536, 1537, 1543, 3072, 3079, 4095, 4096, 8191,
                   8192, 8193, 3 * 8192})
    lengths.push_back(n);
  for (int i = 0; i < 200; ++i) {
    x = x * 1103515245u + 12345u;
    lengths.push_back((x >> 8) % (2 * 8192));
  }
  for (size_t from = 0; from < 16; ++from) {
    for (size_t n : lengths) {
      if (from + n > data.size()) continue;
      SCOPED_TRACE(std::to_string(from) + "+" + std::to_string(n));
      const auto part = all.subspan(from, n);
      ASSERT_EQ(crc32c_detail::crc32c_hardware(part), crc32c_detail::crc32c_table(part));
    }
  }
  EXPECT_EQ(crc32c_detail::crc32c_hardware(bytes_of("123456789")), 0xE3069283u);
}

}  // namespace
}  // namespace marlix
