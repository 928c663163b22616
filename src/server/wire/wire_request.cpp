/*
 * Parses a request body with JsonReader in one pass, without building a document.
 * read_wire_request checks that the body is one JSON text, read_members walks the top-level keys,
 * and kept_member picks the WireRequest field each key fills.
 */
#include "server/wire/wire_request.h"

#include "common/json_reader.h"

namespace marlix::server {
namespace {

// The member of `request` a top-level key fills, or none.
std::string* kept_member(WireRequest& request, std::string_view key) {
  if (key == "sql") return &request.sql;
  if (key == "username") return &request.username;
  if (key == "password") return &request.password;
  if (key == "token") return &request.token;
  if (key == "admin_token") return &request.admin_token;
  return nullptr;
}

bool read_members(JsonReader& r, WireRequest& request) {
  if (!r.begin_object().ok()) return false;
  std::string key;
  for (;;) {
    auto more = r.next_key_into(key);
    if (!more.ok()) return false;
    if (!*more) return true;
    std::string* member = kept_member(request, key);
    // A kept key with a string value overwrites the member, so the last repeat wins.
    if (member && r.peek() == '"') {
      // Read in place: a failed read ends the request, whatever it left.
      if (!r.read_string_into(*member).ok()) return false;
      continue;
    }
    // A kept key whose value is not a string empties its member, so {"sql":"x","sql":1} leaves sql
    // empty.
    if (member) member->clear();
    if (!r.skip_value().ok()) return false;
  }
}

}  // namespace

std::optional<WireRequest> read_wire_request(std::string_view body) {
  WireRequest request;
  JsonReader r(body, JsonDialect::kInterchange);
  if (!r.begin_document().ok()) return std::nullopt;
  // Any other JSON text is skipped whole and yields every member empty.
  const bool read = r.peek() == '{' ? read_members(r, request) : r.skip_value().ok();
  if (!read || !r.end_document().ok()) return std::nullopt;
  return request;
}

}  // namespace marlix::server
