/*
 * Decides, for each page that redo will touch, whether the page file's image of it can be trusted,
 * and checks that untrusted pages can be rebuilt from the log. PageImageIndex keeps each page's
 * latest (page LSN, CRC-32C) note. check_stored_page reads the page through the pool and compares
 * the image with that note. check_stored_pages shares the pages among threads by pool partition.
 * check_rebuild replays logged page changes onto empty pages in memory (MemoryPages), one log scan
 * per batch, and stops at the first change that does not apply.
 */
#include "recovery/page_check.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include "common/crc32c.h"
#include "common/side_by_side.h"
#include "recovery/redo_apply.h"
#include "storage/page.h"
#include "storage/page_redo.h"

namespace marlix::recovery {
namespace {

using storage::Page;
using storage::PageBytes;
using storage::PoolError;
using PageData = std::array<uint8_t, storage::kPageSize>;

// Pages checked per read of the log: 16 MiB of pages in memory at most.
constexpr size_t kRebuildBatch = 2048;

// Rebuilt pages in memory and the Absent test in check_stored_page both start from this same
// image: zero bytes, then a new page's header for this id.
void make_empty(PageData& data, wal::PageId page_id) {
  data.fill(0);
  Page(PageBytes(data)).init(page_id);
}

// The pages of one batch in memory, taking the log's changes as the pool's
// recovery operations do; changes of other pages are passed over.
class MemoryPages {
 public:
  explicit MemoryPages(std::span<const wal::PageId> pages) {
    for (wal::PageId id : pages) {
      auto data = std::make_unique<PageData>();
      make_empty(*data, id);
      pages_.emplace(id, std::move(data));
    }
  }

  Result<void, PoolError> recover_insert(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                                         std::span<const uint8_t> row) {
    return apply(lsn, page_id, [&](Page& p) { return storage::redo_insert(p, slot, row); });
  }
  Result<void, PoolError> recover_update(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot,
                                         std::span<const uint8_t> image) {
    return apply(lsn, page_id, [&](Page& p) { return storage::redo_update(p, slot, image); });
  }
  Result<void, PoolError> recover_delete(wal::Lsn lsn, wal::PageId page_id, wal::SlotId slot) {
    return apply(lsn, page_id, [&](Page& p) { return storage::redo_delete(p, slot); });
  }
  Result<void, PoolError> recover_link(wal::Lsn lsn, wal::PageId page_id,
                                       wal::PageId next_page_id) {
    return apply(lsn, page_id, [&](Page& p) { return storage::redo_link(p, next_page_id); });
  }

 private:
  template <class Change>
  Result<void, PoolError> apply(wal::Lsn lsn, wal::PageId page_id, Change&& change) {
    auto it = pages_.find(page_id);
    // A change to a page outside this batch counts as applied, so a whole-log scan can feed every
    // batch.
    if (it == pages_.end()) return {};
    Page page{PageBytes(*it->second)};
    // A change the page already shows is passed over, as the pool's redo does.
    if (page.page_lsn() >= lsn) return {};
    // The page LSN advances only after a change applies; a failing change makes an error carrying
    // its LSN.
    if (!change(page)) return err(PoolError::recovery(std::to_string(lsn)));
    page.set_lsn(lsn);
    return {};
  }

