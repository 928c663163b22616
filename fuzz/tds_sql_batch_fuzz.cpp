// The text of an SQL batch message on arbitrary bytes: valid UTF-8, at most
// three bytes of text per byte of message, and that text as UTF-16LE after
// ALL_HEADERS reads back as itself.
#include "common/utf8.h"
#include "fuzz_check.h"
#include "server/tds/codec/sql_batch.h"
#include "tds_messages.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = tds::parse_sql_batch(fuzz::as_bytes(data, size));
  FUZZ_CHECK(is_valid_utf8(text), "batch text is not UTF-8");
  FUZZ_CHECK(text.size() <= 3 * size, "batch text longer than the message allows");

  tds::Bytes message = fuzz::cat({fuzz::all_headers(), tds::str_to_utf16le(text)});
  FUZZ_CHECK(tds::parse_sql_batch(message) == text, "batch text changed in a round trip");
  return 0;
}
