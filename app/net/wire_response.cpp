/*
 * Parses one reply body into WireResponse in a single pass over its bytes. ReplyReader walks the
 * JSON by hand: read() expects one object, and member() fills rows, columns, rows_affected,
 * nothing_ran and error when their values have the expected shape. Any other key or shape is
 * passed over by skipValue(), which still checks that it is valid JSON. Cells become text as they
 * are read and go straight into ResultRows. parse() turns a body that is not one valid object, or
 * a rows value that is not an array of arrays, into malformedResponse.
 */
#include "app/net/wire_response.h"

#include <QJsonDocument>
#include <QLocale>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace marlix::app {
namespace {

// One pass over a reply body, straight into the reply's fields: no document
// of the whole body is built, so a reply costs its result and no more.
// Strict JSON (RFC 8259): anything else makes the body no reply.
class ReplyReader {
 public:
  // p_ is the read position and end_ the end of the body; the helpers compare against end_ rather
  // than rely on a terminator.
  explicit ReplyReader(const QByteArray& body)
      : p_(body.constData()), end_(body.constData() + body.size()) {}

  // Reads the whole body; false when it is not one JSON object.
  bool read(WireResponse& out, bool& rowsMalformed) {
    // Reserves text room sized by the remaining body before any cell is read, so appending cells
    // need not keep regrowing; squeeze() below gives back what went unused.
    out.rows.reserveText(end_ - p_);
    skipSpace();
    if (!take('{')) return false;
    skipSpace();
    if (!take('}')) {
      for (;;) {
        std::string key;
        skipSpace();
        if (!string(&key)) return false;
        skipSpace();
        if (!take(':')) return false;
        skipSpace();
        if (!member(key, out, rowsMalformed)) return false;
        skipSpace();
        if (take(',')) continue;
        if (take('}')) break;
        return false;
      }
    }
    skipSpace();
    out.rows.squeeze();
    // Only whitespace may follow the object, so any trailing byte makes the whole body malformed.
    return p_ == end_;
  }

 private:
  bool member(const std::string& key, WireResponse& out, bool& rowsMalformed) {
    if (key == "rows") {
      // A repeated key starts over: the latest rows value replaces any earlier one, and each key
      // below resets its field the same way.
      out.rows = ResultRows();
      out.rows.reserveText(end_ - p_);
      if (peek() != '[') {
        // A rows value of another type is still checked as JSON but flags the reply, and parse()
        // rejects it after the read.
        rowsMalformed = true;
        return skipValue();
      }
      return rows(out.rows, rowsMalformed);
    }
    if (key == "columns") {
      out.columns.clear();
      // A columns value that is not an array is passed over and leaves columns empty rather than
      // failing.
      if (peek() != '[') return skipValue();
      return columns(out.columns);
    }
    if (key == "rows_affected") {
      out.rowsAffected = 0;
      // Only a number counts, and a string or other value leaves rowsAffected at 0. The number's
      // text goes through integral(), so "3.0" reads as 3 and "2.5" as 0.
      if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
        const char* start = p_;
        if (!number()) return false;
        out.rowsAffected = integral(start, p_);
        return true;
      }
      return skipValue();
    }
    if (key == "nothing_ran") {
      // Only the literal true sets the flag; false or any other value is passed over and leaves it
      // false.
      out.nothingRan = literal("true");
      return out.nothingRan || skipValue();
    }
    if (key == "error") {
      out.error.reset();
      // Only a string is kept: null or another type leaves error empty, so the reply counts as a
      // success.
      if (peek() == '"') {
        std::string text;
        if (!string(&text)) return false;
        out.error = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return true;
      }
      return skipValue();
    }
    return skipValue();
  }

  // `columns`: every element a string, else none at all.
  bool columns(QStringList& out) {
    take('[');
    bool allStrings = true;
    skipSpace();
    if (take(']')) return true;
    for (;;) {
      skipSpace();
      if (peek() == '"') {
        std::string text;
        if (!string(&text)) return false;
        out.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
      } else {
        allStrings = false;
        if (!skipValue()) return false;
      }
      skipSpace();
      if (take(',')) continue;
      if (take(']')) break;
      return false;
    }
    // One non-string element empties the whole list: ["a",1] gives no columns, not ["a"].
    if (!allStrings) out.clear();
    return true;
  }

