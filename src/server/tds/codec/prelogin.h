// The one PRELOGIN option the server reads from a client: ENCRYPTION.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace marlix::tds {

// ENCRYPTION values of the PRELOGIN exchange.
inline constexpr uint8_t kEncryptOff = 0;
inline constexpr uint8_t kEncryptOn = 1;
inline constexpr uint8_t kEncryptNotSupported = 2;
inline constexpr uint8_t kEncryptRequired = 3;

// The client's ENCRYPTION value, none when it sent no usable entry. The
// option table is walked from the start: it ends at 0xFF, at the end of the
// payload or at an entry cut short; entries of other options, of length 0 or
// whose data lies outside the payload are skipped.
std::optional<uint8_t> prelogin_encryption(std::span<const uint8_t> payload);

}  // namespace marlix::tds
