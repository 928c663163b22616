// LOGIN7 decoding. Offsets and lengths are 16-bit, so their sums are
// computed in size_t and can neither overflow nor wrap.
#include "server/tds/codec/login7.h"

#include "server/tds/codec/byte_reader.h"
#include "server/tds/codec/bytes.h"
#include "server/tds/codec/utf16.h"

namespace marlix::tds {
namespace {

constexpr size_t kFixedPart = 92;

// The bytes of the field; empty when it does not lie inside the payload.
std::span<const uint8_t> field(std::span<const uint8_t> payload, size_t offset_pos,
                               size_t length_pos) {
  if (offset_pos + 2 > payload.size() || length_pos + 2 > payload.size()) return {};
  const size_t offset = ByteReader::le(payload.subspan(offset_pos, 2));
  const size_t bytes = ByteReader::le(payload.subspan(length_pos, 2)) * 2;
  if (offset > payload.size() || bytes > payload.size() - offset) return {};
  return payload.subspan(offset, bytes);
}

}  // namespace

std::string read_bvl_string(std::span<const uint8_t> payload, size_t offset_pos,
                            size_t length_pos) {
  return utf16le_to_string_lossy(field(payload, offset_pos, length_pos));
}

std::string read_bvl_password(std::span<const uint8_t> payload) {
  Bytes clear;
  for (uint8_t b : field(payload, 44, 46)) {
    const uint8_t x = b ^ 0xA5;
    clear.push_back(static_cast<uint8_t>((x << 4) | (x >> 4)));
  }
  return utf16le_to_string_lossy(clear);
}

Login7 parse_login7(std::span<const uint8_t> payload) {
  Login7 login{"sa", "", "master"};
  if (payload.size() < kFixedPart) return login;
  login.user = read_bvl_string(payload, 40, 42);
  login.password = read_bvl_password(payload);
  login.database = read_bvl_string(payload, 68, 70);
  if (login.user.empty()) login.user = "sa";
  if (login.database.empty()) login.database = "master";
  return login;
}

}  // namespace marlix::tds
