// JsonReader: a one-pass pull reader over one JSON document held in memory,
// the server's only JSON reader. It accepts exactly RFC 8259 (no trailing
// commas, no leading zeros or plus signs, no raw control characters in
// strings, no unknown escapes), requires valid UTF-8, rejects unpaired
// surrogate escapes in strings it returns, and limits the nesting of
// containers it enters to 127 levels. skip_value() checks well-formedness of
// a value without recursion and without the nesting limit. A NUL byte where
// the document's end is expected ends it. The dialect adds the rules of texts
// from outside (see JsonDialect); with unique keys, an object key given twice
// is refused, in skipped values too.
// Errors read "<what> at line L column C".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace marlix {

enum class JsonDialect {
  // The catalog's and the security files' records: the whole input must be
  // UTF-8; a skipped string may hold an unpaired surrogate escape.
  kStrict,
  // Wire requests and users.json, read by the rules they always had: a UTF-8
  // byte order mark may open the text, a NUL byte wherever a token could
  // start ends it (what follows is not looked at), every string, skipped ones
  // too, is UTF-8 and pairs its surrogate escapes, and every number, skipped
  // ones too, lies within a double's range.
  kInterchange,
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view doc, JsonDialect dialect = JsonDialect::kStrict,
                      bool unique_keys = false)
      : doc_(doc), dialect_(dialect), unique_keys_(unique_keys) {}

  // Checks the input is UTF-8 and not blank.
  Status begin_document();
  // Only whitespace may remain.
  Status end_document();

  // Next significant byte without consuming it; '\0' at the end of input.
  char peek();

  Status begin_array();
  // After begin_array: true when another element follows (its value is next),
  // false when the array closed.
  Result<bool> next_element();
  Status begin_object();
  // After begin_object: the next member's key (its value is next), or none
  // when the object closed.
  Result<std::optional<std::string>> next_key();
  // As next_key, into `key` (reusing its buffer): false when the object closed.
  Result<bool> next_key_into(std::string& key);

  Status read_null();
  Result<bool> read_bool();
  Result<std::string> read_string();
  // As read_string, into `out` (its old text replaced).
  Status read_string_into(std::string& out);
  Result<int64_t> read_i64();
  Result<uint32_t> read_u32();
  Result<uint8_t> read_u8();
  // Any JSON number, nearest double; out-of-range magnitudes are rejected.
  Result<double> read_f64();
  // The text of any JSON number as written, for messages about it.
  Result<std::string_view> read_number_text();

  // Skips one well-formed value of any kind.
  Status skip_value();

  // An error at the current position.
  Err<std::string> error(std::string_view what) const;

 private:
  static constexpr size_t kMaxDepth = 127;
  struct Frame {
    bool object;
    bool first;
  };
  void skip_ws();
  bool consume(char c);
  Status expect(char c, std::string_view what);
  Status read_literal(std::string_view word);
  // Reads (out != nullptr) or skips a string; strict rejects unpaired surrogates.
  Status scan_string(std::string* out, bool strict);
  // A key and its colon, read (out != nullptr) or skipped; when `keys` is
  // given, refused if it holds the key already, else added to it.
  Status scan_key(std::string* out, std::set<std::string>* keys, bool strict);
  Result<std::string_view> scan_number(bool* integral);
  Result<int64_t> read_integer(int64_t min, int64_t max, std::string_view what);
  Status enter(bool object);

  std::string_view doc_;
  JsonDialect dialect_;
  bool unique_keys_;
  size_t pos_ = 0;
  // The entered containers, innermost last: held inline, since a request is
  // read by a reader of its own.
  std::array<Frame, kMaxDepth> stack_;  // [0, depth_) in use
  size_t depth_ = 0;
  std::vector<std::set<std::string>> object_keys_;  // with unique keys: each entered object's
};

}  // namespace marlix
