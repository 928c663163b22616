// The JSON text of a wire reply: {"columns":[...],"rows":[[...]...],
// "rows_affected":n} or {"error":"..."}, compact, keys in byte order, strings
// escaped as JsonWriter escapes them, each maximal invalid UTF-8 sequence
// replaced by U+FFFD (the bytes replies have always had); a reply larger
// than a client reads in one frame (common/reply_limit.h) is replaced by the
// error reply saying so, and stops being built once it passes that. Stateless.
#pragma once

#include <string>

#include "server/wire/wire_batch.h"

namespace marlix::server {

std::string wire_reply_text(const WireAnswer& answer);

}  // namespace marlix::server
