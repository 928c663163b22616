// The log record decoder on arbitrary bytes, past the checksum: the input is
// taken once as a kind byte and a payload, and once as a whole record whose
// checksum is set to match. Every record that decodes must serialise and
// decode back to itself.
#include "common/crc32c.h"
#include "fuzz_check.h"
#include "wal/log_record.h"

using namespace marlix;

namespace {

void check_round_trip(const wal::LogRecord& rec) {
  wal::Bytes bytes = rec.serialize();
  FUZZ_CHECK(bytes.size() >= wal::kRecordOverhead, "short serialised record");
  auto again = wal::LogRecord::deserialize(rec.lsn, bytes);
  FUZZ_CHECK(again.ok(), "serialised record does not decode");
  FUZZ_CHECK(again.value() == rec, "record changed in a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;

  auto body = wal::decode_payload(data[0], fuzz::as_bytes(data + 1, size - 1));
  if (body.ok()) {
    wal::LogRecord rec;
    rec.lsn = 4096;
    rec.prev_lsn = 77;
    rec.txn_id = 5;
    rec.body = std::move(body.value());
    check_round_trip(rec);
  }

  // The whole input as one record, its last four bytes replaced by its checksum.
  if (size >= wal::kRecordOverhead) {
    std::vector<uint8_t> framed(data, data + size);
    uint32_t crc = crc32c(std::span<const uint8_t>(framed.data(), size - 4));
    for (size_t i = 0; i < 4; ++i) framed[size - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    auto rec = wal::LogRecord::deserialize(123, framed);
    if (rec.ok()) {
      FUZZ_CHECK(rec.value().lsn == 123, "lsn not set");
      check_round_trip(rec.value());
    }
  }
  return 0;
}
