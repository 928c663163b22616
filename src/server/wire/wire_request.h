// The members of a JSON wire request that the session reads, taken while the
// body is parsed, without building a document. A body is accepted or
// refused exactly as a full parse of it would be (the same reader decides),
// and each member reads as the full document's member would: the text of a
// string member (the last one of a repeated name), else empty. Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marlix::server {

struct WireRequest {
  std::string sql;
  std::string username;
  std::string password;
  std::string token;
  std::string admin_token;
};

// None when `body` is not one JSON text. A JSON text that is not an object
// has every member empty.
std::optional<WireRequest> read_wire_request(std::string_view body);

}  // namespace marlix::server
