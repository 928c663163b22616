// The log file reader on a damaged or hostile file. The input is read as
// records to frame with a correct checksum ([kind u8][length u8][payload]...),
// the bytes left over are appended as they are, and the file is scanned: the
// scan must return, at their offsets, at least the leading records that decode
// on their own, and stop where the last record it returns ends.
#include "common/crc32c.h"
#include "fuzz_check.h"
#include "wal/log_file.h"
#include "wal/log_record.h"

using namespace marlix;

namespace {

void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file;
  std::vector<wal::LogRecord> leading;  // framed records from the start that decode on their own
  std::vector<uint64_t> ends;           // end offset of every framed record
  bool all_good = true;
  size_t pos = 0;
  while (pos + 2 <= size && pos + 2 + data[pos + 1] <= size) {
    uint8_t kind = data[pos];
    uint8_t len = data[pos + 1];
    std::string rec;
    put_le(rec, 0, 8);  // prev_lsn
    put_le(rec, 1, 8);  // txn_id
    rec.push_back(static_cast<char>(kind));
    put_le(rec, len, 4);
    rec.append(reinterpret_cast<const char*>(data + pos + 2), len);
    put_le(rec, crc32c(bytes_of(rec)), 4);
    auto alone = wal::LogRecord::deserialize(file.size(), bytes_of(rec));
    all_good = all_good && alone.ok();
    if (all_good) leading.push_back(std::move(alone.value()));
    file += rec;
    ends.push_back(file.size());
    pos += 2 + len;
  }
  file.append(reinterpret_cast<const char*>(data + pos), size - pos);

  std::filesystem::path path = fuzz::scratch_dir() / "log";
  fuzz::write_file(path, file);
  auto scan = wal::detail::scan_file(path.string(), 0, std::nullopt);
  FUZZ_CHECK(scan.ok(), "scan failed on a readable file");
  const auto& records = scan.value().records;
  uint64_t stop = scan.value().stop;
  FUZZ_CHECK(records.size() >= leading.size(), "scan lost records that decode");
  for (size_t i = 0; i < leading.size(); ++i)
    FUZZ_CHECK(records[i] == leading[i], "record " + std::to_string(i) + " differs");
  FUZZ_CHECK(stop <= file.size(), "stop past the end of the file");
  if (records.size() <= ends.size())
    FUZZ_CHECK(stop == (records.empty() ? 0 : ends[records.size() - 1]),
               "stop is not the end of the last record");
  return 0;
}
