/*
 * Converts a list of login records to and from the users.json text. encode_users_json sorts the
 * records by the login_key of their names and writes every field of each, so an empty string or an
 * absent lock is still written and reads back the same. decode_users_json reads the top-level
 * array and hands each element to record_of, which fills a LoginRecord key by key through text_of
 * and unsigned_of. Any failure returns its message with the 1-based number of the record.
 * kind_name and wrong_type give every type error the same "key ...: expected ..., got ..." shape,
 * naming the value's kind from its first character.
 */
#include "server/security/users_json.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace marlix::server {
namespace {

// The kind of the value the reader is at, as messages name it.
const char* kind_name(JsonReader& r) {
  // Only the first character is looked at and nothing is consumed, so the reader still stands on
  // the value afterwards; any character not listed, a digit or '-' among them, is reported as a
  // number.
  switch (r.peek()) {
    case 'n':
      return "null";
    case 't':
    case 'f':
      return "a boolean";
    case '"':
      return "a string";
    case '[':
      return "an array";
    case '{':
      return "an object";
    default:
      return "a number";
  }
}

// Built while the reader stands on the offending value: "role" holding 5 gives key "role":
// expected a string, got a number.
Err<std::string> wrong_type(std::string_view key, const char* expected, JsonReader& r) {
  return err("key \"" + std::string(key) + "\": expected " + expected + ", got " + kind_name(r));
}

Result<std::string> text_of(JsonReader& r, std::string_view key) {
  if (r.peek() != '"') return wrong_type(key, "a string", r);
  return r.read_string();
}

// A count: an integer written without sign, fraction or exponent, at most
// `max`; any other number is named by its text.
Result<uint64_t> unsigned_of(JsonReader& r, std::string_view key, uint64_t max,
                             const char* expected) {
  // '-' is let through so the text is read and then refused by from_chars below, whose unsigned
  // parse takes no sign: "-1" gives "... got -1". A value that is not a number at all is named by
  // its kind instead.
  const char c = r.peek();
  if (c != '-' && (c < '0' || c > '9')) return wrong_type(key, expected, r);
  MARLIX_ASSIGN_OR_RETURN(text, r.read_number_text());
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "1.5" parses as 1 and stops at '.', so it is refused and
  // named "1.5"; "4294967296" passes from_chars but exceeds UINT32_MAX; too many digits for 64
  // bits set ec.
  if (ec != std::errc() || end != text.data() + text.size() || v > max)
    return err("key \"" + std::string(key) + "\": expected " + expected + ", got " +
               std::string(text));
  return v;
}

Result<LoginRecord> record_of(JsonReader& r) {
  if (r.peek() != '{') return wrong_type("record", "an object", r);
  MARLIX_TRY(r.begin_object());
  LoginRecord rec;
  // Only these two keys are required; every other absent key keeps the value LoginRecord is
  // constructed with.
  bool have_username = false, have_hash = false;
  while (true) {
    MARLIX_ASSIGN_OR_RETURN(k, r.next_key());
    if (!k) break;
    const std::string& key = *k;
    if (key == "username") {
      MARLIX_ASSIGN_OR_RETURN(v, text_of(r, key));
      rec.username = std::move(v);
      have_username = true;
    } else if (key == "password_hash") {
      MARLIX_ASSIGN_OR_RETURN(v, text_of(r, key));
      rec.password_hash = std::move(v);
      have_hash = true;
    } else if (key == "role") {
      MARLIX_ASSIGN_OR_RETURN(v, text_of(r, key));
      rec.role = std::move(v);
    } else if (key == "password_history") {
      // Every element must be a string; the first one that is not ends the whole record with an
      // error under key password_history.
      if (r.peek() != '[') return wrong_type(key, "an array of strings", r);
      MARLIX_TRY(r.begin_array());
      while (true) {
        MARLIX_ASSIGN_OR_RETURN(more, r.next_element());
        if (!more) break;
        MARLIX_ASSIGN_OR_RETURN(v, text_of(r, key));
        rec.password_history.push_back(std::move(v));
      }
    } else if (key == "created_at") {
      MARLIX_ASSIGN_OR_RETURN(v, text_of(r, key));
      rec.created_at = std::move(v);
    } else if (key == "updated_at") {
      MARLIX_ASSIGN_OR_RETURN(v, text_of(r, key));
      rec.updated_at = std::move(v);
    } else if (key == "password_changed_at") {
      MARLIX_ASSIGN_OR_RETURN(v, text_of(r, key));
      rec.password_changed_at = std::move(v);
    } else if (key == "password_expires_at") {
      MARLIX_ASSIGN_OR_RETURN(v, text_of(r, key));
      rec.password_expires_at = std::move(v);
    } else if (key == "disabled") {
      if (r.peek() != 't' && r.peek() != 'f') return wrong_type(key, "a boolean", r);
      MARLIX_ASSIGN_OR_RETURN(v, r.read_bool());
      rec.disabled = v;
    } else if (key == "failed_login_count") {
      // The bound keeps the cast below from dropping bits.
      MARLIX_ASSIGN_OR_RETURN(v, unsigned_of(r, key, UINT32_MAX, "an unsigned 32-bit integer"));
      rec.failed_login_count = static_cast<uint32_t>(v);
    } else if (key == "locked_until_epoch") {
      // null keeps the field as constructed; encode writes an unset value back as null, so a round
      // trip keeps it.
      if (r.peek() == 'n') {
        MARLIX_TRY(r.read_null());
      } else {
        MARLIX_ASSIGN_OR_RETURN(
            v, unsigned_of(r, key, UINT64_MAX, "an unsigned 64-bit integer or null"));
        rec.locked_until_epoch = v;
      }
    } else {
      // Keys this version does not know are left alone.
      MARLIX_TRY(r.skip_value());
    }
  }
  if (!have_username) return err(std::string("missing key \"username\""));
  if (!have_hash) return err(std::string("missing key \"password_hash\""));
  return rec;
}

}  // namespace