  std::unordered_map<wal::PageId, std::unique_ptr<PageData>> pages_;
};

}  // namespace

void PageImageIndex::add(const wal::LogRecord::PageImage& image) {
  latest_[image.page_id] = Image{image.page_lsn, image.crc};
}

bool PageImageIndex::names(wal::PageId page_id, wal::Lsn page_lsn, uint32_t crc) const {
  auto it = latest_.find(page_id);
  return it != latest_.end() && it->second.page_lsn == page_lsn && it->second.crc == crc;
}

std::string UnrebuildablePage::to_string() const {
  return "page " + std::to_string(page_id) +
         " of the page file cannot be rebuilt from the log: " + reason;
}

UnrebuildablePage unapplied_change(wal::PageId page_id, wal::Lsn lsn) {
  return UnrebuildablePage{page_id, "its logged change at lsn " + std::to_string(lsn) +
                                        " does not apply after the changes logged before it, so "
                                        "the log does not hold the page's whole history"};
}

Result<StoredPage, PoolError> check_stored_page(storage::BufferPool& pool,
                                                const PageImageIndex& images, wal::PageId page_id) {
  PageData stored;
  MARLIX_ASSIGN_OR_RETURN(present, pool.read_stored_page(page_id, PageBytes(stored)));
  if (!present) return StoredPage::Absent;
  // An all-zero page or a fresh empty page is Absent: redo would start such a page empty anyway.
  if (std::all_of(stored.begin(), stored.end(), [](uint8_t b) { return b == 0; }))
    return StoredPage::Absent;
  PageData empty;
  make_empty(empty, page_id);
  if (stored == empty) return StoredPage::Absent;
  const wal::Lsn lsn = storage::page_lsn_of(storage::ConstPageBytes(stored));
  // Both the LSN and the CRC must match the latest note. An older image whose own note was later
  // replaced in the index is Untrusted.
  if (images.names(page_id, lsn, crc32c(stored))) return StoredPage::Trusted;
  return StoredPage::Untrusted;
}

Result<std::vector<StoredPage>, PoolError> check_stored_pages(storage::BufferPool& pool,
                                                              const PageImageIndex& images,
                                                              std::span<const wal::PageId> pages) {
  std::vector<StoredPage> out(pages.size(), StoredPage::Absent);
  // Each thread's first failure, by its place in `pages`.
  struct Failure {
    std::size_t at = 0;
    std::optional<PoolError> error;
  };
  // With 200 pages and 8 partitions this gives min(4, 8, 3) = 3 threads. With 50 pages, 50 / 64 is
  // 0, so one thread runs.
  const std::size_t threads = std::max<std::size_t>(
      1, std::min({kCheckThreads, pool.partition_count(), pages.size() / 64}));
  std::vector<Failure> failures(threads);
  auto check_share = [&](std::size_t share) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // Each partition's pages go to exactly one thread and keep the order of `pages`, so the pool
      // ends as after one thread's checks.
      if (pool.partition_index(pages[i]) % threads != share) continue;
      auto stored = check_stored_page(pool, images, pages[i]);
      if (!stored.ok()) {
        // This share stops at its first failure while other shares go on.
        failures[share] = Failure{i, std::move(stored).error()};
        return;
      }
      out[i] = *stored;
    }
  };
  side_by_side(threads, check_share);
  const Failure* first = nullptr;
  // The lowest index among the failures is kept, so the error returned does not depend on thread
  // timing.
  for (const Failure& f : failures)
    if (f.error && (first == nullptr || f.at < first->at)) first = &f;
  if (first != nullptr) return err(*first->error);
  return out;
}

Result<std::optional<UnrebuildablePage>, wal::WalError> check_rebuild(
    wal::WalManager& wal, const std::vector<wal::PageId>& pages, wal::Lsn end) {
  for (size_t from = 0; from < pages.size(); from += kRebuildBatch) {
    // 5000 pages make batches of 2048, 2048 and 904, each its own read of the log from LSN 0.
    const size_t n = std::min(kRebuildBatch, pages.size() - from);
    MemoryPages batch(std::span<const wal::PageId>(pages).subspan(from, n));
    std::optional<UnrebuildablePage> failed;
    MARLIX_TRY(wal.scan_each_from(
        0,
        [&](wal::LogRecord&& r) {
          // Once a change fails, the rest of this scan is ignored, so the reason names the
          // earliest failing change in log order.
          if (failed) return;
          if (!redo_record(batch, r).ok()) failed = unapplied_change(*changed_page(r), r.lsn);
        },
        end, wal::CheckedRead{wal::kPageChangeKinds, true}));
    // A failure in one batch returns before any later batch is read.
    if (failed) return failed;
  }
  return std::optional<UnrebuildablePage>{};
}

}  // namespace marlix::recovery
