/*
 * Builds one JSON document into a single string. Every value writer first calls before_value,
 * which places the comma and, in the pretty layout, the line break and indentation, unless a key
 * just placed them. A stack of frames records whether each open container has written anything
 * yet, so close knows whether to break the line before its bracket. Strings go through
 * write_escaped, which copies runs of plain bytes and escapes the rest.
 */
#include "common/json_writer.h"

#include <cmath>

#include "common/float_text.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace marlix {

JsonWriter::JsonWriter(JsonLayout layout) : layout_(layout) {
  out_.reserve(128);
  stack_.reserve(8);  // one allocation for the usual few levels
}

void JsonWriter::newline_indent(size_t level) {
  out_.push_back('\n');
  out_.append(2 * level, ' ');
}

// At top level nothing separates values. Inside a container a comma goes before every value but
// the first, and in the pretty layout each value starts a line indented by the depth. A member's
// comma is placed by key(), so its value stays on the key's line.
void JsonWriter::before_value() {
  if (after_key_) {  // the key already placed the separator
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_.push_back(',');
  f.empty = false;
  if (layout_ == JsonLayout::kPretty) newline_indent(stack_.size());
}

// An empty container closes on the spot as [] or {}. Otherwise the bracket gets its own line at
// the enclosing level, which is stack_.size() after the pop. This needs an open container.
void JsonWriter::close(char bracket) {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == JsonLayout::kPretty) newline_indent(stack_.size());
  out_.push_back(bracket);
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, true});
}
void JsonWriter::end_array() { close(']'); }

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, true});
}
void JsonWriter::end_object() { close('}'); }

void JsonWriter::key(std::string_view k) {
  before_value();
  write_escaped(k);
  out_.push_back(':');
  if (layout_ == JsonLayout::kPretty) out_.push_back(' ');
  after_key_ = true;
}

bool JsonWriter::write_escaped(std::string_view s, bool checked) {
  static const char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  size_t i = 0;
  while (true) {
    // Unchecked, bytes from 0x80 up count as plain and are copied as they are. Checked, the scan
    // also stops at them so that each sequence can be validated.
    const size_t run = checked ? json_plain_run_end<true>(s, i) : json_plain_run_end(s, i);
    out_.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) >= 0x80) {  // only when checked
      const size_t n = utf8_sequence_length(s, i);
      // An invalid sequence abandons the write part way; text() then cuts the output back to its
      // mark.
      if (n == 0) return false;
      out_.append(s.data() + i, n);
      i += n;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case 0x08:
        out_ += "\\b";
        break;
      case 0x09:
        out_ += "\\t";
        break;
      case 0x0A:
        out_ += "\\n";
        break;
      case 0x0C:
        out_ += "\\f";
        break;
      case 0x0D:
        out_ += "\\r";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(esc, sizeof esc);
      }
    }
  }
  out_.push_back('"');
  return true;
}

void JsonWriter::string(std::string_view s) {
  before_value();
  write_escaped(s);
}

void JsonWriter::text(std::string_view s) {
  before_value();
  const size_t mark = out_.size();
  if (write_escaped(s, true)) return;
  // The separator written by before_value lies before mark and is kept, so the lossy retry does
  // not place it again.
  out_.resize(mark);
  write_escaped(utf8_from_bytes_lossy(s));
}

void JsonWriter::int64(int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void JsonWriter::uint64(uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::float64(double v) {
  before_value();
  out_ += std::isfinite(v) ? json_float_text(v) : "null";
}

size_t json_text_bound(std::string_view s) {
  size_t bytes = 2;  // the quotes
  size_t i = 0;
  while (true) {
    const size_t run = json_plain_run_end<true>(s, i);
    bytes += run - i;
    i = run;
    if (i == s.size()) return bytes;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence_length(s, i);
      // A broken sequence's bytes cannot start a sequence of their own past
      // its first: U+FFFD for each is at least what the text gets.
      bytes += n == 0 ? 3 : n;
      i += n == 0 ? 1 : n;
      continue;
    }
    ++i;
    const bool short_escape =
        c == '"' || c == '\\' || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D;
    bytes += short_escape ? 2 : 6;
  }
}

std::string json_float_text(double v) {
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  double a = std::fabs(v);
  if (a == 0) return out + "0.0";

  const ShortestDecimal shortest = shortest_decimal(a);
  const std::string& digits = shortest.digits;
  const int exp = shortest.exponent;
  const int n = static_cast<int>(digits.size());

  // Digits 125 with exponent 1 give 12.5; digits 5 with exponent 2 are padded to 500.0.
  if (exp >= 0 && exp <= 15) {
    if (n <= exp + 1) {
      out += digits;
      out.append(static_cast<size_t>(exp + 1 - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(exp + 1));
      out.push_back('.');
      out += digits.substr(static_cast<size_t>(exp + 1));
    }
  } else if (exp >= -5 && exp < 0) {
    // Digits 25 with exponent -3 give 0. followed by two zeros and then 25, i.e. 0.0025.
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    // Digits 1 with exponent 16 give 1e+16; digits 15 with exponent -6 give 1.5e-6.
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(exp > 0 ? '+' : '-');
    out += std::to_string(exp < 0 ? -exp : exp);
  }
  return out;
}

}  // namespace marlix
