// The ENCRYPTION option of a client's PRELOGIN on arbitrary bytes: the value
// returned is the data byte of the first ENCRYPTION entry of the option
// table whose data starts inside the payload, found here by a walk of the
// table written independently of the code under test.
#include <optional>

#include "fuzz_check.h"
#include "server/tds/codec/prelogin.h"

using namespace marlix;

namespace {

std::optional<uint8_t> expected_encryption(const uint8_t* data, size_t size) {
  for (size_t entry = 0; entry + 5 <= size; entry += 5) {
    const uint8_t* e = data + entry;
    if (e[0] == 0xFF) break;
    const size_t offset = size_t{e[1]} * 256 + e[2];
    const size_t length = size_t{e[3]} * 256 + e[4];
    if (e[0] == 0x01 && length > 0 && offset < size) return data[offset];
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<uint8_t> got = tds::prelogin_encryption(fuzz::as_bytes(data, size));
  std::optional<uint8_t> want = expected_encryption(data, size);
  FUZZ_CHECK(got == want, "ENCRYPTION value differs from the option table's");
  return 0;
}
