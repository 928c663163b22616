// UTF-16LE text of TDS fields from arbitrary bytes: decoding never fails and
// gives valid UTF-8; that text encodes and decodes back to itself; truncating
// never cuts a surrogate pair or exceeds the limit.
#include "common/utf8.h"
#include "fuzz_check.h"
#include "server/tds/codec/utf16.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = tds::utf16le_to_string_lossy(fuzz::as_bytes(data, size));
  FUZZ_CHECK(is_valid_utf8(text), "decoded text is not UTF-8");
  tds::Bytes units = tds::str_to_utf16le(text);
  FUZZ_CHECK(units.size() % 2 == 0, "odd UTF-16 byte count");
  FUZZ_CHECK(tds::utf16le_to_string_lossy(units) == text, "text changed in a round trip");

  // Encoding arbitrary bytes as text never fails either.
  tds::Bytes raw = tds::str_to_utf16le(fuzz::as_text(data, size));
  FUZZ_CHECK(raw.size() % 2 == 0, "odd UTF-16 byte count");

  size_t max_units = size > 0 ? data[0] : 0;
  tds::Bytes cut = tds::truncate_utf16le(units, max_units);
  FUZZ_CHECK(cut.size() % 2 == 0 && cut.size() / 2 <= max_units, "truncated past the limit");
  FUZZ_CHECK(std::equal(cut.begin(), cut.end(), units.begin()), "truncation is not a prefix");
  if (!cut.empty()) {
    uint16_t last = static_cast<uint16_t>(cut[cut.size() - 2] | cut[cut.size() - 1] << 8);
    FUZZ_CHECK(last < 0xD800 || last > 0xDBFF, "truncation cut a surrogate pair");
  }
  return 0;
}
