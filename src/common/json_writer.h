// JsonWriter: builds one JSON document in memory in one of two fixed layouts;
// the server's only JSON writer (catalog records, security files, wire
// replies).
// Compact: no whitespace at all. Pretty: two-space indentation, one element or
// member per line, "key": value, empty arrays as [] on the spot, no trailing
// line break. Strings escape only the quotation mark, the reverse solidus and
// codes below 0x20 (as \b \t \n \f \r or \u00xx); everything else is written
// as it is: callers hand in valid UTF-8. Floats use the
// shortest round-trip digits in the form of json_float_text().
// Invariant: callers nest begin/end calls properly and give a key() before
// every value inside an object; the writer does not check this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlix {

enum class JsonLayout { kCompact, kPretty };

class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout);

  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  void key(std::string_view k);

  void string(std::string_view s);
  // Text that may not be UTF-8: as string() when it is, else with each
  // maximal invalid sequence written as U+FFFD.
  void text(std::string_view s);
  void int64(int64_t v);
  void uint64(uint64_t v);
  void boolean(bool v);
  void null();
  // Non-finite values have no JSON number and are written as null; the catalog
  // keeps them out of stored records.
  void float64(double v);

  // Room for a document of about `bytes` bytes.
  void reserve(size_t bytes) { out_.reserve(bytes); }
  // Bytes written so far.
  size_t size() const { return out_.size(); }

  // The finished document; the writer is spent afterwards.
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool object;
    bool empty;
  };
  void before_value();  // separator and indentation for the next value
  void close(char bracket);
  void newline_indent(size_t level);
  // Writes `s` quoted and escaped. With `checked`, false when `s` is not
  // UTF-8 (what was written is then to be dropped).
  bool write_escaped(std::string_view s, bool checked = false);

  JsonLayout layout_;
  std::string out_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

// The most bytes JsonWriter::text(s) writes for `s`, quotes included: exact
// when `s` is UTF-8 (each byte of a broken sequence is taken to become a
// whole U+FFFD). For a document written into room made once: one that
// grows leaves its earlier copies freed in the allocator.
size_t json_text_bound(std::string_view s);

// Float text: shortest round-trip digits; positional for exponents -5..15
// (with ".0" when whole), otherwise d.ddde+X / d.ddde-X; "-0.0" keeps its sign.
// Precondition: v is finite.
std::string json_float_text(double v);

}  // namespace marlix
