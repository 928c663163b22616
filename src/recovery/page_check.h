// Torn page detection and the rebuild check of page recovery.
//
// The page file is never synced, and a disk writes 4 KiB blocks, not whole
// 8 KiB pages: after a power cut a heap page may hold halves of two different
// writes, or a zeroed half. The page header has no room for a checksum, so
// the buffer pool notes the CRC-32C of each heap page image it writes in the
// log (a PageImage record: page, page LSN, CRC) just before the write, and
// recovery trusts a stored image only when the page's latest such record
// names it. Every other image (torn, written while its note was still
// unsynced, or an older one whose later write was lost) is rebuilt from an
// empty page by applying every logged change of the page in order: the log
// is never shortened, so it holds the page's whole history.
//
// Why a note in the log: the note need not be synced before the page write
// (a write whose note was lost is rebuilt, which is always correct), so a
// page write costs one CRC-32C of 8 KiB (about 4 us of CPU here, against
// the write's own system call) and 41 bytes in the log buffer that the next
// commit's sync carries anyway: no extra sync, file or write. A double-write
// file would cost a second 8 KiB write and a sync before every batch of page
// writes (the server flushes the pool after every commit, so a second sync
// per commit); a checksum side file needs its own writes and its own
// ordering against the page file. The price is log growth: one note per page
// write, so about a third more log bytes for single-row autocommit inserts in
// the server, which flushes the changed page after each commit; and, at an
// opening after a crash, one more read of the log when some page must be
// rebuilt. bench/notes/02-torn-pages-and-second-round.md has the measurements.
//
// Guarantees:
// - check_stored_page calls an image Trusted only when the page's latest
//   PageImage record names its page LSN and CRC-32C; Absent when the page lies beyond
//   the file's end, is all zeros or is the empty page a new page starts as
//   (redo starts such a page empty anyway); Untrusted otherwise.
// - check_rebuild writes nothing: it replays the pages' logged changes on
//   pages in memory and names the first page whose history does not apply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "storage/buffer_pool.h"
#include "storage/pool_error.h"
#include "wal/log_record.h"
#include "wal/wal_error.h"
#include "wal/wal_manager.h"

namespace marlix::recovery {

// The latest page image the log says the pool wrote, per page: one entry
// per page, however many writes the log notes. An older image still on
// disk (its page's latest write lost) is not named and gets rebuilt, which
// is always correct.
class PageImageIndex {
 public:
  // Notes in log order: a later note of a page replaces the earlier one.
  void add(const wal::LogRecord::PageImage& image);
  bool names(wal::PageId page_id, wal::Lsn page_lsn, uint32_t crc) const;
  std::size_t size() const { return latest_.size(); }

 private:
  struct Image {
    wal::Lsn page_lsn;
    uint32_t crc;
  };
  std::unordered_map<wal::PageId, Image> latest_;
};

// A heap page the log cannot rebuild; the database is not opened.
struct UnrebuildablePage {
  wal::PageId page_id = 0;
  std::string reason;
  std::string to_string() const;
  bool operator==(const UnrebuildablePage&) const = default;
};

// The page's logged change at `lsn` does not apply to the page rebuilt from
// the changes logged before it.
UnrebuildablePage unapplied_change(wal::PageId page_id, wal::Lsn lsn);

enum class StoredPage { Absent, Trusted, Untrusted };

// How the page file holds `page_id`: the file's bytes, read into the pool
// (BufferPool::read_stored_page), so that redo and the scans after it find
// the page cached; a frame holding changes the file lacks is not consulted.
Result<StoredPage, storage::PoolError> check_stored_page(storage::BufferPool& pool,
                                                         const PageImageIndex& images,
                                                         wal::PageId page_id);

// check_stored_page for each page of `pages`, in that order within each pool
// partition: the partitions are shared among up to kCheckThreads threads
// (the calling one among them), each taking its partitions' pages in the
// given order, so the pool ends as after one thread's checks. The first
// failure in the order of `pages` is the error.
inline constexpr std::size_t kCheckThreads = 4;
Result<std::vector<StoredPage>, storage::PoolError> check_stored_pages(
    storage::BufferPool& pool, const PageImageIndex& images, std::span<const wal::PageId> pages);

// Replays, in memory, every logged change of each page of `pages` found in
// the log before `end` onto an empty page, in log order; none when all apply,
// otherwise the first page (in log order within its batch) whose change does
// not. Pages are taken in batches, each one read of the log, so that memory
// stays bounded.
Result<std::optional<UnrebuildablePage>, wal::WalError> check_rebuild(
    wal::WalManager& wal, const std::vector<wal::PageId>& pages, wal::Lsn end);

}  // namespace marlix::recovery
