// Audit logs: one tab-separated line per event (time, event, detail), in a
// database's audit.log or the data root's security-audit.log, and the tail
// reader behind the administrative listings. Writing a line never fails the
// operation that records it; each line goes out in one append, so lines of
// concurrent writers never interleave. Every field is escaped
// (audit_escape), so a line always has exactly three fields and one line
// end, whatever a peer sent, and parse_audit_line gives the texts back. The
// request and batch texts a session logs go through audit_request_detail
// (password_mask.h) first, so that the passwords of login statements never
// reach a log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/wire_result_set.h"
#include "server/security/password_mask.h"

namespace marlix::server {

// "<time>\t<event>\t<detail>\n", each field escaped by audit_escape.
std::string audit_line(std::string_view time, std::string_view event, std::string_view detail);

// `field` with a backslash written "\\", a tab "\t", a carriage return "\r"
// and a line feed "\n"; every other byte of a control character (C0, DEL,
// C1) and every byte that is not part of well-formed UTF-8 is written
// "\xNN" (two upper-case hex digits). All else is kept as it is, so the
// escaped text is UTF-8 that no terminal acts upon.
std::string audit_escape(std::string_view field);

// The text that audit_escape made `field` from; none when a backslash in
// `field` starts none of the escapes above, or it holds a raw tab or line
// end.
std::optional<std::string> audit_unescape(std::string_view field);

// The fields of one audit line, unescaped.
struct AuditLineFields {
  std::string time;
  std::string event;
  std::string detail;
};

// The fields of `line` (without its line end); none unless it has exactly
// three tab-separated fields that each unescape.
std::optional<AuditLineFields> parse_audit_line(std::string_view line);

// The most characters of a text taken from a peer that has not signed in
// (a user name sent to sign in) that its audit line keeps.
inline constexpr size_t kAuditPeerTextMax = 128;

// `text` for the audit line of a peer that has not signed in: at most
// kAuditPeerTextMax characters (a broken UTF-8 sequence counts as one); a
// longer text is cut there and marked "... [cut from N characters]", so that
// a failed sign-in writes a line of bounded size.
std::string audit_peer_text(std::string_view text);

// Appends one line to <database_dir>/audit.log; failures are ignored.
void audit_event(const std::filesystem::path& database_dir, std::string_view event,
                 std::string_view detail);

// One audit log kept open between lines, for a log written on every request.
// Lines and failures are as audit_event's: each line is one append, a line
// that cannot be written is dropped. The path is looked up again at most
// every `recheck` (a lookup per line costs as much as the write): when it no
// longer names the open file (removed, or renamed away by a rotation), the
// file is opened (created) again. Lines written before that lookup still go
// to the old file. Thread-safe.
class AuditFile {
 public:
  explicit AuditFile(std::filesystem::path path,
                     std::chrono::milliseconds recheck = std::chrono::milliseconds(1000));
  AuditFile(const AuditFile&) = delete;
  AuditFile& operator=(const AuditFile&) = delete;

  void append(std::string_view event, std::string_view detail);

 private:
  // An open descriptor and the identity of the file it was opened on;
  // closed when the last writer using it lets go.
  struct Open {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    ~Open();
  };

  const std::filesystem::path path_;
  const std::chrono::milliseconds recheck_;
  std::mutex mu_;
  std::shared_ptr<const Open> open_;               // guarded by mu_; none until the first line
  std::chrono::steady_clock::time_point checked_;  // guarded by mu_: last lookup of the path
};

// Appends one line to <data_root>/security-audit.log; failures are ignored.
void audit_security_event(const std::filesystem::path& data_root, std::string_view event,
                          std::string_view detail);

// At most the last `n` lines of a UTF-8 text file, oldest first; a "\r"
// before a line end is dropped. A file that cannot be read or is not UTF-8
// gives the single line "missing: <path>".
std::vector<std::string> tail_lines(const std::filesystem::path& path, size_t n);

// The last 120 lines of security-audit.log whose Unicode lower-cased text
// contains the lower-cased filter (all of them without or with an empty
// filter), as rows of (log, line); affected rows 0.
WireResultSet admin_security_audit_result(const std::filesystem::path& data_root,
                                          const std::optional<std::string>& filter);

}  // namespace marlix::server
