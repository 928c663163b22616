// The JSON text of a wire reply: {"columns":[...],"rows":[[...]...],
// "rows_affected":n} or {"error":"..."} (with "nothing_ran":true after it
// when the request was refused before any statement ran), compact, keys in
// byte order, strings
// escaped as JsonWriter escapes them, each maximal invalid UTF-8 sequence
// replaced by U+FFFD (the bytes replies have always had); a reply larger
// than a client reads in one frame (common/reply_limit.h) is replaced by the
// error reply saying so, and stops being built once it passes that. The
// text is charged to the thread's current request (common/request_memory.h),
// which keeps it counted until the reply has been sent; a reply the memory
// limit cannot cover is replaced by the error reply with the limit's
// message before it is built. A reply past a few kilobytes is written into
// room made and counted once for its escaped length, so that no outgrown
// copy of it is left freed in the allocator. Stateless.
#pragma once

#include <string>

#include "server/wire/wire_batch.h"

namespace marlix::server {

std::string wire_reply_text(const WireAnswer& answer);

}  // namespace marlix::server
