#include "server/wire/wire_request.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/utf8.h"

namespace marlix::server {
namespace {

// A one-pass reader of one JSON text with the acceptance rules of nlohmann's
// parser (the library that read requests before): whitespace is space, tab,
// line feed and carriage return; a UTF-8 byte order mark may open the text;
// a NUL byte where a token would start ends the input (what follows it is
// not looked at); strings are well-formed UTF-8 without raw control
// characters, with surrogate escapes only in pairs; a number whose value is
// beyond a double is refused; no comments, no depth limit. Values are
// decoded only where a member is kept.
class Reader {
 public:
  Reader(std::string_view text, WireRequest& out) : s_(text), out_(out) {}

  bool read() {
    if (peek() == 0xEF) {
      if (at(1) != 0xBB || at(2) != 0xBF) return false;
      pos_ = 3;
    }
    // Open containers, innermost last: '{' or '['.
    std::string open;
    bool top_is_object = false;
    std::string* member = nullptr;  // the top-level member the next value fills
    for (;;) {
      // A value.
      skip_ws();
      const unsigned c = peek();
      const bool fills = open.size() == 1 && top_is_object && member != nullptr;
      if (c == '"') {
        if (fills) {
          member->clear();
          if (!string(member)) return false;
        } else if (!string(nullptr)) {
          return false;
        }
      } else {
        if (fills) member->clear();
        if (c == '{' || c == '[') {
          if (open.empty() && c == '{') top_is_object = true;
          ++pos_;
          open.push_back(static_cast<char>(c));
          skip_ws();
          const unsigned close = c == '{' ? '}' : ']';
          if (peek() == close) {
            ++pos_;
            open.pop_back();
          } else {
            if (c == '{' && !key(open.size() == 1 && top_is_object, member)) return false;
            continue;
          }
        } else if (c == 't') {
          if (!word("true")) return false;
        } else if (c == 'f') {
          if (!word("false")) return false;
        } else if (c == 'n') {
          if (!word("null")) return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          if (!number()) return false;
        } else {
          return false;
        }
      }
      member = nullptr;
      // After a value: a separator, the end of containers, or the end.
      for (;;) {
        skip_ws();
        if (open.empty()) return peek() == 0;
        const unsigned d = peek();
        if (d == ',') {
          ++pos_;
          if (open.back() == '{' && !key(open.size() == 1 && top_is_object, member)) return false;
          break;
        }
        if (d != (open.back() == '{' ? '}' : ']')) return false;
        ++pos_;
        open.pop_back();
      }
    }
  }

 private:
  unsigned at(size_t k) const { return pos_ + k < s_.size() ? static_cast<unsigned char>(s_[pos_ + k]) : 0u; }
  unsigned peek() const { return at(0); }

  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  // A member name and its colon; `top` says whether the name is one of the
  // top-level object's, whose kept members `member` then points to.
  bool key(bool top, std::string*& member) {
    skip_ws();
    if (peek() != '"') return false;
    member = nullptr;
    if (top) {
      key_.clear();
      if (!string(&key_)) return false;
      if (key_ == "sql") member = &out_.sql;
      else if (key_ == "username") member = &out_.username;
      else if (key_ == "password") member = &out_.password;
      else if (key_ == "token") member = &out_.token;
      else if (key_ == "admin_token") member = &out_.admin_token;
    } else if (!string(nullptr)) {
      return false;
    }
    skip_ws();
    if (peek() != ':') return false;
    ++pos_;
    return true;
  }

  static int hex(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
  }

  // Four hex digits after "\u" at pos_ (which is on the backslash).
  bool unit(unsigned& u) {
    if (at(0) != '\\' || at(1) != 'u') return false;
    u = 0;
    for (size_t k = 2; k < 6; ++k) {
      const int h = hex(at(k));
      if (h < 0) return false;
      u = u * 16 + static_cast<unsigned>(h);
    }
    pos_ += 6;
    return true;
  }

  // A string at pos_ (on its quote), decoded onto `out` when given.
  bool string(std::string* out) {
    ++pos_;
    for (;;) {
      const size_t start = pos_;
      while (pos_ < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[pos_]);
        if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
        ++pos_;
      }
      if (out) out->append(s_.data() + start, pos_ - start);
      if (pos_ >= s_.size()) return false;
      const unsigned b = peek();
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return false;
      if (b >= 0x80) {
        const size_t n = utf8_sequence_length(s_, pos_);
        if (n == 0) return false;
        if (out) out->append(s_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      // An escape.
      const unsigned e = at(1);
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned u = 0;
          if (!unit(u)) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return false;
          if (u >= 0xD800 && u <= 0xDBFF) {
            unsigned low = 0;
            if (!unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) utf8_append(*out, static_cast<char32_t>(u));
          continue;
        }
        default:
          return false;
      }
      if (out) out->push_back(plain);
      pos_ += 2;
    }
  }

  static bool digit(unsigned c) { return c >= '0' && c <= '9'; }

  // A number; refused when its value is beyond a double, as the library
  // refused it.
  bool number() {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (digit(peek())) {
      while (digit(peek())) ++pos_;
    } else {
      return false;
    }
    bool plain_integer = true;
    if (peek() == '.') {
      plain_integer = false;
      ++pos_;
      if (!digit(peek())) return false;
      while (digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      plain_integer = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digit(peek())) return false;
      while (digit(peek())) ++pos_;
    }
    // An integer of up to 300 digits is well inside a double; the rest is
    // converted to see whether it is finite.
    if (plain_integer && pos_ - start <= 301) return true;
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string text(s_.substr(start, pos_ - start));
    return std::isfinite(strtod_l(text.c_str(), nullptr, c_locale));
  }

  const std::string_view s_;
  WireRequest& out_;
  size_t pos_ = 0;
  std::string key_;
};

}  // namespace

std::optional<WireRequest> read_wire_request(std::string_view body) {
  WireRequest request;
  if (!Reader(body, request).read()) return std::nullopt;
  return request;
}

}  // namespace marlix::server
