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
// Besides, all addresses together get `lines_in_all_per_window` lines a
// window (one by one and counts alike); the failures past that are counted
// too, and their counts that find no room are summed into one line a window
// ("failed_sign_ins", "N more failed sign-ins from M addresses, not written
// one by one"). So a flood spread over any number of addresses writes a few
// lines a second as well, and one address alone leaves the others room.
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
    size_t lines_in_all_per_window = 12;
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
  // Whether a line may be written now under the allowance of all
  // addresses, taking it when so. Called with mu_ held.
  bool take_line(Clock::time_point now);
  // Writes the count of `peer` (an entry of `address`), or adds it to the
  // summed count when the allowance has no room, and clears it.
  void write_count(const std::string& address, Peer& peer, Clock::time_point now);
  // Writes the summed count and clears it.
  void write_summed();

  const Limits limits_;
  std::mutex mu_;
  std::condition_variable counted_;  // a count began, or stopping
  std::unordered_map<std::string, Peer> peers_;
  Clock::time_point all_window_start_;  // the allowance of all addresses
  size_t all_written_ = 0;              // lines written in that window
  size_t summed_ = 0;                   // failures of counts summed, not yet written
  size_t summed_addresses_ = 0;         // how many counts they came from
  std::shared_ptr<AuditFile> summed_log_;
  bool stopping_ = false;
  std::thread watchdog_;  // started at the first count
};

}  // namespace marlix::server