  // `rows`: an array of arrays of cells.
  bool rows(ResultRows& out, bool& rowsMalformed) {
    take('[');
    skipSpace();
    if (take(']')) return true;
    std::string cell;
    for (;;) {
      skipSpace();
      // A non-array element is passed over but flagged, so parse() rejects the reply even when the
      // other rows read fine.
      if (peek() != '[') {
        rowsMalformed = true;
        if (!skipValue()) return false;
      } else {
        take('[');
        // beginRow comes before any cell is read, so [] gives a row with no cells rather than no
        // row.
        out.beginRow();
        skipSpace();
        if (!take(']')) {
          for (;;) {
            skipSpace();
            // One buffer serves every cell. It is cleared first because string() appends into it.
            cell.clear();
            if (!cellText(cell)) return false;
            out.appendCell(cell.data(), qsizetype(cell.size()));
            skipSpace();
            if (take(',')) continue;
            if (take(']')) break;
            return false;
          }
        }
      }
      skipSpace();
      if (take(',')) continue;
      if (take(']')) break;
      return false;
    }
    return true;
  }

  // A cell as text: a string as is, a number in decimal (integers exact),
  // true, false, null as empty, arrays and objects as compact JSON.
  bool cellText(std::string& out) {
    const char c = peek();
    if (c == '"') return string(&out);
    if (c == '-' || (c >= '0' && c <= '9')) {
      const char* start = p_;
      if (!number()) return false;
      out = numberText(start, p_);
      return true;
    }
    if (literal("true")) return out = "true", true;
    if (literal("false")) return out = "false", true;
    // null leaves the cell empty, the same text an empty string gives.
    if (literal("null")) return true;
    if (c == '[' || c == '{') {
      const char* start = p_;
      if (!skipValue()) return false;
      // A nested value is checked by skipValue first, then re-read by QJsonDocument over its own
      // bytes only, so it prints compactly: [1, 2] becomes [1,2].
      const QJsonDocument doc =
          QJsonDocument::fromJson(QByteArray::fromRawData(start, qsizetype(p_ - start)));
      if (doc.isNull()) return false;
      out = doc.toJson(QJsonDocument::Compact).toStdString();
      return true;
    }
    return false;
  }

  // Only the token's shape decides: "10" counts as an integer, while "1.0" and "1e1" do not.
  static bool isInteger(const char* start, const char* end) {
    for (const char* q = start; q != end; ++q)
      if (*q == '.' || *q == 'e' || *q == 'E') return false;
    return true;
  }

  // Integers that fit 64 bits exactly, other numbers in their shortest
  // round-trip form, as Qt's own JSON reading gives them.
  static std::string numberText(const char* start, const char* end) {
    const std::string token(start, end);
    if (isInteger(start, end)) {
      errno = 0;
      char* stop = nullptr;
      const long long n = std::strtoll(token.c_str(), &stop, 10);
      // Exact integer text is used only when strtoll took the whole token without overflow; an
      // overflowing token falls to the double path below.
      if (errno == 0 && stop == token.c_str() + token.size()) return std::to_string(n);
    }
    const double d = std::strtod(token.c_str(), nullptr);
    // Other numbers print in shortest round-trip form: "0.10" becomes "0.1" and "1.5e3" becomes
    // "1500".
    return QString::number(d, 'g', QLocale::FloatingPointShortest).toStdString();
  }

  // An integral number, also written with a fraction or exponent ("3.0",
  // "3e0"); 0 for any other.
  static qint64 integral(const char* start, const char* end) {
    const std::string token(start, end);
    if (isInteger(start, end)) {
      errno = 0;
      const long long n = std::strtoll(token.c_str(), nullptr, 10);
      if (errno == 0) return n;
    }
    const double d = std::strtod(token.c_str(), nullptr);
    constexpr double kTwo63 = 9223372036854775808.0;
    // The double must be whole and lie within [-2^63, 2^63): "3e0" gives 3, while "2.5" and "1e19"
    // give 0.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -kTwo63 && d < kTwo63)
      return static_cast<qint64>(d);
    return 0;
  }

