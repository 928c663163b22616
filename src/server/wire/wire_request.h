// The members of a JSON wire request that the session reads, taken while the
// body is parsed, without building a document. The body is read by the
// interchange rules of JsonReader (the acceptance rules requests always had);
// each member is the text of a string member of the top-level object (the
// last one of a repeated name), else empty. Stateless.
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
