// Transaction-manager requests on arbitrary bytes: a request that decodes,
// written back after ALL_HEADERS (an empty name, the flag byte), decodes to
// the same kind and flag; only commit and rollback carry the flag.
#include "fuzz_check.h"
#include "server/tds/codec/transaction_request.h"
#include "tds_messages.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto req = tds::parse_transaction_request(fuzz::as_bytes(data, size));
  if (!req.ok()) return 0;
  const uint16_t type = req.value().type;
  const bool ends = type == tds::kTmCommit || type == tds::kTmRollback;
  FUZZ_CHECK(ends || !req.value().begin_again, "begin_again on a request that ends nothing");

  // Begin: isolation level and an empty name; commit and rollback: an empty
  // name and the flag byte.
  tds::Bytes tail = ends ? tds::Bytes{0, static_cast<uint8_t>(req.value().begin_again ? 1 : 0)}
                         : tds::Bytes{0, 0};
  auto again =
      tds::parse_transaction_request(fuzz::cat({fuzz::all_headers(), fuzz::u16(type), tail}));
  FUZZ_CHECK(again.ok(), "written-back request fails: " + (again.ok() ? "" : again.error()));
  FUZZ_CHECK(again.value().type == type, "request kind changed");
  FUZZ_CHECK(again.value().begin_again == req.value().begin_again, "begin_again changed");
  return 0;
}
