#include "server/security/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "catalog/unicode_text.h"
#include "common/ascii.h"
#include "common/private_files.h"
#include "common/utf8.h"
#include "server/base/rfc3339.h"
#include "sql/lexer.h"

namespace marlix::server {
namespace {

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `word` (lower case) in any ASCII letter case. A
// Horspool search: most bytes of a long text are skipped unread.
bool contains_word(std::string_view text, std::string_view word) {
  const size_t n = word.size();
  if (n == 0 || text.size() < n) return n == 0;
  size_t skip[256];
  std::fill(std::begin(skip), std::end(skip), n);
  for (size_t k = 0; k + 1 < n; ++k) {
    skip[static_cast<unsigned char>(word[k])] = n - 1 - k;
    if (word[k] >= 'a' && word[k] <= 'z')
      skip[static_cast<unsigned char>(word[k] - 'a' + 'A')] = n - 1 - k;
  }
  for (size_t i = n - 1; i < text.size(); i += skip[static_cast<unsigned char>(text[i])]) {
    if (lower_byte(text[i]) != word[n - 1]) continue;
    size_t k = 0;
    while (k + 1 < n && lower_byte(text[i + 1 - n + k]) == word[k]) ++k;
    if (k + 1 == n) return true;
  }
  return false;
}

// Without the words PASSWORD, CREATE or ALTER, and LOGIN or USER (in some
// letter case) no login statement carries a password, and the text need not
// be lexed: a bulk load is megabytes of text.
bool may_hold_login_password(std::string_view text) {
  return contains_word(text, "password") &&
         (contains_word(text, "login") || contains_word(text, "user")) &&
         (contains_word(text, "create") || contains_word(text, "alter"));
}

// Where a login statement's password sits, read token by token:
// CREATE|ALTER LOGIN|USER <name tokens> [WITH] PASSWORD [=] <value>. A form
// the parser refuses (no WITH, no "=", a name for a value) is still masked:
// the value was meant as a password all the same.
class PasswordFinder {
 public:
  // Whether `t` is the password value; reading it ends the statement's clause.
  bool is_password(const sql::Token& t) {
    using K = sql::TokenKind;
    const Step at = step_;
    step_ = Step::kNone;
    switch (at) {
      case Step::kNone:
        break;
      case Step::kVerb:
        if (t.kind == K::Ident && (ascii_iequals(t.text, "login") || ascii_iequals(t.text, "user")))
          step_ = Step::kName;
        break;
      case Step::kName:
        if (t.kind == K::Ident && ascii_iequals(t.text, "password")) {
          step_ = Step::kEquals;
        } else if (t.kind == K::Ident || t.kind == K::Dot || t.kind == K::If || t.kind == K::Not ||
                   t.kind == K::Exists || t.kind == K::With) {
          step_ = Step::kName;
        }
        break;
      case Step::kEquals:
        if (t.kind == K::Eq) {
          step_ = Step::kValue;
          break;
        }
        [[fallthrough]];
      case Step::kValue:
        if (t.kind == K::StrLit || t.kind == K::Ident || t.kind == K::IntLit ||
            t.kind == K::FloatLit)
          return true;
        break;
    }
    if (step_ == Step::kNone && (t.kind == K::Create || t.kind == K::Alter)) step_ = Step::kVerb;
    return false;
  }
  // Whether the next token would be the password value.
  bool expects_value() const { return step_ == Step::kEquals || step_ == Step::kValue; }

 private:
  enum class Step { kNone, kVerb, kName, kEquals, kValue };
  Step step_ = Step::kNone;
};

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

// The text masked, and the debug texts (as parse errors name a token) of the
// values it masked.
std::string mask_passwords(std::string_view text, std::vector<std::string>* masked_tokens) {
  if (!may_hold_login_password(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this offset is in `out`
  PasswordFinder finder;
  sql::Lexer lexer(text);
  for (;;) {
    auto t = lexer.next();
    if (!t.ok()) {
      // A password cut short (an unterminated quote) is masked to the end.
      if (finder.expects_value() && lexer.token_begin() >= copied) {
        out.append(text.substr(copied, lexer.token_begin() - copied)).append("'***'");
        return out;
      }
      break;
    }
    if (t->token.kind == sql::TokenKind::Eof) break;
    if (finder.is_password(t->token)) {
      out.append(text.substr(copied, lexer.token_begin() - copied)).append("'***'");
      copied = lexer.token_end();
      if (masked_tokens) masked_tokens->push_back(t->token.debug());
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string mask_password_literals(std::string_view text) { return mask_passwords(text, nullptr); }

std::string audit_request_detail(std::string_view sql, const std::string* error) {
  std::vector<std::string> masked_tokens;
  std::string detail = mask_passwords(sql, error ? &masked_tokens : nullptr);
  if (!error) return detail;
  detail.append(" | ");
  // A parse error names the token it stopped at, which may be the password
  // of a clause written wrong: that one mention goes, the rest stays.
  std::string_view rest = *error;
  for (const std::string& token : masked_tokens) {
    const size_t at = rest.find(token);
    if (at == std::string_view::npos) continue;
    detail.append(rest.substr(0, at)).append("'***'");
    rest.remove_prefix(at + token.size());
  }
  detail.append(rest);
  return detail;
}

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
