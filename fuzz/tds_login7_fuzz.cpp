// LOGIN7 on arbitrary bytes: user, password and database are valid UTF-8,
// user and database never empty; written back into a LOGIN7 message (the
// password obfuscated again) they read back the same. A text field at any
// pair of positions reads as empty when either position lies outside the
// message.
#include "common/utf8.h"
#include "fuzz_check.h"
#include "server/tds/codec/login7.h"
#include "tds_messages.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;  // the fields written back keep 16-bit offsets
  std::span<const uint8_t> payload = fuzz::as_bytes(data, size);
  tds::Login7 login = tds::parse_login7(payload);
  for (const std::string* s : {&login.user, &login.password, &login.database}) {
    FUZZ_CHECK(is_valid_utf8(*s), "field is not UTF-8: " + *s);
  }
  FUZZ_CHECK(!login.user.empty() && !login.database.empty(), "no default for an empty field");

  tds::Login7 again =
      tds::parse_login7(fuzz::login7_message(login.user, login.password, login.database));
  FUZZ_CHECK(again.user == login.user, "user changed: " + login.user + " -> " + again.user);
  FUZZ_CHECK(again.password == login.password,
             "password changed: " + login.password + " -> " + again.password);
  FUZZ_CHECK(again.database == login.database,
             "database changed: " + login.database + " -> " + again.database);

  if (size >= 2) {
    const size_t offset_pos = data[0], length_pos = data[1];
    std::string field = tds::read_bvl_string(payload, offset_pos, length_pos);
    FUZZ_CHECK(is_valid_utf8(field), "field is not UTF-8");
    if (offset_pos + 2 > size || length_pos + 2 > size)
      FUZZ_CHECK(field.empty(), "field read outside the message");
  }
  return 0;
}
