/*
 * Counts seats per login in held_ under mu_. take adds one, and a Seat hands it back through
 * give_back when it leaves, is destroyed or is overwritten. A move passes the seat on and nulls
 * the source, so each count is given back once.
 */
#include "server/base/session_seats.h"

#include <utility>

#include "common/quoted.h"

namespace marlix::server {

SessionSeats::Seat::Seat(Seat&& other) noexcept
    : seats_(std::exchange(other.seats_, nullptr)), login_(std::move(other.login_)) {}

SessionSeats::Seat& SessionSeats::Seat::operator=(Seat&& other) noexcept {
  if (this != &other) {
    // The seat this one held, if any, is given back before it takes the other's.
    leave();
    seats_ = std::exchange(other.seats_, nullptr);
    login_ = std::move(other.login_);
  }
  return *this;
}

void SessionSeats::Seat::leave() {
  // seats_ is nulled before give_back, so a later leave or the destructor gives nothing back
  // again.
  if (seats_ != nullptr) std::exchange(seats_, nullptr)->give_back(login_);
}

std::optional<SessionSeats::Seat> SessionSeats::take(std::string_view login) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = held_.find(login);
  // A new entry starts at 0 and is raised at once, since 0 is below kPerLogin, so held_ keeps no
  // zero counts.
  if (it == held_.end()) it = held_.emplace(std::string(login), 0).first;
  if (it->second >= kPerLogin) return std::nullopt;
  ++it->second;
  return Seat(this, std::string(login));
}

std::size_t SessionSeats::held_by(std::string_view login) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = held_.find(login);
  return it == held_.end() ? 0 : it->second;
}

void SessionSeats::give_back(const std::string& login) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = held_.find(login);
  if (it == held_.end()) return;
  if (--it->second == 0) held_.erase(it);
}

std::string too_many_sessions_message(std::string_view login) {
  return "MarlixSQL sign-in refused: login " + single_quoted(login) + " has " +
         std::to_string(SessionSeats::kPerLogin) +
         " sessions open, the most one login may have at once";
}

}  // namespace marlix::server
