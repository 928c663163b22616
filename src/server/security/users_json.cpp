#include "server/security/users_json.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "catalog/json_writer.h"

namespace marlix::server {
namespace {

using nlohmann::json;

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses with a callback that tracks the keys of every open object, so a key
// given twice is refused instead of silently keeping its last value.
json parse_without_duplicate_keys(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end: open_objects.pop_back(); break;
      case json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.back().insert(key).second)
          throw DecodeError("duplicate key \"" + key + "\"");
        break;
      }
      default: break;
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), callback);
}

const char* type_name(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

[[noreturn]] void wrong_type(const std::string& key, const char* expected, const json& v) {
  throw DecodeError("key \"" + key + "\": expected " + expected + ", got " + type_name(v));
}

std::string text_of(const json& v, const std::string& key) {
  if (!v.is_string()) wrong_type(key, "a string", v);
  return v.get<std::string>();
}

uint64_t unsigned_of(const json& v, const std::string& key, uint64_t max, const char* expected) {
  if (!v.is_number_unsigned() || v.get<uint64_t>() > max) {
    // A negative integer, a fraction or an out-of-range count is not a count.
    if (v.is_number()) throw DecodeError("key \"" + key + "\": expected " + expected + ", got " + v.dump());
    wrong_type(key, expected, v);
  }
  return v.get<uint64_t>();
}

LoginRecord record_of(const json& obj) {
  if (!obj.is_object()) wrong_type("record", "an object", obj);
  LoginRecord r;
  bool have_username = false, have_hash = false;
  for (const auto& [key, v] : obj.items()) {
    if (key == "username") {
      r.username = text_of(v, key);
      have_username = true;
    } else if (key == "password_hash") {
      r.password_hash = text_of(v, key);
      have_hash = true;
    } else if (key == "role") {
      r.role = text_of(v, key);
    } else if (key == "password_history") {
      if (!v.is_array()) wrong_type(key, "an array of strings", v);
      for (const auto& entry : v) r.password_history.push_back(text_of(entry, key));
    } else if (key == "created_at") {
      r.created_at = text_of(v, key);
    } else if (key == "updated_at") {
      r.updated_at = text_of(v, key);
    } else if (key == "password_changed_at") {
      r.password_changed_at = text_of(v, key);
    } else if (key == "password_expires_at") {
      r.password_expires_at = text_of(v, key);
    } else if (key == "disabled") {
      if (!v.is_boolean()) wrong_type(key, "a boolean", v);
      r.disabled = v.get<bool>();
    } else if (key == "failed_login_count") {
      r.failed_login_count =
          static_cast<uint32_t>(unsigned_of(v, key, UINT32_MAX, "an unsigned 32-bit integer"));
    } else if (key == "locked_until_epoch") {
      if (!v.is_null()) r.locked_until_epoch = unsigned_of(v, key, UINT64_MAX, "an unsigned 64-bit integer or null");
    }
    // Keys this version does not know are left alone.
  }
  if (!have_username) throw DecodeError("missing key \"username\"");
  if (!have_hash) throw DecodeError("missing key \"password_hash\"");
  return r;
}

}  // namespace

std::string encode_users_json(std::vector<LoginRecord> records) {
  std::vector<std::pair<std::string, const LoginRecord*>> order;
  order.reserve(records.size());
  for (const auto& r : records) order.emplace_back(login_key(r.username), &r);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  catalog::JsonWriter w(catalog::JsonLayout::kPretty);
  w.begin_array();
  for (const auto& [key, r] : order) {
    w.begin_object();
    w.key("username");
    w.string(r->username);
    w.key("password_hash");
    w.string(r->password_hash);
    w.key("role");
    w.string(r->role);
    w.key("password_history");
    w.begin_array();
    for (const auto& h : r->password_history) w.string(h);
    w.end_array();
    w.key("created_at");
    w.string(r->created_at);
    w.key("updated_at");
    w.string(r->updated_at);
    w.key("password_changed_at");
    w.string(r->password_changed_at);
    w.key("password_expires_at");
    w.string(r->password_expires_at);
    w.key("disabled");
    w.boolean(r->disabled);
    w.key("failed_login_count");
    w.uint64(r->failed_login_count);
    w.key("locked_until_epoch");
    if (r->locked_until_epoch) w.uint64(*r->locked_until_epoch);
    else w.null();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Result<std::vector<LoginRecord>> decode_users_json(std::string_view text) {
  try {
    json doc = parse_without_duplicate_keys(text);
    if (!doc.is_array()) wrong_type("document", "an array of login records", doc);
    std::vector<LoginRecord> out;
    out.reserve(doc.size());
    for (size_t i = 0; i < doc.size(); ++i) {
      try {
        out.push_back(record_of(doc[i]));
      } catch (const DecodeError& e) {
        throw DecodeError("record " + std::to_string(i + 1) + ": " + e.what());
      }
    }
    return out;
  } catch (const DecodeError& e) {
    return err(std::string(e.what()));
  } catch (const json::exception& e) {
    return err(std::string(e.what()));
  }
}

}  // namespace marlix::server
