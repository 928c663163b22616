#include "wal/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <variant>

#include "common/allocation_account.h"
#include "wal/log_read_ahead.h"

namespace marlix::wal::detail {
namespace {

constexpr size_t kReadWindow = 1 << 20;

// Closes a descriptor when the scope ends.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Reads [pos, pos + n) of a file sequentially through a window; never reads at
// or past `end`. Byte ranges come back as views into the window (or into a
// scratch buffer for ranges longer than the window), valid until the next call.
class WindowReader {
 public:
  WindowReader(int fd, uint64_t end) : fd_(fd), end_(end) {}

  // Copies [pos, pos + n) into `out`, bypassing the window; false when the
  // file ends before them.
  Result<bool, WalError> read_exact(uint64_t pos, uint8_t* out, size_t n) {
    if (pos + n > end_) return false;
    return pread_exact(pos, out, n);
  }

  // A view of the bytes; none when the file ends before them.
  Result<std::optional<std::span<const uint8_t>>, WalError> view(uint64_t pos, size_t n) {
    using View = std::optional<std::span<const uint8_t>>;
    if (pos + n > end_) return View();
    if (pos >= win_start_ && pos + n <= win_start_ + win_len_)
      return View(std::span<const uint8_t>(win_.get() + (pos - win_start_), n));
    if (n > kReadWindow) {
      scratch_.resize(n);
      MARLIX_ASSIGN_OR_RETURN(full, pread_exact(pos, scratch_.data(), n));
      if (!full) return View();
      return View(std::span<const uint8_t>(scratch_.data(), n));
    }
    // Refill the window from `pos`. The buffer is as large as what is left
    // to read, up to the window, and is not cleared first: a rollback's
    // scan reads a few hundred bytes, and a zeroed window of its full size
    // cost more than everything else it does.
    const size_t len = static_cast<size_t>(std::min<uint64_t>(kReadWindow, end_ - pos));
    if (win_cap_ < len) {
      win_ = std::make_unique_for_overwrite<uint8_t[]>(len);
      win_cap_ = len;
    }
    win_len_ = 0;
    MARLIX_ASSIGN_OR_RETURN(full, pread_exact(pos, win_.get(), len));
    if (!full) return View();
    win_start_ = pos;
    win_len_ = len;
    return View(std::span<const uint8_t>(win_.get(), n));
  }

 private:
  Result<bool, WalError> pread_exact(uint64_t pos, uint8_t* out, size_t n) {
    return detail::pread_exact(fd_, pos, out, n);
  }

  int fd_;
  uint64_t end_;
  std::unique_ptr<uint8_t[]> win_;
  size_t win_cap_ = 0;
  uint64_t win_start_ = 0;
  size_t win_len_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace

Result<bool, WalError> pread_exact(int fd, uint64_t pos, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(io_error("read"));
    }
    if (r == 0) return false;  // the file is shorter than it was measured
    done += static_cast<size_t>(r);
  }
  return true;
}

WalError io_error(const std::string& what) {
  const int e = errno;
  return WalError::io(what + ": " + std::strerror(e), e);
}

Result<void, WalError> pwrite_all(int fd, const uint8_t* data, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd, data + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(io_error("write"));
    }
    done += static_cast<size_t>(w);
  }
  return {};
}

Result<bool, WalError> is_zero_range(int fd, uint64_t from, uint64_t to) {
  std::vector<uint8_t> buf(std::min<uint64_t>(kReadWindow, to > from ? to - from : 0));
  for (uint64_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - at));
    const ssize_t r = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(io_error("read"));
    }
    if (r == 0) break;  // shorter than measured: nothing more to look at
    if (std::any_of(buf.begin(), buf.begin() + r, [](uint8_t b) { return b != 0; })) return false;
    at += static_cast<uint64_t>(r);
  }
  return true;
}

