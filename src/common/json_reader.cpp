/*
 * A pull reader over one JSON text held as a string_view: the caller calls begin_document first,
 * walks containers with begin_array or begin_object and then next_element or next_key, reads
 * scalars with the read functions or whole subtrees with skip_value, and calls end_document last.
 * Every step moves the shared cursor pos_, and peek skips white space only when it is needed. A
 * stack of frames records, for each open container, whether it is an object and whether its first
 * member is still due; when keys must be unique, a parallel list of key sets catches duplicates.
 */
#include "common/json_reader.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/json_text.h"
#include "common/utf8.h"

namespace marlix {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Rough base-10 exponent of a JSON number's first significant digit (only its
// sign matters): positive for large magnitudes, negative for tiny ones.
long decimal_magnitude(std::string_view num) {
  // Worked: "123.4" counts three integer digits and gives 2; "0.001" has no nonzero integer digit
  // and two leading fraction zeros, giving -3; "1e400" gives 400.
  size_t i = num[0] == '-' ? 1 : 0;
  long int_digits = 0, leading_frac_zeros = 0;
  bool int_nonzero = false;
  while (i < num.size() && is_digit(num[i])) {
    if (num[i] != '0' || int_nonzero) int_nonzero = true, ++int_digits;
    ++i;
  }
  if (i < num.size() && num[i] == '.') {
    ++i;
    while (!int_nonzero && i < num.size() && num[i] == '0') ++leading_frac_zeros, ++i;
    while (i < num.size() && is_digit(num[i])) ++i;
  }
  long exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = num[i] == '-';
    if (num[i] == '+' || num[i] == '-') ++i;
    // The exponent is clamped at 100000 so that a long run of digits cannot overflow a long; only
    // the sign of the result is used.
    for (; i < num.size(); ++i) exp = std::min(exp * 10 + (num[i] - '0'), 100000L);
    if (neg) exp = -exp;
  }
  return int_nonzero ? exp + int_digits - 1 : exp - leading_frac_zeros - 1;
}

// Whether a number's value is within a double's range (a tiny one rounds
// to zero and counts). An integer of up to 300 digits is well inside; the
// rest is converted to see.
bool within_double(std::string_view text, bool integral) {
  // 301 characters hold at most 300 digits, which stays below 1e300 and so well under the largest
  // double; no conversion is needed.
  if (integral && text.size() <= 301) return true;
  // The C locale makes strtod_l read '.' as the decimal point whatever the process locale is; the
  // locale is made once, on first use.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(text);
  return std::isfinite(strtod_l(copy.c_str(), nullptr, c_locale));
}

}  // namespace

