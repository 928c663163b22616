#include "server/security/login_record.h"

#include "catalog/unicode_text.h"

namespace marlix::server {

std::string login_key(std::string_view username) { return catalog::unicode_lower(username); }

}  // namespace marlix::server
