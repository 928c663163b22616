// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum that
// guards every log record. Table-driven, eight bytes per step.
#pragma once

#include <cstdint>
#include <span>

namespace marlix::wal {

// CRC-32C of `data`: initial value 0xFFFFFFFF, final XOR 0xFFFFFFFF.
uint32_t crc32c(std::span<const uint8_t> data);

}  // namespace marlix::wal