Err<std::string> JsonReader::error(std::string_view what) const {
  size_t line = 1, col = 1;
  // Line and column are 1-based and are counted in bytes, not characters, over the text before
  // pos_.
  for (size_t i = 0; i < pos_ && i < doc_.size(); ++i) {
    if (doc_[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return err(std::string(what) + " at line " + std::to_string(line) + " column " +
             std::to_string(col));
}

void JsonReader::skip_ws() {
  while (pos_ < doc_.size()) {
    char c = doc_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

char JsonReader::peek() {
  if (pos_ < doc_.size()) {  // most tokens follow the one before directly
    const char c = doc_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  }
  // The slower skip runs only when the cursor sits on white space; afterwards pos_ rests on the
  // next token, and '\0' stands for the end of input.
  skip_ws();
  return pos_ < doc_.size() ? doc_[pos_] : '\0';
}

bool JsonReader::consume(char c) {
  if (peek() != c) return false;
  ++pos_;
  return true;
}

Status JsonReader::expect(char c, std::string_view what) {
  if (!consume(c)) return error(pos_ >= doc_.size() ? "unexpected end of input" : what);
  return {};
}

Status JsonReader::begin_document() {
  if (dialect_ == JsonDialect::kInterchange) {
    // Nothing after a NUL byte counts: inside a string or a token it is an
    // error either way, and where a token could start it ends the text.
    if (const void* nul = std::memchr(doc_.data(), 0, doc_.size()))
      doc_ = doc_.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - doc_.data()));
  }
  // UTF-8 is checked once here so that scan_string can copy plain runs without decoding them; this
  // must run before any other read.
  if (!is_valid_utf8(doc_)) return err("document is not valid UTF-8");
  // A byte order mark is skipped only in the interchange dialect; in the other dialect it stays in
  // the text.
  if (dialect_ == JsonDialect::kInterchange && doc_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  if (peek() == '\0') return error("empty document");
  return {};
}

Status JsonReader::end_document() {
  if (peek() != '\0') return error("trailing characters");
  return {};
}

Status JsonReader::enter(bool object) {
  // The limit is checked before the frame is written, so stack_ never holds more than kMaxDepth
  // frames.
  if (depth_ + 1 > kMaxDepth) return error("nesting too deep");
  stack_[depth_++] = {object, true};
  if (object && unique_keys_) object_keys_.emplace_back();
  return {};
}

Status JsonReader::begin_array() {
  MARLIX_TRY(expect('[', "expected an array"));
  return enter(false);
}

Status JsonReader::begin_object() {
  MARLIX_TRY(expect('{', "expected an object"));
  return enter(true);
}

Result<bool> JsonReader::next_element() {
  // Requires an open array frame from begin_array; the reference is taken before a closing ']'
  // pops that frame.
  Frame& f = stack_[depth_ - 1];
  if (consume(']')) {
    --depth_;
    return false;
  }
  // The first element has no comma before it and each later one must have one. Worked: for "[1,]"
  // the comma is consumed and the next peek sees ']', a trailing comma.
  if (!f.first) MARLIX_TRY(expect(',', "expected ',' or ']'"));
  f.first = false;
  if (peek() == ']') return error("trailing comma");
  if (peek() == '\0') return error("unexpected end of input");
  return true;
}

Result<std::optional<std::string>> JsonReader::next_key() {
  std::string key;
  MARLIX_ASSIGN_OR_RETURN(more, next_key_into(key));
  if (!more) return std::optional<std::string>();
  return std::optional<std::string>(std::move(key));
}

Result<bool> JsonReader::next_key_into(std::string& key) {
  // The same shape as next_element, for an object; the caller reads the value after each key for
  // which this returns true.
  Frame& f = stack_[depth_ - 1];
  if (consume('}')) {
    --depth_;
    if (unique_keys_) object_keys_.pop_back();
    return false;
  }
  if (!f.first) MARLIX_TRY(expect(',', "expected ',' or '}'"));
  f.first = false;
  if (peek() == '}') return error("trailing comma");
  // The key is cleared because scan_string appends; keys read here are always strict about
  // surrogates.
  key.clear();
  MARLIX_TRY(scan_key(&key, unique_keys_ ? &object_keys_.back() : nullptr, true));
  return true;
}

Status JsonReader::scan_key(std::string* out, std::set<std::string>* keys, bool strict) {
  if (peek() != '"') return error("expected a key");
  const size_t start = pos_;
  std::string seen;
  if (keys && !out) out = &seen;
  MARLIX_TRY(scan_string(out, strict));
  if (keys && !keys->insert(*out).second) {
    // The cursor goes back to the key's opening quote so that the error points at the duplicate.
    pos_ = start;
    return error("duplicate key \"" + *out + "\"");
  }
  return expect(':', "expected ':'");
}

Status JsonReader::read_literal(std::string_view word) {
  skip_ws();
  // substr stops at the end of the document, so a word cut short, such as "nul", fails the
  // comparison.
  if (doc_.substr(pos_, word.size()) != word) return error("expected " + std::string(word));
  pos_ += word.size();
  return {};
}

Status JsonReader::read_null() {
  if (peek() != 'n') return error("expected null");
  return read_literal("null");
}

Result<bool> JsonReader::read_bool() {
  char c = peek();
  if (c == 't') {
    MARLIX_TRY(read_literal("true"));
    return true;
  }
  if (c == 'f') {
    MARLIX_TRY(read_literal("false"));
    return false;
  }
  return error(c == 'n' ? "null is not allowed here" : "expected true or false");
}

Status JsonReader::scan_string(std::string* out, bool strict) {
  if (!consume('"')) return error("expected a string");
  // Reads exactly four hex digits into v and moves pos_ past them only when all four are valid.
  auto hex4 = [&](uint32_t& v) -> bool {
    if (doc_.size() - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = doc_[pos_ + i];
      v <<= 4;
      if (is_digit(c))
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    pos_ += 4;
    return true;
  };
  while (true) {
    // The document is valid UTF-8, so every byte up to the next one that
    // needs an escape belongs to the string as it is.
    const size_t run = json_plain_run_end(doc_, pos_);
    // With a null out the string is only validated, not built.
    if (out) out->append(doc_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= doc_.size()) return error("unterminated string");
    char c = doc_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    // A control byte ends the run and is refused; any other stop is taken as the backslash of an
    // escape.
    if (static_cast<unsigned char>(c) < 0x20) return error("control character in string");
    ++pos_;
    if (pos_ >= doc_.size()) return error("unterminated string");
    char e = doc_[pos_++];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        uint32_t cp;
        if (!hex4(cp)) return error("invalid \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate must be followed by an escaped low surrogate.
          uint32_t lo = 0;
          size_t save = pos_;
          bool paired = doc_.substr(pos_, 2) == "\\u" && (pos_ += 2, hex4(lo)) && lo >= 0xDC00 &&
                        lo <= 0xDFFF;
          if (paired) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else {
            // When unpaired, the cursor returns to just after the high surrogate so that what
            // follows is read again on its own; outside strict mode the lone surrogate is kept.
            pos_ = save;
            if (strict) return error("unpaired surrogate in string");
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          if (strict) return error("unpaired surrogate in string");
        }
        if (out) utf8_append(*out, cp);
        // The code point is already appended, so the single-byte push below is skipped.
        continue;
      }
      default:
        return error("invalid escape");
    }
    if (out) out->push_back(plain);
  }
}

Result<std::string> JsonReader::read_string() {
  std::string s;
  MARLIX_TRY(read_string_into(s));
  return s;
}

Status JsonReader::read_string_into(std::string& out) {
  char c = peek();
  if (c == 'n') return error("null is not allowed here");
  if (c != '"') return error("expected a string");
  out.clear();
  return scan_string(&out, true);
}

Result<std::string_view> JsonReader::scan_number(bool* integral) {
  skip_ws();
  size_t start = pos_;
  // at() gives '\0' past the end, so the grammar checks below need no separate bounds tests.
  auto at = [&](size_t i) { return i < doc_.size() ? doc_[i] : '\0'; };
  *integral = true;
  if (at(pos_) == '-') ++pos_;
  // Only a lone 0 may start the integer part: "01" is refused, while "0.5" is accepted.
  if (at(pos_) == '0') {
    ++pos_;
    if (is_digit(at(pos_))) return error("leading zero in number");
  } else if (is_digit(at(pos_))) {
    while (is_digit(at(pos_))) ++pos_;
  } else {
    // With no digit at all (a bare "-" or some other token), the cursor returns to the start.
    pos_ = start;
    return error(at(pos_) == 'n' ? "null is not allowed here" : "expected a number");
  }
  // A fraction or an exponent marks the number as not integral, so read_integer refuses "1e2".
  if (at(pos_) == '.') {
    *integral = false;
    ++pos_;
    if (!is_digit(at(pos_))) return error("invalid number");
    while (is_digit(at(pos_))) ++pos_;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    *integral = false;
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (!is_digit(at(pos_))) return error("invalid number");
    while (is_digit(at(pos_))) ++pos_;
  }
  return doc_.substr(start, pos_ - start);
}

Result<int64_t> JsonReader::read_integer(int64_t min, int64_t max, std::string_view what) {
  bool integral;
  size_t start = (skip_ws(), pos_);
  MARLIX_ASSIGN_OR_RETURN(text, scan_number(&integral));
  if (!integral) {
    pos_ = start;
    return error("expected " + std::string(what) + ", got a fraction or exponent");
  }
  int64_t v = 0;
  // from_chars reports a value beyond int64 as an error, and the bounds then narrow it to the type
  // asked for. Worked: read_u8 on "256" parses 256, which is above 255, and fails.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max) {
    pos_ = start;
    return error("number out of range for " + std::string(what));
  }
  return v;
}

Result<int64_t> JsonReader::read_i64() {
  return read_integer(INT64_MIN, INT64_MAX, "a 64-bit integer");
}

Result<uint32_t> JsonReader::read_u32() {
  MARLIX_ASSIGN_OR_RETURN(v, read_integer(0, UINT32_MAX, "an unsigned 32-bit integer"));
  return static_cast<uint32_t>(v);
}

Result<uint8_t> JsonReader::read_u8() {
  MARLIX_ASSIGN_OR_RETURN(v, read_integer(0, 255, "an unsigned 8-bit integer"));
  return static_cast<uint8_t>(v);
}

Result<double> JsonReader::read_f64() {
  bool integral;
  size_t start = (skip_ws(), pos_);
  MARLIX_ASSIGN_OR_RETURN(text, scan_number(&integral));
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Either too large (refused) or so small that the nearest double is zero.
    if (decimal_magnitude(text) > 0) {
      pos_ = start;
      return error("number out of range for a float");
    }
    // Worked: "1e-400" has magnitude -400 and becomes 0.0, and "-1e-400" becomes -0.0, while
    // "1e400" has magnitude 400 and is refused.
    d = text[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    pos_ = start;
    return error("invalid number");
  }
  return d;
}

Result<std::string_view> JsonReader::read_number_text() {
  bool integral;
  const size_t start = (skip_ws(), pos_);
  MARLIX_ASSIGN_OR_RETURN(text, scan_number(&integral));
  // The text is returned unconverted; only the interchange dialect checks that it fits a double.
  if (dialect_ == JsonDialect::kInterchange && !within_double(text, integral)) {
    pos_ = start;
    return error("number out of range for a float");
  }
  return text;
}

Status JsonReader::skip_value() {
  const bool interchange = dialect_ == JsonDialect::kInterchange;
  std::vector<bool> open;                   // true for an object
  std::vector<std::set<std::string>> keys;  // each open object's, with unique keys
  // Keys and strings are strict about surrogates only in the interchange dialect.
  auto key = [&] { return scan_key(nullptr, unique_keys_ ? &keys.back() : nullptr, interchange); };
  bool want_value = true;
  // Nesting is walked with an explicit stack instead of recursion; want_value says whether a value
  // or a separator is due next.
  while (true) {
    if (want_value) {
      char c = peek();
      if (c == '[' || c == '{') {
        ++pos_;
        bool object = c == '{';
        // An empty container is finished at once and counts as one whole value.
        if (consume(object ? '}' : ']')) {
          want_value = false;
        } else {
          open.push_back(object);
          if (object) {
            if (unique_keys_) keys.emplace_back();
            // The first key of a new object is read right away, so the loop goes straight on to
            // its value.
            MARLIX_TRY(key());
          }
          continue;
        }
      } else if (c == '"') {
        MARLIX_TRY(scan_string(nullptr, interchange));
      } else if (c == 't') {
        MARLIX_TRY(read_literal("true"));
      } else if (c == 'f') {
        MARLIX_TRY(read_literal("false"));
      } else if (c == 'n') {
        MARLIX_TRY(read_literal("null"));
      } else if (c == '-' || is_digit(c)) {
        MARLIX_TRY(read_number_text());
      } else {
        return error(c == '\0' ? "unexpected end of input" : "expected a value");
      }
      want_value = false;
    }
    // After a value: close containers or move to the next element.
    if (open.empty()) return {};
    bool object = open.back();
    if (consume(',')) {
      if (object) MARLIX_TRY(key());
      want_value = true;
    } else if (consume(object ? '}' : ']')) {
      // Closing a container completes the value it forms, so the loop goes on to look for a
      // separator of the enclosing container.
      open.pop_back();
      if (object && unique_keys_) keys.pop_back();
    } else {
      return error(object ? "expected ',' or '}'" : "expected ',' or ']'");
    }
  }
}

}  // namespace marlix
