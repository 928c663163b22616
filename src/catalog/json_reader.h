// JsonReader: a strict one-pass pull reader over one JSON document held in
// memory, for the catalog's record readers. It accepts exactly RFC 8259
// (no trailing commas, no leading zeros or plus signs, no raw control
// characters in strings, no unknown escapes), requires valid UTF-8, rejects
// unpaired surrogate escapes in strings it returns, and limits the nesting of
// containers it enters to 127 levels. skip_value() checks well-formedness of a
// value without recursion and without the nesting limit.
// Errors read "<what> at line L column C".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace marlix::catalog {

class JsonReader {
 public:
  explicit JsonReader(std::string_view doc) : doc_(doc) {}

  // Checks the whole input is UTF-8 and not blank.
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

  Status read_null();
  Result<bool> read_bool();
  Result<std::string> read_string();
  Result<int64_t> read_i64();
  Result<uint32_t> read_u32();
  Result<uint8_t> read_u8();
  // Any JSON number, nearest double; out-of-range magnitudes are rejected.
  Result<double> read_f64();

  // Skips one well-formed value of any kind.
  Status skip_value();

  // An error at the current position.
  Err<std::string> error(std::string_view what) const;

 private:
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
  Result<std::string_view> scan_number(bool* integral);
  Result<int64_t> read_integer(int64_t min, int64_t max, std::string_view what);
  Status enter(bool object);

  std::string_view doc_;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace marlix::catalog