  // At the end peek gives '\0', which matches none of the characters the reader looks for, so
  // callers need no separate end test.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    // Compares the exact bytes only, so "truex" matches "true" and leaves "x", which the caller
    // then rejects.
    if (size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  bool number() {
    take('-');
    // A leading 0 stands alone, so "01" reads as "0" followed by a stray "1", and the enclosing
    // structure then fails.
    if (take('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++p_;
    } else {
      return false;
    }
    if (take('.')) {
      // A fraction or exponent needs at least one digit: "1." and "1e" both fail.
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++p_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++p_;
    }
    return true;
  }

  static void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      // A two-byte sequence carries 11 bits: U+00E9 gives C3 A9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }

  bool hex4(char32_t& out) {
    // Needs four bytes left. Each hex digit, in either case, adds four bits: "00e9" gives 0xE9.
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= char32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= char32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= char32_t(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // A string, unescaped into `out` (or only checked when `out` is null).
  // Its bytes must be UTF-8; a lone surrogate escape reads as U+FFFD.
  bool string(std::string* out) {
    if (!take('"')) return false;
    // run marks the plain bytes not yet copied; they go to out in one append at the closing quote
    // or at an escape.
    const char* run = p_;
    for (;;) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (out) out->append(run, size_t(p_ - run));
        ++p_;
        return true;
      }
      // JSON strings may not hold raw bytes below 0x20, so any such byte fails the string.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (out) out->append(run, size_t(p_ - run));
        ++p_;
        if (p_ == end_) return false;
        const char e = *p_++;
        // When out is null, escapes decode into a throwaway buffer so the same checks still run.
        std::string scratch;
        std::string& o = out ? *out : scratch;
        switch (e) {
          case '"':
            o += '"';
            break;
          case '\\':
            o += '\\';
            break;
          case '/':
            o += '/';
            break;
          case 'b':
            o += '\b';
            break;
          case 'f':
            o += '\f';
            break;
          case 'n':
            o += '\n';
            break;
          case 'r':
            o += '\r';
            break;
          case 't':
            o += '\t';
            break;
          case 'u': {
            char32_t u = 0;
            if (!hex4(u)) return false;
            if (u >= 0xD800 && u <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
              const char* back = p_;
              p_ += 2;
              char32_t low = 0;
              if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
              } else {
                p_ = back;
                u = 0xFFFD;
              }
            } else if (u >= 0xD800 && u <= 0xDFFF) {
              u = 0xFFFD;
            }
            appendUtf8(o, u);
            break;
          }
          default:
            return false;
        }
        run = p_;
        continue;
      }
      if (c < 0x80) {
        ++p_;
        continue;
      }
      // A byte from 0x80 up must open a well-formed multi-byte sequence; a stray continuation byte
      // fails the string.
      if (!utf8Sequence()) return false;
    }
  }

  // One multi-byte UTF-8 sequence, well-formed (no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  bool utf8Sequence() {
    const auto b0 = static_cast<unsigned char>(*p_);
    int n = 0;
    char32_t c = 0;
    // Lead bytes C0, C1 and those above F4 are refused outright; C0 and C1 can only open overlong
    // forms, and those above F4 can only open values beyond U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF)
      n = 1, c = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
      n = 2, c = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
      n = 3, c = b0 & 0x07;
    else
      return false;
    // The lead byte and its n continuation bytes must all lie before end_.
    if (end_ - p_ <= n) return false;
    for (int i = 1; i <= n; ++i) {
      const auto b = static_cast<unsigned char>(p_[i]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    // Three-byte forms below U+0800 are overlong and D800–DFFF are surrogates, while four-byte
    // forms must land in U+10000–U+10FFFF. E0 80 80 therefore fails here.
    if ((n == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (n == 3 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    p_ += n + 1;
    return true;
  }

  // Any one value, checked and passed over; nesting is followed with a
  // stack of its own, so no depth can exhaust the call stack.
  bool skipValue() {
    // Each entry is an opening bracket, so every comma or closing bracket is matched against the
    // innermost open container.
    std::vector<char> open;  // the brackets not yet closed
    for (;;) {
      skipSpace();
      const char c = peek();
      if (c == '[' || c == '{') {
        open.push_back(c);
        ++p_;
        skipSpace();
        if (take(c == '[' ? ']' : '}')) {
          open.pop_back();
        } else {
          if (c == '{') {
            // Inside an object, each member needs a string key and a colon before its value.
            if (!string(nullptr)) return false;
            skipSpace();
            if (!take(':')) return false;
          }
          continue;
        }
      } else if (c == '"') {
        if (!string(nullptr)) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number()) return false;
      } else if (!literal("true") && !literal("false") && !literal("null")) {
        return false;
      }
      // After a value: close what ends here, or go on to the next element.
      for (;;) {
        // With nothing open, the value just read was the whole value being skipped.
        if (open.empty()) return true;
        skipSpace();
        if (take(',')) {
          if (open.back() == '{') {
            skipSpace();
            if (!string(nullptr)) return false;
            skipSpace();
            if (!take(':')) return false;
          }
          break;
        }
        // Closing a bracket pops one level and loops, so "]]}" closes three levels in one pass.
        if (take(open.back() == '[' ? ']' : '}')) {
          open.pop_back();
          continue;
        }
        return false;
      }
    }
  }

  const char* p_;
  const char* const end_;
};

}  // namespace

Result<WireResponse, WireError> WireResponse::parse(const QByteArray& body) {
  WireResponse response;
  bool rowsMalformed = false;
  // Any failure in the read gives this one generic detail; the position where it failed is not
  // kept.
  if (!ReplyReader(body).read(response, rowsMalformed))
    return err(WireError::malformedResponse(QStringLiteral("expected JSON object")));
  // Checked only after a full read succeeds, so a body that is not valid JSON reports that failure
  // first.
  if (rowsMalformed)
    return err(WireError::malformedResponse(QStringLiteral("rows is not a list of rows")));
  return response;
}

}  // namespace marlix::app
