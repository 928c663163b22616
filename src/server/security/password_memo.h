// The last stored password and password that a connection's sign-in found to
// match. Whether a password matches a stored one depends on those two texts
// alone, so when a client signs in again with each request the same pair is
// known to match without hashing it again; every other check of the sign-in
// (disabled, locked, expired) still runs. Owned by one session; not
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace marlix::server {

class PasswordMatchMemo {
 public:
  // password_matches(stored, password); only a pair other than the last
  // match is hashed.
  bool matches(std::string_view stored, std::string_view password);

 private:
  bool has_match_ = false;
  std::string stored_;  // the last matching pair, when has_match_
  std::string password_;
};

}  // namespace marlix::server
