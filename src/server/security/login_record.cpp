#include "server/security/login_record.h"

#include "catalog/unicode_text.h"

namespace marlix::server {

std::string login_key(std::string_view username) {
  // Every request looks its login up by the same name, more than once: the
  // thread keeps the last name's key.
  thread_local bool kept = false;
  thread_local std::string last_name, last_key;
  if (!kept || username != last_name) {
    kept = false;  // until both are set
    last_key = catalog::unicode_lower(username);
    last_name.assign(username);
    kept = true;
  }
  return last_key;
}

bool same_login(std::string_view a, std::string_view b) { return login_key(a) == login_key(b); }

}  // namespace marlix::server
