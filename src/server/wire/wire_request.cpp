#include "server/wire/wire_request.h"

#include <cstddef>

#include <nlohmann/json.hpp>

namespace marlix::server {
namespace {

using json = nlohmann::json;

// Keeps the string members of the top-level object; every other event only
// moves the depth. A later member of the same name replaces an earlier one,
// also when it is not a string (it then reads as empty).
class MemberReader : public nlohmann::json_sax<json> {
 public:
  explicit MemberReader(WireRequest& out) : out_(out) {}

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& s) override { return value(&s); }
  bool binary(binary_t&) override { return value(nullptr); }

  bool start_object(std::size_t) override {
    (void)value(nullptr);
    if (depth_ == 0) top_is_object_ = true;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    (void)value(nullptr);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    member_ = nullptr;
    if (depth_ != 1) return true;
    if (k == "sql") member_ = &out_.sql;
    else if (k == "username") member_ = &out_.username;
    else if (k == "password") member_ = &out_.password;
    else if (k == "token") member_ = &out_.token;
    else if (k == "admin_token") member_ = &out_.admin_token;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value starts: at depth 1 of an object it is the value of the last key.
  bool value(string_t* s) {
    if (depth_ == 1 && top_is_object_ && member_) {
      if (s) *member_ = std::move(*s);
      else member_->clear();
      member_ = nullptr;
    }
    return true;
  }

  WireRequest& out_;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  std::string* member_ = nullptr;  // the member the next value at depth 1 fills
};

}  // namespace

std::optional<WireRequest> read_wire_request(std::string_view body) {
  WireRequest request;
  MemberReader reader(request);
  if (!json::sax_parse(body.begin(), body.end(), &reader)) return std::nullopt;
  return request;
}

}  // namespace marlix::server
