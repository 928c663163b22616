// The JSON text of a wire reply: {"columns":[...],"rows":[[...]...],
// "rows_affected":n} or {"error":"..."}, compact, keys in byte order, written
// as nlohmann's serializer writes it (the same escapes, invalid UTF-8
// replaced by U+FFFD); a reply too large for one frame is replaced by an
// error reply saying so. Stateless.
#pragma once

#include <string>

#include "server/wire/wire_batch.h"

namespace marlix::server {

std::string wire_reply_text(const WireAnswer& answer);

}  // namespace marlix::server
