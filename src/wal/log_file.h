// Low-level file helpers of the log: whole writes, full syncs and a windowed
// sequential reader that never reads past a fixed end. Internal to the module.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "wal/log_record.h"
#include "wal/wal_error.h"

namespace marlix::wal::detail {

// Text of the current errno, prefixed with what failed.
WalError io_error(const std::string& what);

// Reads [pos, pos + n) of the file into `out`, retrying short reads and
// interrupted calls; false when the file ends before them.
Result<bool, WalError> pread_exact(int fd, uint64_t pos, uint8_t* out, size_t n);

// Writes all of `data` at byte `offset` of the file, retrying short writes
// and interrupted calls.
Result<void, WalError> pwrite_all(int fd, const uint8_t* data, size_t n, uint64_t offset);

// Whether every byte of [from, to) of the file is zero: the unused part of
// the space the log sets aside ahead of its records.
Result<bool, WalError> is_zero_range(int fd, uint64_t from, uint64_t to);

// Forces the file's data (and its length) to stable storage. Interrupted
// calls are repeated; a failed sync is reported and never retried.
Result<void, WalError> full_sync(int fd, const std::string& what);

// Syncs the directory holding `path`, so that a newly created entry survives.
Result<void, WalError> sync_parent_dir(const std::string& path);

using RecordVisitor = std::function<void(LogRecord&&)>;

// The records of [offset, end) of a log file, up to the first record that is
// cut short or does not decode. `stop` is where the valid records end; it is
// below `end` exactly when the tail is damaged.
struct ScanResult {
  std::vector<LogRecord> records;
  uint64_t stop = 0;
};
Result<ScanResult, WalError> scan_file(const std::string& path, uint64_t offset,
                                       std::optional<uint64_t> end);

// The same scan, handing each record to `visit` as it is decoded instead of
// collecting them; gives `stop`. `read` narrows what is read (only over a
// stretch the log has already checked whole).
Result<uint64_t, WalError> scan_file_each(const std::string& path, uint64_t offset,
                                          std::optional<uint64_t> end, const RecordVisitor& visit,
                                          CheckedRead read = {});

// The same over a file already open, reading [offset, end) with pread: no
// open, stat or close. A file shorter than `end` ends the scan where it ends.
// A long stretch read outside any request is read ahead and checked on a
// thread of its own (log_read_ahead.h) while this one decodes: the same
// records visited, the same stop, the same failure.
Result<uint64_t, WalError> scan_open_file_each(int fd, uint64_t offset, uint64_t end,
                                               const RecordVisitor& visit, CheckedRead read = {});

// The record that starts at byte `pos` of the open file `fd`, read with one
// read of its header and one of the rest; none when it would pass `end` or
// does not decode.
Result<std::optional<LogRecord>, WalError> read_record_at(int fd, uint64_t pos, uint64_t end);

// A page-image note found past a damaged record: the pool syncs the log up to
// a page's LSN before it writes the page, so a note whose page LSN is at or
// past the damage shows that the damaged bytes were once synced whole.
struct SyncedPastDamage {
  LogRecord::PageImage image;
  uint64_t note_at = 0;  // where the note starts in the file
};

// Looks for such a note in (stop, end) of the log at `path`, `stop` being
// where the valid records end. Past a damaged record no length can be
// trusted, so a record is looked for at every byte until one decodes, and
// the records chained after it are read in turn. None when the bytes after
// `stop` prove nothing: a torn tail, which may be cut.
Result<std::optional<SyncedPastDamage>, WalError> find_sync_past_damage(const std::string& path,
                                                                        uint64_t stop,
                                                                        uint64_t end);

}  // namespace marlix::wal::detail
