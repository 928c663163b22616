// Shared fixture pieces for the storage tests: a private temporary directory
// with a log and a page file, and a way to make its log unusable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/file_size_limit.h"
#include "common/temp_dir.h"
#include "storage/buffer_pool.h"
#include "storage/page.h"
#include "wal/wal_manager.h"

namespace marlix::storage::testing_util {

using marlix::test_util::TempDir;

// A database directory with its log and page file.
struct Db {
  TempDir dir;
  std::shared_ptr<wal::WalManager> wal;
  std::shared_ptr<BufferPool> pool;

  explicit Db(std::size_t frames, std::size_t existing_pages = 0) {
    if (existing_pages > 0) {
      const int fd = ::open(db_path().c_str(), O_RDWR | O_CREAT, 0666);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(existing_pages * kPageSize)) != 0)
        std::abort();
      ::close(fd);
    }
    auto w = wal::WalManager::open(dir.file("marlix.wal"));
    if (!w.ok()) std::abort();
    wal = *w;
    reopen_pool(frames);
  }

  std::string db_path() const { return dir.file("marlix.db"); }

  // A fresh pool over the same files, as after a restart of the process.
  void reopen_pool(std::size_t frames) {
    pool.reset();
    auto p = BufferPool::open(db_path(), frames, wal);
    if (!p.ok()) std::abort();
    pool = *p;
  }

  std::uint64_t file_pages() const {
    std::error_code ec;
    return std::filesystem::file_size(db_path(), ec) / kPageSize;
  }

  // The page as the file holds it; all zeros when the file is shorter.
  std::array<std::uint8_t, kPageSize> on_disk(PageId page_id) const {
    std::array<std::uint8_t, kPageSize> out{};
    const int fd = ::open(db_path().c_str(), O_RDONLY);
    if (fd >= 0) {
      (void)::pread(fd, out.data(), kPageSize, static_cast<off_t>(page_id) * kPageSize);
      ::close(fd);
    }
    return out;
  }

  // The page as the pool holds it.
  std::array<std::uint8_t, kPageSize> cached(PageId page_id) {
    std::array<std::uint8_t, kPageSize> out{};
    auto frame = pool->fetch(page_id);
    EXPECT_TRUE(frame.ok());
    if (!frame.ok()) return out;
    pool->read_page(*frame, [&](ConstPageBytes b) {
      std::copy(b.begin(), b.end(), out.begin());
      return 0;
    });
    pool->unpin(*frame, false);
    return out;
  }
};

inline std::vector<std::uint8_t> row(std::size_t n, std::uint8_t fill) {
  return std::vector<std::uint8_t>(n, fill);
}

// Logs a record so the log has bytes to cover; returns its LSN.
inline Lsn log_some(Db& db, PageId page_id = 0) {
  auto lsn = db.wal->log_insert(1, 0, page_id, 0, row(40, 1));
  EXPECT_TRUE(lsn.ok());
  return *lsn;
}

// Makes the log unusable by a failed log write (the file may not grow).
inline ::testing::AssertionResult fail_the_log(Db& db) {
  log_some(db);
  auto flushed =
      test_util::with_file_size_limit(0, [&] { return db.wal->flush_to(db.wal->next_lsn()); });
  if (flushed.ok()) return ::testing::AssertionFailure() << "the log write went through";
  if (!db.wal->failure()) return ::testing::AssertionFailure() << "the log is still usable";
  return ::testing::AssertionSuccess();
}

// The eviction rule of one partition (pool_partition.h) as a model. Its
// clock counts the pages placed in frames (every miss, even one that finds
// no frame); an access stamps a frame with the clock as it reads. A frame
// keeps its latest stamp, the first stamp of its latest run of accesses and
// the last stamp of the run before; its key is the latest stamp, raised to
// a pool's turnover past the run before. An evicted page leaves its last
// stamp in a slot by page id, taken as its run before when it is read again.
struct ModelPartition {
  struct Stamps {
    std::uint64_t last = 0;
    std::uint64_t run = 0;
    std::uint64_t before = 0;
  };

  // `frames` of the partition, page ids `stride` apart in it.
  ModelPartition(std::size_t frames, std::size_t stride) : frames(frames), stride(stride) {
    slots = 1;
    while (slots < frames * 4) slots *= 2;
  }

  std::uint64_t span() const { return frames / 4; }
  std::uint64_t key(const Stamps& s) const {
    return s.before != 0 ? std::max(s.last, s.before + frames) : s.last;
  }
  // A miss: the clock ticks; the new stamp.
  std::uint64_t tick() { return ++clock; }
  void access(Stamps& s) const {
    if (clock <= s.last) return;
    if (clock - s.run > span()) {
      s.before = s.last;
      s.run = clock;
    }
    s.last = clock;
  }
  void evicted(PageId page, const Stamps& s) { kept[slot(page)] = {page, s.last}; }
  // The stamps of `page` placed at the clock's latest tick.
  Stamps placed(PageId page) {
    Stamps s{clock, clock, 0};
    auto it = kept.find(slot(page));
    if (it != kept.end() && it->second.first == page) {
      if (clock - it->second.second > span()) s.before = it->second.second;
      kept.erase(it);
    }
    return s;
  }
  std::size_t slot(PageId page) const { return (page / stride) & (slots - 1); }

  std::size_t frames;
  std::size_t stride;
  std::size_t slots;
  std::uint64_t clock = 0;
  std::map<std::size_t, std::pair<PageId, std::uint64_t>> kept;
};

}  // namespace marlix::storage::testing_util
