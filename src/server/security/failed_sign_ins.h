// FailedSignIns: what failed sign-ins may add to the audit logs, bounded per
// peer address. The first `lines_per_window` failures of an address in a
// window (a second by default) are written one line each, as always
// ("tds_login_failed" and the name sent, "wire_auth_failed" and the error);
// past that a failure is only counted, and the count of the window is
// written as one line ("failed_sign_ins", "A: N more failed sign-ins, not
// written one by one") once the window ends. So a flood from one address
// writes a few lines a second whatever its rate, every failure is still
// counted in the log, and an address's failures never hold back another's
// lines.
//
// The counts are written by the object's own watchdog thread, started at the
// first count, which sleeps until the next count is due (no wake-up while
// nothing is counted). Counts still open at destruction are written then.
// At most `max_addresses` addresses are kept apart; past that the others
// share one count. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace marlix::server {

class AuditFile;

class FailedSignIns {
 public:
  struct Limits {
    size_t lines_per_window = 5;
    std::chrono::milliseconds window{1000};
    size_t max_addresses = 4096;
  };

  explicit FailedSignIns(Limits limits);
  FailedSignIns() : FailedSignIns(Limits{}) {}
  ~FailedSignIns();
  FailedSignIns(const FailedSignIns&) = delete;
  FailedSignIns& operator=(const FailedSignIns&) = delete;

  // Records a failed sign-in from `address` (the peer's host, without port)
  // whose line, `event` and `detail`, belongs in `log`: written now, or
  // counted in the address's next count line, written to `log` too.
  void record(const std::string& address, std::string_view event, std::string_view detail,
              const std::shared_ptr<AuditFile>& log);

 private:
  using Clock = std::chrono::steady_clock;
  struct Peer {
    Clock::time_point window_start;
    size_t written = 0;              // lines written one by one in this window
    size_t counted = 0;              // failures not written one by one, not yet in a count
    std::shared_ptr<AuditFile> log;  // where the count goes, with counted
  };

  // The peer entry for `address`, making room when the table is full.
  Peer& peer_for(const std::string& address, Clock::time_point now);
  void watch();
  // Writes the count of `peer` (an entry of `address`) and clears it.
  static void write_count(const std::string& address, Peer& peer);

  const Limits limits_;
  std::mutex mu_;
  std::condition_variable counted_;  // a count began, or stopping
  std::unordered_map<std::string, Peer> peers_;
  bool stopping_ = false;
  std::thread watchdog_;  // started at the first count
};

}  // namespace marlix::server
