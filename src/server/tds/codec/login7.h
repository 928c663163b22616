// The parts of a client's LOGIN7 message that the server uses: user name,
// password and database. Every offset and length comes from the client and
// is checked against the message; a field that runs past it reads as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace marlix::tds {

struct Login7 {
  std::string user;      // "sa" when the client sent none
  std::string password;  // de-obfuscated
  std::string database;  // "master" when the client sent none
};

// Never fails: a message shorter than the fixed part gives "sa", no
// password and "master".
Login7 parse_login7(std::span<const uint8_t> payload);

// The text field whose u16 offset sits at `offset_pos` and whose u16 length
// in code units sits at `length_pos`; empty when either position or the
// field itself does not lie inside the payload.
std::string read_bvl_string(std::span<const uint8_t> payload, size_t offset_pos, size_t length_pos);

// The password field, each byte XOR 0xA5 with its halves swapped.
std::string read_bvl_password(std::span<const uint8_t> payload);

}  // namespace marlix::tds
