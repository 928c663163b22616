#include "server/security/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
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

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_hex_escape(std::string& out, unsigned char b) {
  const char e[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
  out.append(e, 4);
}

// The bytes that stop a run of text kept as it is: controls, the
// backslash and every byte of UTF-8 beyond ASCII (looked at one sequence at
// a time).
constexpr auto kStopsRun = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x7F || c == '\\';
  return t;
}();

// The end of the run of bytes from `i` that kStopsRun lets through: eight at
// a time while none of the eight stops it.
size_t plain_run_end(std::string_view s, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  while (s.size() - i >= 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t backslash = w ^ (kOnes * '\\');
    // A lane's high bit: a backslash, a byte below 0x20, 0x7F, or any byte
    // from 0x80 (a lane that borrows only stops the fast path early).
    const uint64_t hit = ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w) | w |
                         ((w & ~kHighs) + kOnes);
    if (hit & kHighs) break;
    i += 8;
  }
  while (i < s.size() && !kStopsRun[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

void append_escaped(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // A run of printable ASCII goes out in one append: most text is that,
    // and a field that needs no escape at all goes out whole.
    const size_t run = plain_run_end(s, i);
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out.append("\\\\");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\n':
          out.append("\\n");
          break;
        default:  // the other C0 controls and DEL
          append_hex_escape(out, c);
      }
      ++i;
      continue;
    }
    const size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      append_hex_escape(out, c);  // not UTF-8: the byte alone
      ++i;
      continue;
    }
    const bool c1_control = len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (c1_control) {
      append_hex_escape(out, c);
      append_hex_escape(out, static_cast<unsigned char>(s[i + 1]));
    } else {
      out.append(s.data() + i, len);
    }
    i += len;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string audit_escape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  append_escaped(out, field);
  return out;
}

std::optional<std::string> audit_unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\t' || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'x': {
        if (field.size() - i < 3) return std::nullopt;
        const int hi = hex_value(field[i + 1]), lo = hex_value(field[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<AuditLineFields> parse_audit_line(std::string_view line) {
  const size_t first = line.find('\t');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find('\t', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto time = audit_unescape(line.substr(0, first));
  auto event = audit_unescape(line.substr(first + 1, second - first - 1));
  auto detail = audit_unescape(line.substr(second + 1));  // a third tab fails here
  if (!time || !event || !detail) return std::nullopt;
  return AuditLineFields{std::move(*time), std::move(*event), std::move(*detail)};
}

std::string audit_peer_text(std::string_view text) {
  size_t chars = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); i += utf8_char_at(text, i).length)
    if (chars++ == kAuditPeerTextMax) cut = i;
  if (chars <= kAuditPeerTextMax) return std::string(text);
  return std::string(text.substr(0, cut)) + "... [cut from " + std::to_string(chars) +
         " characters]";
}

namespace {

void append_audit_line(std::string& line, std::string_view time, std::string_view event,
                       std::string_view detail) {
  line.reserve(line.size() + time.size() + event.size() + detail.size() + 3);
  append_escaped(line, time);
  line.push_back('\t');
  append_escaped(line, event);
  line.push_back('\t');
  append_escaped(line, detail);
  line.push_back('\n');
}

}  // namespace

std::string audit_line(std::string_view time, std::string_view event, std::string_view detail) {
  std::string line;
  append_audit_line(line, time, event, detail);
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
  // Built in this thread's buffer, which keeps its capacity from line to
  // line: a line is written on every request.
  thread_local std::string line;
  line.clear();
  // A long line (a request's long text) does not keep its memory
  // afterwards: each session has a thread, which would keep it while idle.
  struct Trim {
    ~Trim() {
      if (line.capacity() > 2 * 1024) std::string().swap(line);
    }
  } trim;
  thread_local std::string time;
  time.clear();
  append_now_rfc3339(time);
  append_audit_line(line, time, event, detail);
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
