// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum that
// guards every log record and every page image note. On a CPU with SSE4.2 it
// is computed with the crc32 instruction (three lanes at once over long
// inputs), elsewhere table-driven, eight bytes per step; both give the same
// value for every input.
#pragma once

#include <cstdint>
#include <span>

namespace marlix {

// CRC-32C of `data`: initial value 0xFFFFFFFF, final XOR 0xFFFFFFFF.
uint32_t crc32c(std::span<const uint8_t> data);

namespace crc32c_detail {
// The two ways of computing crc32c, for tests that compare them.
uint32_t crc32c_table(std::span<const uint8_t> data);
// Requires crc32c_hardware_available().
uint32_t crc32c_hardware(std::span<const uint8_t> data);
bool crc32c_hardware_available();
}  // namespace crc32c_detail

}  // namespace marlix
