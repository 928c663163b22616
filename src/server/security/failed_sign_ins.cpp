#include "server/security/failed_sign_ins.h"

#include <pthread.h>

#include <system_error>

#include "server/security/audit.h"

namespace marlix::server {

namespace {

// The address under which peers share a count once the table is full.
const std::string kOtherAddresses = "other addresses";

}  // namespace

FailedSignIns::FailedSignIns(Limits limits) : limits_(limits) {}

FailedSignIns::~FailedSignIns() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  counted_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  const Clock::time_point now = Clock::now();
  for (auto& [address, peer] : peers_)
    if (peer.counted > 0) write_count(address, peer, now);
  if (summed_ > 0) write_summed();
}

bool FailedSignIns::take_line(Clock::time_point now) {
  if (now - all_window_start_ >= limits_.window) {
    // The sum of the window that ended is due: it goes before the new one.
    if (summed_ > 0) write_summed();
    all_window_start_ = now;
    all_written_ = 0;
  }
  if (all_written_ >= limits_.lines_in_all_per_window) return false;
  ++all_written_;
  return true;
}

void FailedSignIns::write_count(const std::string& address, Peer& peer, Clock::time_point now) {
  if (take_line(now)) {
    if (peer.log)
      peer.log->append("failed_sign_ins", address + ": " + std::to_string(peer.counted) +
                                              " more failed sign-ins, not written one by one");
  } else {
    summed_ += peer.counted;
    ++summed_addresses_;
    if (peer.log) summed_log_ = peer.log;
  }
  peer.counted = 0;
  peer.log.reset();
}

void FailedSignIns::write_summed() {
  if (summed_log_)
    summed_log_->append("failed_sign_ins", std::to_string(summed_) + " more failed sign-ins from " +
                                               std::to_string(summed_addresses_) +
                                               " addresses, not written one by one");
  summed_ = 0;
  summed_addresses_ = 0;
  summed_log_.reset();
}

FailedSignIns::Peer& FailedSignIns::peer_for(const std::string& address, Clock::time_point now) {
  if (auto it = peers_.find(address); it != peers_.end()) return it->second;
  if (peers_.size() >= limits_.max_addresses) {
    // Peers with nothing counted and a window that ended are known again
    // as new ones would be.
    for (auto it = peers_.begin(); it != peers_.end();) {
      if (it->second.counted == 0 && now - it->second.window_start >= limits_.window)
        it = peers_.erase(it);
      else
        ++it;
    }
  }
  if (peers_.size() >= limits_.max_addresses) return peers_[kOtherAddresses];
  Peer& fresh = peers_[address];
  fresh.window_start = now;
  return fresh;
}

void FailedSignIns::record(const std::string& address, std::string_view event,
                           std::string_view detail, const std::shared_ptr<AuditFile>& log) {
  const Clock::time_point now = Clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  Peer& peer = peer_for(address, now);
  if (now - peer.window_start >= limits_.window) {
    // The watchdog writes a count once its window ends; this one came first.
    // A count that went into the sum makes the watchdog due.
    if (peer.counted > 0) {
      write_count(address, peer, now);
      counted_.notify_all();
    }
    peer.window_start = now;
    peer.written = 0;
  }
  if (peer.written < limits_.lines_per_window && take_line(now)) {
    ++peer.written;
    lock.unlock();
    if (log) log->append(event, detail);
    return;
  }
  peer.log = log;
  if (peer.counted++ > 0) return;
  if (!watchdog_.joinable()) {
    try {
      watchdog_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      // No thread now: the count goes out with the address's next failure
      // past its window, or at the end, and the next count tries again.
      return;
    }
  }
  lock.unlock();
  counted_.notify_all();
}

void FailedSignIns::watch() {
  pthread_setname_np(pthread_self(), "marlixsql-fails");
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // The earliest end of a window with a count open; none: sleep until one.
    std::optional<Clock::time_point> due;
    if (summed_ > 0) due = all_window_start_ + limits_.window;
    for (const auto& [address, peer] : peers_)
      if (peer.counted > 0 && (!due || peer.window_start + limits_.window < *due))
        due = peer.window_start + limits_.window;
    if (!due) {
      counted_.wait(lock);
      continue;
    }
    if (Clock::now() < *due) {
      counted_.wait_until(lock, *due);
      continue;
    }
    const Clock::time_point now = Clock::now();
    for (auto& [address, peer] : peers_)
      if (peer.counted > 0 && now - peer.window_start >= limits_.window)
        write_count(address, peer, now);
    if (summed_ > 0 && now - all_window_start_ >= limits_.window) write_summed();
  }
}

}  // namespace marlix::server
