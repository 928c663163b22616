#include "server/security/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "catalog/unicode_text.h"
#include "common/private_files.h"
#include "common/utf8.h"
#include "server/base/rfc3339.h"

namespace marlix::server {
namespace {

// The log opened for appending, its folder created first when missing; -1
// when that fails.
int open_log(const std::filesystem::path& path) {
  (void)create_private_directories(path.parent_path());  // the open below reports nothing either
  return open_private(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
}

// One write call per line: O_APPEND places it whole at the end. A failed
// write drops the line.
void write_line(int fd, const std::string& line) {
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

void append_line(const std::filesystem::path& path, std::string_view event,
                 std::string_view detail) {
  std::string line = audit_line(now_rfc3339(), event, detail);
  int fd = open_log(path);
  if (fd < 0) return;
  write_line(fd, line);
  ::close(fd);
}

}  // namespace

std::string audit_line(std::string_view time, std::string_view event, std::string_view detail) {
  std::string masked(detail);
  for (char& c : masked)
    if (c == '\n') c = ' ';
  std::string line;
  line.reserve(time.size() + event.size() + masked.size() + 3);
  line.append(time).append("\t").append(event).append("\t").append(masked).append("\n");
  return line;
}

void audit_event(const std::filesystem::path& database_dir, std::string_view event,
                 std::string_view detail) {
  append_line(database_dir / "audit.log", event, detail);
}

AuditFile::AuditFile(std::filesystem::path path, std::chrono::milliseconds recheck)
    : path_(std::move(path)), recheck_(recheck) {}

AuditFile::Open::~Open() {
  if (fd >= 0) ::close(fd);
}

void AuditFile::append(std::string_view event, std::string_view detail) {
  const std::string line = audit_line(now_rfc3339(), event, detail);
  std::shared_ptr<const Open> file;
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (!open_ || now - checked_ >= recheck_) {
      struct stat named {};
      const bool same = open_ && ::stat(path_.c_str(), &named) == 0 && named.st_dev == open_->dev &&
                        named.st_ino == open_->ino;
      if (!same) {
        auto fresh = std::make_shared<Open>();
        fresh->fd = open_log(path_);
        struct stat st {};
        if (fresh->fd >= 0 && ::fstat(fresh->fd, &st) == 0) {
          fresh->dev = st.st_dev;
          fresh->ino = st.st_ino;
        }
        // A failed open is not kept: the next line tries again.
        if (fresh->fd >= 0)
          open_ = std::move(fresh);
        else
          open_.reset();
      }
      checked_ = now;
    }
    file = open_;
  }
  if (!file) return;
    // Written outside the lock: O_APPEND keeps concurrent lines whole, and the
    // descriptor stays open while this writer holds it. On Linux a positioned
    // write to an O_APPEND file appends as well, without the lock a plain
    // write takes on the shared file position.
#if defined(__linux__)
  ssize_t n;
  do {
    n = ::pwrite(file->fd, line.data(), line.size(), 0);
  } while (n < 0 && errno == EINTR);
#else
  write_line(file->fd, line);
#endif
}

void audit_security_event(const std::filesystem::path& data_root, std::string_view event,
                          std::string_view detail) {
  append_line(data_root / "security-audit.log", event, detail);
}

std::vector<std::string> tail_lines(const std::filesystem::path& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  std::string text = ss.str();
  if (!in || in.bad() || !is_valid_utf8(text)) return {"missing: " + path.string()};
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

WireResultSet admin_security_audit_result(const std::filesystem::path& data_root,
                                          const std::optional<std::string>& filter) {
  WireResultSet out;
  out.columns = {"log", "line"};
  std::vector<std::string> lines = tail_lines(data_root / "security-audit.log", 120);
  std::string needle = filter ? catalog::unicode_lower(*filter) : std::string();
  for (auto& line : lines) {
    if (!needle.empty() && catalog::unicode_lower(line).find(needle) == std::string::npos) continue;
    out.rows.push_back({"security-audit.log", std::move(line)});
  }
  return out;
}

}  // namespace marlix::server
