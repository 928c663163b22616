// SessionSeats: how many sessions of each login are signed in at once, at
// most kPerLogin, so that one login cannot take every thread of the host
// (each session is a thread) and shut the others out. Every login counts,
// `sa` too: a program leaking sessions as `sa` must not take the host's
// threads either. Sessions are counted by the name their caller gives (a
// JSON caller gives "" for requests acting for no login). Thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace marlix::server {

class SessionSeats {
 public:
  static constexpr std::size_t kPerLogin = 512;

  // One session's place among its login's; given back when destroyed or
  // moved from.
  class Seat {
   public:
    Seat() = default;
    Seat(Seat&& other) noexcept;
    Seat& operator=(Seat&& other) noexcept;
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    ~Seat() { leave(); }

    bool held() const { return seats_ != nullptr; }
    const std::string& login() const { return login_; }
    void leave();

   private:
    friend class SessionSeats;
    Seat(SessionSeats* seats, std::string login) : seats_(seats), login_(std::move(login)) {}
    SessionSeats* seats_ = nullptr;
    std::string login_;
  };

  // A seat for a session of `login`; none when it holds kPerLogin already.
  std::optional<Seat> take(std::string_view login);

  std::size_t held_by(std::string_view login) const;

 private:
  void give_back(const std::string& login);

  mutable std::mutex mu_;
  std::map<std::string, std::size_t, std::less<>> held_;  // guarded by mu_; no zero counts
};

// What a refused sign-in is told.
std::string too_many_sessions_message(std::string_view login);

}  // namespace marlix::server
