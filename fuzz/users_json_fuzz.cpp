// The users.json reader on arbitrary text. A document it accepts must write
// out as one that reads back to the same records (sorted), and writing that
// again must give the same bytes.
#include "fuzz_check.h"
#include "server/security/users_json.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto records = server::decode_users_json(fuzz::as_text(data, size));
  if (!records.ok()) return 0;
  std::string text = server::encode_users_json(records.value());
  auto again = server::decode_users_json(text);
  FUZZ_CHECK(again.ok(), "written users.json does not read back: " + again.error() + "\n" + text);
  FUZZ_CHECK(again.value().size() == records.value().size(), "record count changed");
  FUZZ_CHECK(server::encode_users_json(again.value()) == text, "users.json not stable:\n" + text);
  return 0;
}