Result<void, WalError> full_sync(int fd, const std::string& what) {
  int rc;
#if defined(__APPLE__)
  do {
    rc = ::fcntl(fd, F_FULLFSYNC);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && (errno == ENOTSUP || errno == EINVAL)) {
    // Some file systems do not know the full-sync request; fall back to fsync.
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
  }
#else
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
#endif
  if (rc != 0) return err(io_error(what));
  return {};
}

Result<void, WalError> sync_parent_dir(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(io_error("open directory " + dir));
  FdCloser closer(fd);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return err(io_error("sync directory " + dir));
  return {};
}

Result<uint64_t, WalError> scan_file_each(const std::string& path, uint64_t offset,
                                          std::optional<uint64_t> end_limit,
                                          const RecordVisitor& visit, CheckedRead read) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(io_error("open " + path));
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(io_error("stat " + path));
  uint64_t end = static_cast<uint64_t>(st.st_size);
  if (end_limit && *end_limit < end) end = *end_limit;
  return scan_open_file_each(fd, offset, end, visit, read);
}

namespace {

// A stretch read ahead (log_read_ahead.h): every record it hands over fits
// and passed its checksum, so only the decoding is left here.
Result<uint64_t, WalError> scan_read_ahead(LogReadAhead& ahead, uint64_t offset,
                                           const RecordVisitor& visit, CheckedRead read) {
  LogRecord record;  // decoded into record after record
  uint64_t p = offset;
  for (;;) {
    const LogReadAhead::Chunk& chunk = ahead.next();
    for (std::span<const uint8_t> rest = chunk.records; !rest.empty();) {
      const uint8_t* h = rest.data();
      const size_t whole = kRecordOverhead + (size_t{h[17]} | size_t{h[18]} << 8 |
                                              size_t{h[19]} << 16 | size_t{h[20]} << 24);
      if (!read.steps_over(h[16])) {
        if (!LogRecord::deserialize_into(record, p, rest.first(whole), read.row_bytes, false).ok())
          return p;
        visit(std::move(record));
      }
      p += whole;
      rest = rest.subspan(whole);
    }
    if (chunk.last) {
      if (chunk.failure) return err(*chunk.failure);
      return p;
    }
    ahead.release();
  }
}

}  // namespace

Result<uint64_t, WalError> scan_open_file_each(int fd, uint64_t offset, uint64_t end,
                                               const RecordVisitor& visit, CheckedRead read) {
  if (offset >= end) return offset;
  // Within a request every allocation counts to it, which the read-ahead
  // thread's would not; a short stretch is not worth a thread.
  if (end - offset >= 2 * LogReadAhead::kWindow && current_allocation_account() == nullptr)
    if (auto ahead = LogReadAhead::start(fd, offset, end, read))
      return scan_read_ahead(*ahead, offset, visit, read);
  WindowReader reader(fd, end);
  LogRecord record;  // decoded into record after record
  uint64_t p = offset;
  while (p < end) {
    if (end - p < kRecordOverhead) break;
    MARLIX_ASSIGN_OR_RETURN(header, reader.view(p, kRecordOverhead));
    if (!header) break;
    const uint8_t* h = header->data();
    const uint64_t payload_len =
        uint64_t{h[17]} | uint64_t{h[18]} << 8 | uint64_t{h[19]} << 16 | uint64_t{h[20]} << 24;
    // Checked against the file before anything is read for the payload.
    if (payload_len > end - p - kRecordOverhead) break;
    if (read.steps_over(h[16])) {
      p += kRecordOverhead + payload_len;
      continue;
    }
    // The whole record as one view (the header view is not used after this).
    MARLIX_ASSIGN_OR_RETURN(whole,
                            reader.view(p, kRecordOverhead + static_cast<size_t>(payload_len)));
    if (!whole) break;
    if (!LogRecord::deserialize_into(record, p, *whole, read.row_bytes, !read.trust_checksums)
             .ok())
      break;
    visit(std::move(record));
    p += kRecordOverhead + payload_len;
  }
  return p;
}

