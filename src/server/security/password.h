// Password hashes and the rules for passwords and login names. Only the
// salted version-2 form is ever produced; the older version-1 form and plain
// text are still recognised when a stored password is checked. Stateless and
// safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace marlix::server {

// "marlixhash:v2:" + 32 hex digits of fresh random salt + ":" + 64 hex digits.
std::string new_password_hash(std::string_view password);

// SHA-256 over the version-2 domain tag, the salt text and the password, as
// 64 lower-case hex digits. The salt is hashed as the text it is.
std::string password_hash_v2(std::string_view salt, std::string_view password);

// Whether `password` is the one that `stored` (v2, v1 or plain) was made from.
bool password_matches(std::string_view stored, std::string_view password);

// Equality of two secrets without an early exit, so the time taken says
// nothing about how much of a guess was right.
bool constant_time_equals(std::string_view a, std::string_view b);

// Two lower-case hex digits per byte, high nibble first.
std::string hex_encode(std::string_view bytes);

// At least 12 bytes with an ASCII lower-case letter, an upper-case letter, a
// digit and an ASCII punctuation character; the first broken rule is reported.
Status validate_password(std::string_view password);

// Not blank after trimming Unicode white space, at most 128 bytes, and no
// "/", "\" or NUL. The name itself is never changed by validation.
Status validate_login_name(std::string_view name);

}  // namespace marlix::server
