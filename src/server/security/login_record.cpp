#include "server/security/login_record.h"

#include "catalog/unicode_text.h"

namespace marlix::server {

std::string login_key(std::string_view username) { return catalog::unicode_lower(username); }

bool same_login(std::string_view a, std::string_view b) { return login_key(a) == login_key(b); }

}  // namespace marlix::server