Result<std::optional<LogRecord>, WalError> read_record_at(int fd, uint64_t pos, uint64_t end) {
  using Found = std::optional<LogRecord>;
  if (pos >= end || end - pos < kRecordOverhead) return Found();
  WindowReader reader(fd, end);
  uint8_t h[kRecordHeaderSize];
  MARLIX_ASSIGN_OR_RETURN(header, reader.read_exact(pos, h, sizeof h));
  if (!header) return Found();
  const uint64_t payload_len =
      uint64_t{h[17]} | uint64_t{h[18]} << 8 | uint64_t{h[19]} << 16 | uint64_t{h[20]} << 24;
  if (payload_len > end - pos - kRecordOverhead) return Found();
  std::vector<uint8_t> whole(kRecordOverhead + static_cast<size_t>(payload_len));
  std::copy(h, h + kRecordHeaderSize, whole.begin());
  MARLIX_ASSIGN_OR_RETURN(
      rest, reader.read_exact(pos + kRecordHeaderSize, whole.data() + kRecordHeaderSize,
                              whole.size() - kRecordHeaderSize));
  if (!rest) return Found();
  auto decoded = LogRecord::deserialize(pos, whole);
  if (!decoded.ok()) return Found();
  return Found(std::move(decoded).value());
}

namespace {

uint64_t le_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool known_kind(uint8_t kind) {
  return (kind >= static_cast<uint8_t>(LogKind::Begin) &&
          kind <= static_cast<uint8_t>(LogKind::CatalogChange)) ||
         kind == static_cast<uint8_t>(LogKind::PageLink) ||
         kind == static_cast<uint8_t>(LogKind::PageImage);
}

}  // namespace

Result<std::optional<SyncedPastDamage>, WalError> find_sync_past_damage(const std::string& path,
                                                                        uint64_t stop,
                                                                        uint64_t end) {
  using Found = std::optional<SyncedPastDamage>;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(io_error("open " + path));
  FdCloser closer(fd);
  WindowReader reader(fd, end);
  // Cheap tests first, so that a long damaged stretch costs little more than
  // one read: a record's prev_lsn points backwards and its transaction id is
  // far below 2^48; only then is its checksum computed.
  constexpr uint64_t kIdLimit = uint64_t{1} << 48;
  uint64_t p = stop + 1;
  while (p < end && end - p >= kRecordOverhead) {
    MARLIX_ASSIGN_OR_RETURN(header, reader.view(p, kRecordOverhead));
    if (!header) break;
    const uint8_t* h = header->data();
    const uint64_t prev_lsn = le_u64(h);
    const uint64_t txn_id = le_u64(h + 8);
    const uint64_t payload_len =
        uint64_t{h[17]} | uint64_t{h[18]} << 8 | uint64_t{h[19]} << 16 | uint64_t{h[20]} << 24;
    if (prev_lsn < p && txn_id < kIdLimit && known_kind(h[16]) &&
        payload_len <= end - p - kRecordOverhead) {
      MARLIX_ASSIGN_OR_RETURN(whole,
                              reader.view(p, kRecordOverhead + static_cast<size_t>(payload_len)));
      if (!whole) break;
      auto decoded = LogRecord::deserialize(p, *whole);
      if (decoded.ok()) {
        if (const auto* image = std::get_if<LogRecord::PageImage>(&decoded->body);
            image && image->page_lsn >= stop)
          return Found(SyncedPastDamage{*image, p});
        p += kRecordOverhead + payload_len;
        continue;
      }
    }
    ++p;
  }
  return Found();
}

Result<ScanResult, WalError> scan_file(const std::string& path, uint64_t offset,
                                       std::optional<uint64_t> end_limit) {
  ScanResult out;
  MARLIX_ASSIGN_OR_RETURN(stop, scan_file_each(path, offset, end_limit, [&](LogRecord&& r) {
                            out.records.push_back(std::move(r));
                          }));
  out.stop = stop;
  return out;
}

}  // namespace marlix::wal::detail
