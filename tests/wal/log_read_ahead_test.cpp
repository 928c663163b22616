// A long stretch of the log read ahead on a thread of its own is scanned as
// one thread checking record after record scans it: the same records, the
// same stop at the first record that fails a check, the same tail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/request_memory.h"
#include "common/temp_dir.h"
#include "wal/log_file.h"
#include "wal/log_read_ahead.h"

namespace marlix::wal {
namespace {

using test_util::TempDir;

// Records laid end to end, their LSNs (byte offsets) beside them.
struct Log {
  Bytes bytes;
  std::vector<Lsn> starts;
  void add(const LogRecord& r) {
    starts.push_back(bytes.size());
    const Bytes b = r.serialize();
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
};

// About `size` bytes of row inserts of 1 to 400 bytes, a commit and a
// page-image note now and then; with `huge`, a record longer than the
// read window in the middle.
Log make_log(std::size_t size, bool huge) {
  std::mt19937 rng(11);
  Log log;
  for (TxnId t = 1; log.bytes.size() < size; ++t) {
    LogRecord r;
    r.txn_id = t;
    r.body = LogRecord::Insert{static_cast<PageId>(rng() % 5000), static_cast<SlotId>(rng() % 90),
                               Bytes(1 + rng() % 400, static_cast<uint8_t>(t))};
    log.add(r);
    if (t % 7 == 0) {
      r.body = LogRecord::Commit{};
      log.add(r);
    }
    if (t % 11 == 0) {
      r.body = LogRecord::PageImage{static_cast<PageId>(t), t * 3, static_cast<uint32_t>(t)};
      log.add(r);
    }
    if (huge && t == 3000) {
      r.body = LogRecord::CatalogChange{Bytes(), Bytes(3 * detail::LogReadAhead::kWindow / 2, 'c')};
      log.add(r);
    }
  }
  return log;
}

struct Scan {
  std::vector<std::pair<Lsn, LogKind>> seen;
  uint64_t stop = 0;
  bool operator==(const Scan&) const = default;
};

Scan scan(const std::string& path, CheckedRead read) {
  Scan out;
  auto stop = detail::scan_file_each(
      path, 0, std::nullopt, [&](LogRecord&& r) { out.seen.emplace_back(r.lsn, r.kind()); }, read);
  EXPECT_TRUE(stop.ok()) << stop.error().to_string();
  out.stop = stop.ok() ? *stop : 0;
  return out;
}

TEST(LogReadAheadTest, ScansAsOneThreadCheckingRecordAfterRecord) {
  TempDir tmp;
  const std::string path = (tmp.path() / "marlix.wal").string();
  constexpr std::size_t kSize = 5 * detail::LogReadAhead::kWindow;
  struct Case {
    const char* name;
    bool huge;
    // Changes the log's bytes; the index of the record where the scan must
    // stop (the record count: none).
    std::function<std::size_t(Log&)> damage;
  };
  const Case cases[] = {
      {"whole", false, [](Log& l) { return l.starts.size(); }},
      {"a record longer than the window", true, [](Log& l) { return l.starts.size(); }},
      {"a checksum that fails", false,
       [](Log& l) {
         const std::size_t i = l.starts.size() * 2 / 3;
         l.bytes[l.starts[i] + 30] ^= 0x40;
         return i;
       }},
      {"a length past the end", false,
       [](Log& l) {
         const std::size_t i = l.starts.size() / 3;
         l.bytes[l.starts[i] + 20] = 0x7f;
         return i;
       }},
      {"an unknown kind", true,
       [](Log& l) {
         const std::size_t i = l.starts.size() / 2;
         l.bytes[l.starts[i] + 16] = 200;
         return i;
       }},
      {"a cut tail", false,
       [](Log& l) {
         l.bytes.resize(l.starts.back() + 10);
         return l.starts.size() - 1;
       }},
      {"a record cut at a window's end", false,
       [](Log& l) {
         const std::size_t cut = 2 * detail::LogReadAhead::kWindow + 3;
         std::size_t i = 0;
         while (l.starts[i + 1] <= cut) ++i;
         l.bytes.resize(cut);
         return i;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log = make_log(kSize, c.huge);
    const std::size_t stop_at = c.damage(log);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(log.bytes.data()),
               static_cast<std::streamsize>(log.bytes.size()));
    for (const CheckedRead read : {CheckedRead{}, CheckedRead{kAllKinds, false, false},
                                   CheckedRead{kPageChangeKinds, true}}) {
      Scan alone;
      {
        // Within a request the scan reads the log itself, on this thread.
        RequestMemory request;
        alone = scan(path, read);
      }
      const Scan ahead = scan(path, read);
      EXPECT_EQ(ahead, alone);
      if (read.trust_checksums) continue;  // a trusted scan is not told of damage
      EXPECT_EQ(ahead.stop, stop_at < log.starts.size() ? log.starts[stop_at] : log.bytes.size());
      EXPECT_EQ(ahead.seen.size(), stop_at);
    }
  }
}

}  // namespace
}  // namespace marlix::wal
