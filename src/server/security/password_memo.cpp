/*
 * Remembers the last pair that password_matches accepted and answers a repeat of it without
 * hashing.
 */
#include "server/security/password_memo.h"

#include "server/security/password.h"

namespace marlix::server {

bool PasswordMatchMemo::matches(std::string_view stored, std::string_view password) {
  if (has_match_ && stored == stored_ && constant_time_equals(password_, password)) return true;
  // A failed check keeps the previous match.
  if (!password_matches(stored, password)) return false;
  stored_.assign(stored);
  password_.assign(password);
  has_match_ = true;
  return true;
}

}  // namespace marlix::server