std::string encode_users_json(std::vector<LoginRecord> records) {
  // Each key is computed once and paired with a pointer into `records`, which lives until writing
  // ends; stable_sort keeps the input order of records whose keys are equal.
  std::vector<std::pair<std::string, const LoginRecord*>> order;
  order.reserve(records.size());
  for (const auto& r : records) order.emplace_back(login_key(r.username), &r);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  JsonWriter w(JsonLayout::kPretty);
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
    if (r->locked_until_epoch)
      w.uint64(*r->locked_until_epoch);
    else
      w.null();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// Read by the rules the file always had: a byte order mark may open it, a
// NUL byte ends it, a key given twice anywhere is refused.
Result<std::vector<LoginRecord>> decode_users_json(std::string_view text) {
  JsonReader r(text, JsonDialect::kInterchange, /*unique_keys=*/true);
  MARLIX_TRY(r.begin_document());
  if (r.peek() != '[') {
    // A malformed text is reported as such before its kind.
    const std::string kind = kind_name(r);
    // A truncated text such as "{\"a\":" fails here with the reader's own message rather than "got
    // an object".
    MARLIX_TRY(r.skip_value());
    MARLIX_TRY(r.end_document());
    return err("key \"document\": expected an array of login records, got " + kind);
  }
  MARLIX_TRY(r.begin_array());
  std::vector<LoginRecord> out;
  while (true) {
    MARLIX_ASSIGN_OR_RETURN(more, r.next_element());
    if (!more) break;
    auto rec = record_of(r);
    // `out` holds the records already read, so a failure in the third element reads "record 3:
    // ..."; no partial list is returned.
    if (!rec.ok()) return err("record " + std::to_string(out.size() + 1) + ": " + rec.error());
    out.push_back(std::move(*rec));
  }
  MARLIX_TRY(r.end_document());
  return out;
}

}  // namespace marlix::server
