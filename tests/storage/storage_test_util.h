// Shared fixture pieces for the storage tests: a private temporary directory
// with a log and a page file, and a way to make its log unusable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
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

// The eviction key of a cached page by its last two access stamps (oldest
// first): frames touched once go by their stamp, before every frame touched
// twice, which goes by the older of its two. Never-used frames go before all.
inline std::uint64_t eviction_key(const std::vector<std::uint64_t>& stamps) {
  if (stamps.empty()) return 0;
  return stamps.size() == 1 ? stamps[0] : (std::uint64_t{1} << 63) | stamps[0];
}

}  // namespace marlix::storage::testing_util
