/*
 * Builds JSON text in one string as values are pushed. A stack of open containers decides where
 * commas go and, in pretty layout, where newlines and two-space indents go. A flag set by key()
 * stops the next value from adding its own separator. Callers must pair each begin_ with its end_
 * and follow each key with exactly one value. Doubles are spelled by json_float_text, whose output
 * always has a '.' or an 'e'.
 */
#include "catalog/json_writer.h"

#include <cmath>

#include "common/float_text.h"

namespace marlix::catalog {

JsonWriter::JsonWriter(JsonLayout layout) : layout_(layout) { out_.reserve(128); }

// Pretty layout only: a newline, then two spaces per level, so a value at depth 2 starts after
// four spaces.
void JsonWriter::newline_indent(size_t level) {
  out_.push_back('\n');
  out_.append(2 * level, ' ');
}

// Writes what a new value needs in front of it: a comma when its container already holds a value,
// then in pretty layout a newline indented to the container depth. A value at top level, with no
// open container, gets nothing.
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

// An empty container closes right after its opening bracket, giving [] or {}. A filled one closes
// on its own line at the parent's indent, which is taken after the pop. A container must be open.
void JsonWriter::close(char bracket) {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == JsonLayout::kPretty) newline_indent(stack_.size());
  out_.push_back(bracket);
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  // The second member marks the new container as empty, so its first value gets no leading comma.
  stack_.push_back({false, true});
}
void JsonWriter::end_array() { close(']'); }

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, true});
}
void JsonWriter::end_object() { close('}'); }

// The key goes through before_value like any value, so it takes the comma and the indent. The flag
// then puts its value right after the colon.
void JsonWriter::key(std::string_view k) {
  before_value();
  write_escaped(k);
  out_.push_back(':');
  if (layout_ == JsonLayout::kPretty) out_.push_back(' ');
  after_key_ = true;
}

// Escapes only the quote, the backslash and bytes below 0x20. Every other byte, including the
// bytes of multi-byte UTF-8, is copied unchanged.
void JsonWriter::write_escaped(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case 0x08: out_ += "\\b"; break;
      case 0x09: out_ += "\\t"; break;
      case 0x0A: out_ += "\\n"; break;
      case 0x0C: out_ += "\\f"; break;
      case 0x0D: out_ += "\\r"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_.push_back(kHex[c >> 4]);
          out_.push_back(kHex[c & 0xF]);
        } else {
          out_.push_back(ch);
        }
    }
  }
  out_.push_back('"');
}

void JsonWriter::string(std::string_view s) {
  before_value();
  write_escaped(s);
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
  // NaN and the infinities have no JSON number form, so they are written as null.
  out_ += std::isfinite(v) ? json_float_text(v) : "null";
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

  // Digits "15" with exp 3 give 1500.0: zeros are padded, then ".0" is added so an integral value
  // still shows a fraction. Digits "12345" with exp 2 give 123.45.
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
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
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

}  // namespace marlix::catalog
