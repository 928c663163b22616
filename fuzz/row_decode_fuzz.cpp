// The row decoder (heap slots and the row images of log records) on arbitrary
// bytes: it never reads outside its input, and every row it returns encodes
// and decodes back to the same values.
#include "catalog/row_codec.h"
#include "fuzz_check.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto row = catalog::deserialize_row(fuzz::as_bytes(data, size));
  if (!row.ok()) return 0;
  std::vector<uint8_t> bytes = catalog::serialize_row(row.value());
  auto again = catalog::deserialize_row(bytes);
  FUZZ_CHECK(again.ok(), "re-encoded row does not decode: " + again.error());
  FUZZ_CHECK(again.value() == row.value(), "row changed in a round trip");
  for (size_t i = 0; i < row.value().size(); ++i) {
    const catalog::Value& v = row.value()[i];
    (void)v.to_string();
    (void)v.compare(row.value()[(i + 1) % row.value().size()]);
  }
  return 0;
}
