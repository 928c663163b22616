// The built-in functions over already evaluated arguments. Each handler takes
// the argument values and gives a value; bad input gives NULL unless a
// function's own rule names an error. Positions and lengths count characters.
#include "executor/builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "common/version.h"
#include "executor/datetime.h"
#include "executor/numeric.h"
#include "executor/statement_stop.h"
#include "executor/text_limit.h"

namespace marlix::executor {

using catalog::Value;
using catalog::ValueKind;

namespace {

using Args = std::vector<Value>;
using Handler = Result<Value> (*)(Args&);

// A missing argument gives a null pointer, so the kind tests below treat it as the wrong kind.
const Value* arg(const Args& a, std::size_t i) { return i < a.size() ? &a[i] : nullptr; }

// Each test is false for a null pointer.
bool is_text(const Value* v) { return v && v->kind() == ValueKind::Text; }
bool is_int(const Value* v) { return v && v->kind() == ValueKind::Int; }
bool is_float(const Value* v) { return v && v->kind() == ValueKind::Float; }
bool is_numeric(const Value* v) { return is_int(v) || is_float(v); }

Value text_value(std::string s) { return Value::Text(std::move(s)); }

// The first `n` characters (all when fewer) of `s`.
std::string_view char_prefix(std::string_view s, std::uint64_t n) {
  // utf8_byte_offset turns a character count into a byte count; for example, n = 2 on "héllo"
  // gives 3 bytes, "hé".
  return s.substr(0, utf8_byte_offset(s, n));
}

// A position count from a signed argument: negatives become 0.
std::uint64_t non_negative(std::int64_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }

// --- fixed values ---------------------------------------------------------

Result<Value> fn_pi(Args&) { return Value::Float(3.141592653589793); }
// RAND and RANDOM both map here, so they give 0.0 on every call.
Result<Value> fn_zero_float(Args&) { return Value::Float(0.0); }
Result<Value> fn_newid(Args&) { return text_value("00000000-0000-0000-0000-000000000000"); }
Result<Value> fn_version(Args&) { return text_value(program_version_text()); }
Result<Value> fn_server_name(Args&) { return text_value("MarlixSQL"); }
Result<Value> fn_schema_name(Args&) { return text_value("dbo"); }
Result<Value> fn_int_zero(Args&) { return Value::Int(0); }
Result<Value> fn_int_one(Args&) { return Value::Int(1); }
Result<Value> fn_null(Args&) { return Value::Null(); }
// These read the clock. builtin_varies reports them, so a call is not taken as giving one value
// throughout.
Result<Value> fn_local_now(Args&) { return text_value(current_local_datetime()); }
Result<Value> fn_utc_now(Args&) { return text_value(current_utc_datetime()); }

// --- NULL handling and choice ---------------------------------------------

Result<Value> fn_isnull(Args& a) {
  // With no arguments the result is NULL, and with one the argument is returned as is. Otherwise
  // only the last two count: the second-to-last unless it is NULL, else the last. For example,
  // ISNULL(NULL, 5) gives 5.
  if (a.empty()) return Value::Null();
  if (a.size() == 1) return std::move(a[0]);
  Value& prev = a[a.size() - 2];
  return prev.is_null() ? std::move(a.back()) : std::move(prev);
}

Result<Value> fn_nullif(Args& a) {
  if (a.size() < 2) return Value::Null();
  Value& x = a[a.size() - 2];
  // Only an equivalent comparison gives NULL; values that differ or do not compare keep x.
  if (x.compare(a.back()) == std::partial_ordering::equivalent) return Value::Null();
  return std::move(x);
}

Result<Value> fn_coalesce(Args& a) {
  for (Value& v : a)
    if (!v.is_null()) return std::move(v);
  return Value::Null();
}

// --- text -----------------------------------------------------------------

Result<Value> fn_len(Args& a) {
  const Value* s = arg(a, 0);
  // NULL gives NULL, but a missing or non-text argument is an error here, where most text
  // functions give NULL.
  if (s && s->is_null()) return Value::Null();
  if (!is_text(s)) return err("LEN requires text argument");
  return Value::Int(static_cast<std::int64_t>(utf8_length(s->as_text())));
}

Result<Value> case_map(Args& a, bool upper) {
  const Value* s = arg(a, 0);
  if (s && s->is_null()) return Value::Null();
  if (!is_text(s))
    return err(upper ? "UPPER requires text argument" : "LOWER requires text argument");
  const std::string& text = s->as_text();
  auto map = [upper](std::string_view t) {
    return upper ? catalog::unicode_upper(t) : catalog::unicode_lower(t);
  };
  // An ASCII text maps byte by byte: a long one a slice at a time, each
  // counted, so that one call over megabytes stops part-way. Any other text
  // is mapped whole (a letter's mapping may depend on the letters around it).
  constexpr std::size_t kSlice = 64 * 1024;
  std::string out;
  if (text.size() <= kSlice || !std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {
    out = map(text);
  } else {
    CountedWork work;
    out.reserve(text.size());
    // Slicing ASCII at 64 KiB can never split a character, since each byte is one character.
    for (std::size_t at = 0; at < text.size(); at += kSlice) {
      const std::string_view part = std::string_view(text).substr(at, kSlice);
      out += map(part);
      // Work is counted after each slice, so a stop that is due ends the call between slices.
      MARLIX_TRY(work.add(part.size()));
    }
  }
  // Outside ASCII, mapping can change the byte length, so the limit is checked on the result.
  MARLIX_TRY(check_text_size(out.size(), upper ? "UPPER" : "LOWER"));
  return text_value(std::move(out));
}
Result<Value> fn_upper(Args& a) { return case_map(a, true); }
Result<Value> fn_lower(Args& a) { return case_map(a, false); }

Result<Value> trim(Args& a, bool start, bool end) {
  if (a.empty()) return Value::Null();
  // A non-text argument, NULL included, comes back unchanged.
  if (!is_text(&a[0])) return std::move(a[0]);
  return text_value(std::string(catalog::trim_unicode_white_space(a[0].as_text(), start, end)));
}
Result<Value> fn_trim(Args& a) { return trim(a, true, true); }
Result<Value> fn_ltrim(Args& a) { return trim(a, true, false); }
Result<Value> fn_rtrim(Args& a) { return trim(a, false, true); }

// The characters in reverse order, each written where it ends up: a broken
// sequence becomes one U+FFFD, as when decoding. The bytes count as work as
// they are read, so one call over megabytes stops part-way.
Result<Value> fn_reverse(Args& a) {
  if (a.empty()) return Value::Null();
  if (!is_text(&a[0])) return std::move(a[0]);
  const std::string& s = a[0].as_text();
  const bool valid = is_valid_utf8(s);
  CountedWork work;
  std::size_t size = s.size();
  std::string replaced;  // one character's bytes, when they are not its own
  // For broken UTF-8 the output size differs from the input, since each bad sequence becomes the
  // replacement's bytes. This first pass sums them, so the size check and allocation come before
  // any writing, and its reading counts as work too.
  if (!valid) {
    size = 0;
    for (std::size_t pos = 0; pos < s.size();) {
      const Utf8Char c = utf8_char_at(s, pos);
      replaced.clear();
      utf8_append(replaced, c.value);
      size += replaced.size();
      pos += c.length;
      MARLIX_TRY(work.add(c.length));
    }
  }
  MARLIX_TRY(check_text_size(size, "REVERSE"));
  // The output is filled from the back: each character's bytes go just before the ones written
  // last, so the first character ends up at the end.
  std::string out(size, '\0');
  std::size_t end = size;
  for (std::size_t pos = 0; pos < s.size();) {
    std::string_view bytes;
    if (valid) {
      // Valid input copies each sequence's own bytes, so a multi-byte character keeps its byte
      // order.
      bytes = std::string_view(s).substr(pos, utf8_sequence_length(s, pos));
      pos += bytes.size();
    } else {
      const Utf8Char c = utf8_char_at(s, pos);
      replaced.clear();
      utf8_append(replaced, c.value);
      bytes = replaced;
      pos += c.length;
    }
    end -= bytes.size();
    std::memcpy(out.data() + end, bytes.data(), bytes.size());
    MARLIX_TRY(work.add(bytes.size()));
  }
  return text_value(std::move(out));
}

Result<Value> fn_left(Args& a) {
  // A negative count keeps nothing: LEFT('abc', -1) gives ''.
  if (!is_text(arg(a, 0)) || !is_int(arg(a, 1))) return Value::Null();
  return text_value(std::string(char_prefix(a[0].as_text(), non_negative(a[1].as_int()))));
}

Result<Value> fn_right(Args& a) {
  if (!is_text(arg(a, 0)) || !is_int(arg(a, 1))) return Value::Null();
  const std::string& s = a[0].as_text();
  const std::uint64_t total = utf8_length(s);
  // keep is clamped to the length, so RIGHT('abc', 5) gives 'abc' and total - keep cannot wrap.
  const std::uint64_t keep = std::min<std::uint64_t>(non_negative(a[1].as_int()), total);
  return text_value(s.substr(utf8_byte_offset(s, total - keep)));
}

Result<Value> fn_substring(Args& a) {
  if (!is_text(arg(a, 0)) || !is_int(arg(a, 1)) || !is_int(arg(a, 2))) return Value::Null();
  const std::string& s = a[0].as_text();
  const std::int64_t start = a[1].as_int();
  // Positions start at 1. A start of 1 or less skips nothing and does not shorten the length, so
  // SUBSTRING('abcdef', 0, 3) gives 'abc'.
  const std::uint64_t skip = start > 1 ? static_cast<std::uint64_t>(start) - 1 : 0;
  const std::string_view rest = std::string_view(s).substr(utf8_byte_offset(s, skip));
  return text_value(std::string(char_prefix(rest, non_negative(a[2].as_int()))));
}

// The byte position of the first `needle` in `hay` at or after `from`, npos
// when none; as std::string_view::find. A search can compare up to text x
// needle bytes: what it compares counts as work as it goes, in `work`.
Result<std::size_t> counted_find(std::string_view hay, std::string_view needle, std::size_t from,
                                 CountedWork& work) {
  constexpr std::size_t kNone = std::string_view::npos;
  // A start past the end finds nothing. An empty needle matches at from.
  if (from > hay.size()) return kNone;
  if (needle.empty()) return from;
  // This check also keeps hay.size() - needle.size() below from wrapping.
  if (needle.size() > hay.size() - from) return kNone;
  const std::size_t last = hay.size() - needle.size();  // the last start that fits
  for (std::size_t at = from; at <= last;) {
    // memchr jumps to the next byte equal to the needle's first byte; only there is the rest
    // compared.
    const void* hit = std::memchr(hay.data() + at, needle.front(), last - at + 1);
    if (hit == nullptr) {
      MARLIX_TRY(work.add(last - at + 1));
      return kNone;
    }
    const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
    // The bytes memchr scanned, up to and including the hit, count as work.
    MARLIX_TRY(work.add(start - at + 1));
    // The rest compared a slice at a time, each slice counted.
    std::size_t same = 1;
    while (same < needle.size()) {
      const std::size_t slice = std::min(needle.size() - same, kTextBytesPerWork);
      MARLIX_TRY(work.add(slice));
      if (std::memcmp(hay.data() + start + same, needle.data() + same, slice) != 0) break;
      same += slice;
    }
    if (same >= needle.size()) return start;
    // A failed candidate resumes one byte past its start, so overlapping candidates are still
    // tried.
    at = start + 1;
  }
  return kNone;
}

// 1 plus the character position of `needle` in `haystack`; 0 when absent.
Result<std::int64_t> char_index(std::string_view needle, std::string_view haystack) {
  CountedWork work;
  MARLIX_ASSIGN_OR_RETURN(at, counted_find(haystack, needle, 0, work));
  if (at == std::string_view::npos) return std::int64_t{0};
  // The byte position becomes a character position by counting the characters before it, plus one:
  // 'x' in 'éx' gives 2.
  return static_cast<std::int64_t>(utf8_length(haystack.substr(0, at))) + 1;
}

Result<Value> fn_charindex(Args& a) {
  if (!is_text(arg(a, 0)) || !is_text(arg(a, 1))) return Value::Null();
  MARLIX_ASSIGN_OR_RETURN(at, char_index(a[0].as_text(), a[1].as_text()));
  return Value::Int(at);
}

Result<Value> fn_patindex(Args& a) {
  if (!is_text(arg(a, 0)) || !is_text(arg(a, 1))) return Value::Null();
  // Only leading and trailing '%' are stripped. The rest is searched as plain text, so '%ab%'
  // finds 'ab', and any other character, an inner '%' or '_' included, is matched literally.
  std::string_view pat = a[0].as_text();
  while (!pat.empty() && pat.front() == '%') pat.remove_prefix(1);
  while (!pat.empty() && pat.back() == '%') pat.remove_suffix(1);
  MARLIX_ASSIGN_OR_RETURN(at, char_index(pat, a[1].as_text()));
  return Value::Int(at);
}

Result<Value> fn_replace(Args& a) {
  if (!is_text(arg(a, 0)) || !is_text(arg(a, 1)) || !is_text(arg(a, 2))) return Value::Null();
  const std::string& s = a[0].as_text();
  const std::string& from = a[1].as_text();
  const std::string& to = a[2].as_text();
  std::string out;
  if (from.empty()) {
    // `to` goes before every character and once more at the end.
    const std::uint64_t n = utf8_length(s);
    // For example, REPLACE('ab', '', '-') gives '-a-b-': n = 2, so the size is 2 + 3 * 1 = 5.
    MARLIX_TRY(check_text_size(s.size() + (n + 1) * to.size(), "REPLACE"));
    out.reserve(s.size() + (n + 1) * to.size());
    for (std::size_t pos = 0; pos < s.size();) {
      const std::size_t next = pos + utf8_byte_offset(std::string_view(s).substr(pos), 1);
      out += to;
      out.append(s, pos, next - pos);
      pos = next;
    }
    out += to;
    return text_value(std::move(out));
  }
  // Counted first, so that the size is checked before anything is built.
  CountedWork work;
  std::uint64_t hits = 0;
  for (std::size_t pos = 0;;) {
    MARLIX_ASSIGN_OR_RETURN(at, counted_find(s, from, pos, work));
    if (at == std::string::npos) break;
    ++hits;
    // The search resumes after the whole match, so matches never overlap: 'aaa' holds one 'aa'.
    pos = at + from.size();
  }
  // Since matches do not overlap, hits * from.size() never exceeds s.size(), and the subtraction
  // cannot wrap.
  MARLIX_TRY(check_text_size(s.size() - hits * from.size() + hits * to.size(), "REPLACE"));
  std::size_t pos = 0;
  // The second pass repeats the same searches, counting work again on the same CountedWork.
  for (;;) {
    MARLIX_ASSIGN_OR_RETURN(at, counted_find(s, from, pos, work));
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(s, pos, std::string::npos);
  return text_value(std::move(out));
}

Result<Value> fn_replicate(Args& a) {
  if (a.size() < 2) return Value::Null();
  // Only the last two arguments are read.
  const Value& s = a[a.size() - 2];
  const Value& n = a.back();
  if (!is_text(&s) || !is_int(&n) || n.as_int() < 0) return Value::Null();
  const std::uint64_t count = static_cast<std::uint64_t>(n.as_int());
  const std::uint64_t unit = s.as_text().size();
  // The test divides instead of multiplying, so unit * count cannot overflow. For example, a
  // 3-byte text with a count of 2^62 stops here.
  if (unit != 0 && count > kMaxTextBytes / unit) {
    return err("REPLICATE result exceeds the limit of " + std::to_string(kMaxTextBytes) + " bytes");
  }
  MARLIX_TRY(check_text_size(unit * count, "REPLICATE"));
  std::string out;
  out.reserve(unit * (unit ? count : 0));
  // An empty text gives '' whatever the count, with no loop.
  for (std::uint64_t i = 0; unit != 0 && i < count; ++i) out += s.as_text();
  return text_value(std::move(out));
}

Result<Value> fn_space(Args& a) {
  const Value* n = arg(a, 0);
  // A negative or non-Int count gives NULL.
  if (!is_int(n) || n->as_int() < 0) return Value::Null();
  MARLIX_TRY(check_text_size(static_cast<std::uint64_t>(n->as_int()), "SPACE"));
  return text_value(std::string(static_cast<std::size_t>(n->as_int()), ' '));
}

Result<Value> fn_stuff(Args& a) {
  if (!is_text(arg(a, 0)) || !is_int(arg(a, 1)) || !is_int(arg(a, 2)) || !is_text(arg(a, 3)))
    return Value::Null();
  const std::string& s = a[0].as_text();
  const std::int64_t start = a[1].as_int();
  const std::uint64_t total = utf8_length(s);
  const std::uint64_t from =
      std::min<std::uint64_t>(start > 1 ? static_cast<std::uint64_t>(start) - 1 : 0, total);
  const std::uint64_t len = non_negative(a[2].as_int());
  // The test is written as len > total - from so that from + len cannot overflow for a huge
  // length.
  const std::uint64_t to = len > total - from ? total : from + len;
  const std::size_t from_byte = utf8_byte_offset(s, from);
  const std::size_t to_byte = utf8_byte_offset(s, to);
  const std::string& insert = a[3].as_text();
  MARLIX_TRY(check_text_size(s.size() - (to_byte - from_byte) + insert.size(), "STUFF"));
  return text_value(s.substr(0, from_byte) + insert + s.substr(to_byte));
}

Result<Value> fn_char(Args& a) {
  const Value* n = arg(a, 0);
  if (!is_int(n)) return Value::Null();
  // The Int is cut to its low 32 bits. A code that is not a Unicode scalar value (a surrogate or
  // above U+10FFFF) becomes 0.
  char32_t code = static_cast<char32_t>(static_cast<std::uint64_t>(n->as_int()) & 0xFFFFFFFFu);
  if (!is_scalar_value(code)) code = 0;
  std::string out;
  utf8_append(out, code);
  return text_value(std::move(out));
}

Result<Value> fn_ascii(Args& a) {
  const Value* s = arg(a, 0);
  if (!is_text(s)) return Value::Null();
  if (s->as_text().empty()) return Value::Int(0);
  // The result is the code point of the first character, not its first byte, so it exceeds 127 for
  // non-ASCII text.
  return Value::Int(static_cast<std::int64_t>(utf8_decode(char_prefix(s->as_text(), 1))[0]));
}

Result<Value> fn_concat(Args& a) {
  std::string out;
  for (const Value& v : a) {
    // A NULL is skipped and does not make the whole result NULL.
    if (v.is_null()) continue;
    std::string piece = v.kind() == ValueKind::Text ? v.as_text() : v.to_string();
    MARLIX_TRY(check_text_size(out.size() + piece.size(), "CONCAT"));
    out += piece;
  }
  return text_value(std::move(out));
}

Result<Value> fn_str(Args& a) {
  if (a.empty()) return Value::Null();
  // A text value is returned unchanged; any other kind goes through to_string.
  if (a[0].kind() == ValueKind::Text) return std::move(a[0]);
  return text_value(a[0].to_string());
}

// In the registry, PARSE takes the first argument and CAST and CONVERT take the last.
Result<Value> fn_first(Args& a) { return a.empty() ? Value::Null() : std::move(a[0]); }
Result<Value> fn_last(Args& a) { return a.empty() ? Value::Null() : std::move(a.back()); }

// --- numeric --------------------------------------------------------------

Result<Value> fn_abs(Args& a) {
  const Value* x = arg(a, 0);
  if (x && x->is_null()) return Value::Null();
  if (is_int(x)) {
    // INT64_MIN has no positive counterpart in 64 bits, so its ABS is an error.
    if (x->as_int() == std::numeric_limits<std::int64_t>::min()) return err("integer overflow");
    return Value::Int(x->as_int() < 0 ? -x->as_int() : x->as_int());
  }
  if (is_float(x)) return Value::Float(std::fabs(x->as_float()));
  return err("ABS requires numeric argument");
}

Result<Value> round_to_int(Args& a, double (*f)(double)) {
  const Value* x = arg(a, 0);
  // An Int is already whole and passes through; a Float is rounded by f and then made an Int.
  if (is_int(x)) return std::move(a[0]);
  if (is_float(x)) return Value::Int(saturating_float_to_int(f(x->as_float())));
  return Value::Null();
}
Result<Value> fn_ceiling(Args& a) {
  return round_to_int(a, [](double d) { return std::ceil(d); });
}
Result<Value> fn_floor(Args& a) {
  return round_to_int(a, [](double d) { return std::floor(d); });
}

Result<Value> fn_round(Args& a) {
  const Value* x = arg(a, 0);
  if (is_int(x)) return std::move(a[0]);
  if (!is_float(x)) return Value::Null();
  const Value* d = arg(a, 1);
  // digits is 0 when missing or not an Int. A negative value rounds to tens, hundreds and so on:
  // ROUND(1234.5, -2) gives 12.345 rounded to 12, divided by 0.01, which is 1200.0.
  const double digits = is_int(d) ? static_cast<double>(d->as_int()) : 0.0;
  const double f = std::pow(10.0, digits);
  return Value::Float(std::round(x->as_float() * f) / f);
}

// Exact integer power; none on overflow. The exponent is not reduced: only
// bases 0, 1 and -1 survive large exponents, and they are answered directly.
std::optional<std::int64_t> int_power(std::int64_t base, std::int64_t exp) {
  // An exponent of 0 gives 1 for every base, 0 included.
  if (exp == 0) return 1;
  if (base == 0 || base == 1) return base;
  if (base == -1) return (exp % 2 == 0) ? 1 : -1;
  std::int64_t result = 1;
  while (true) {
    // Square and multiply: for 3^5 (binary 101), result takes 3 and then 3 * 81 = 243, checking
    // each product for overflow.
    if (exp & 1) {
      auto r = checked_mul(result, base);
      if (!r) return std::nullopt;
      result = *r;
    }
    exp >>= 1;
    if (exp == 0) return result;
    auto b = checked_mul(base, base);
    if (!b) return std::nullopt;
    base = *b;
  }
}

Result<Value> fn_power(Args& a) {
  if (a.size() < 2) return Value::Null();
  const Value* x = &a[0];
  const Value* y = &a[1];
  if (is_int(x) && is_int(y)) {
    // A negative Int exponent gives NULL, not a fraction.
    if (y->as_int() < 0) return Value::Null();
    auto r = int_power(x->as_int(), y->as_int());
    if (!r) return err("integer overflow");
    return Value::Int(*r);
  }
  // A mixed pair goes through doubles, as in POWER(2, 0.5).
  if (!is_numeric(x) || !is_numeric(y)) return Value::Null();
  const double xf = is_int(x) ? static_cast<double>(x->as_int()) : x->as_float();
  const double yf = is_int(y) ? static_cast<double>(y->as_int()) : y->as_float();
  return Value::Float(std::pow(xf, yf));
}

Result<Value> unary_math(Args& a, double (*f)(double)) {
  const Value* x = arg(a, 0);
  // An Int becomes a Float first, so SQRT(4) gives 2.0.
  if (is_int(x)) return Value::Float(f(static_cast<double>(x->as_int())));
  if (is_float(x)) return Value::Float(f(x->as_float()));
  return Value::Null();
}
Result<Value> fn_sqrt(Args& a) {
  return unary_math(a, [](double d) { return std::sqrt(d); });
}
Result<Value> fn_exp(Args& a) {
  return unary_math(a, [](double d) { return std::exp(d); });
}
Result<Value> fn_ln(Args& a) {
  return unary_math(a, [](double d) { return std::log(d); });
}
Result<Value> fn_log10(Args& a) {
  return unary_math(a, [](double d) { return std::log10(d); });
}

Result<Value> fn_sign(Args& a) {
  const Value* x = arg(a, 0);
  // The difference of the two comparisons gives -1, 0 or 1.
  if (is_int(x)) return Value::Int((x->as_int() > 0) - (x->as_int() < 0));
  if (!is_float(x)) return Value::Null();
  const double d = x->as_float();
  if (std::isnan(d) || d == 0.0) return Value::Float(d);  // zero keeps its own sign
  return Value::Float(std::copysign(1.0, d));
}

// --- scalar aggregates over the argument list -----------------------------

Result<Value> fn_count(Args& a) {
  std::int64_t n = 0;
  // Counts the non-NULL arguments.
  for (const Value& v : a) n += !v.is_null();
  return Value::Int(n);
}

Result<Value> fn_sum(Args& a) {
  std::int64_t sum = 0;
  for (const Value& v : a) {
    // Only Int arguments are added; every other kind is skipped.
    if (v.kind() != ValueKind::Int) continue;
    auto s = checked_add(sum, v.as_int());
    if (!s) return err("integer overflow");
    sum = *s;
  }
  return Value::Int(sum);
}

Result<Value> fn_avg(Args& a) {
  double sum = 0.0;
  std::int64_t n = 0;
  for (const Value& v : a) {
    if (v.is_null()) continue;
    ++n;
    if (v.kind() == ValueKind::Int) sum += static_cast<double>(v.as_int());
    if (v.kind() == ValueKind::Float) sum += v.as_float();
  }
  if (n == 0) return Value::Null();
  return Value::Float(sum / static_cast<double>(n));
}

Result<Value> fn_min(Args& a) {
  Value* best = nullptr;
  for (Value& v : a) {
    if (v.is_null()) continue;
    // MIN keeps the first of equal values; MAX below takes the later one, since a tie is not
    // greater.
    if (!best || best->compare(v) == std::partial_ordering::greater) best = &v;
  }
  return best ? std::move(*best) : Value::Null();
}

Result<Value> fn_max(Args& a) {
  Value* best = nullptr;
  for (Value& v : a) {
    if (v.is_null()) continue;
    if (!best || best->compare(v) != std::partial_ordering::greater) best = &v;
  }
  return best ? std::move(*best) : Value::Null();
}

// --- date parts -----------------------------------------------------------

// Piece `index` (0-based) of `d` split at every '-', read as an integer;
// for the day only its first white-space-separated word counts.
Value date_piece(const Value* d, std::size_t index) {
  if (!is_text(d)) return Value::Null();
  std::string_view s = d->as_text();
  for (std::size_t i = 0; i < index; ++i) {
    // A text with fewer than index dashes gives NULL.
    const std::size_t dash = s.find('-');
    if (dash == std::string_view::npos) return Value::Null();
    s.remove_prefix(dash + 1);
  }
  s = s.substr(0, s.find('-'));
  // For the day, '2024-05-06 12:00' becomes '06 12:00' and then just '06'.
  if (index == 2) {
    // The first word: skip leading white space, stop at the next.
    s = catalog::trim_unicode_white_space(s, true, false);
    std::size_t end = 0;
    while (end < s.size()) {
      const std::size_t next = end + utf8_byte_offset(s.substr(end), 1);
      const std::vector<char32_t> c = utf8_decode(s.substr(end, next - end));
      if (catalog::is_unicode_white_space(c[0])) break;
      end = next;
    }
    s = s.substr(0, end);
  }
  // Any piece that parse_int_strict rejects gives NULL.
  auto n = parse_int_strict(s);
  return n ? Value::Int(*n) : Value::Null();
}

Result<Value> fn_year(Args& a) { return date_piece(arg(a, 0), 0); }
Result<Value> fn_month(Args& a) { return date_piece(arg(a, 0), 1); }
Result<Value> fn_day(Args& a) { return date_piece(arg(a, 0), 2); }

Result<Value> fn_datepart(Args& a) {
  if (!is_text(arg(a, 0)) || !is_text(arg(a, 1))) return Value::Null();
  // The unit is matched without regard to case; any other unit gives NULL.
  const std::string part = catalog::unicode_lower(a[0].as_text());
  if (part == "yy" || part == "yyyy" || part == "year") return date_piece(&a[1], 0);
  if (part == "m" || part == "mm" || part == "month") return date_piece(&a[1], 1);
  if (part == "d" || part == "dd" || part == "day") return date_piece(&a[1], 2);
  return Value::Null();
}

struct Entry {
  Handler handler;
  // A fixed entry is reported as BuiltinKind::Fixed by builtin_kind.
  bool fixed;  // ignores its arguments, errors included
};

const std::unordered_map<std::string_view, Entry>& registry() {
  // The table is built once, on first use. Its keys view string literals, so they live as long as
  // the program. Lookups expect upper-cased names.
  static const std::unordered_map<std::string_view, Entry> table = {
      {"PI", {fn_pi, true}},
      {"RAND", {fn_zero_float, true}},
      {"RANDOM", {fn_zero_float, true}},
      {"NEWID", {fn_newid, true}},
      {"NEWSEQUENTIALID", {fn_newid, true}},
      {"@@VERSION", {fn_version, true}},
      {"DB_NAME", {fn_server_name, true}},
      {"APP_NAME", {fn_server_name, true}},
      {"HOST_NAME", {fn_server_name, true}},
      {"USER_NAME", {fn_server_name, true}},
      {"SUSER_NAME", {fn_server_name, true}},
      {"SUSER_SNAME", {fn_server_name, true}},
      {"SYSTEM_USER", {fn_server_name, true}},
      {"@@SERVERNAME", {fn_server_name, true}},
      {"@@SERVICENAME", {fn_server_name, true}},
      {"SCHEMA_NAME", {fn_schema_name, true}},
      {"@@ROWCOUNT", {fn_int_zero, true}},
      {"@@ERROR", {fn_int_zero, true}},
      {"@@TRANCOUNT", {fn_int_one, true}},
      {"IS_MEMBER", {fn_int_one, true}},
      {"HAS_PERMS_BY_NAME", {fn_int_one, true}},
      {"OBJECT_ID", {fn_null, true}},
      {"OBJECT_NAME", {fn_null, true}},
      {"@@IDENTITY", {fn_null, true}},
      {"SCOPE_IDENTITY", {fn_null, true}},
      {"IDENT_CURRENT", {fn_null, true}},
      {"DATEADD", {fn_null, true}},
      {"NOW", {fn_local_now, true}},
      {"GETDATE", {fn_local_now, true}},
      {"GETUTCDATE", {fn_local_now, true}},
      {"SYSDATETIME", {fn_local_now, true}},
      {"CURRENT_TIMESTAMP", {fn_local_now, true}},
      {"GETUTCDATETIME", {fn_utc_now, true}},
      {"SYSUTCDATETIME", {fn_utc_now, true}},
      {"ISNULL", {fn_isnull, false}},
      {"IFNULL", {fn_isnull, false}},
      {"NVL", {fn_isnull, false}},
      {"NULLIF", {fn_nullif, false}},
      {"COALESCE", {fn_coalesce, false}},
      {"LEN", {fn_len, false}},
      {"LENGTH", {fn_len, false}},
      {"UPPER", {fn_upper, false}},
      {"LOWER", {fn_lower, false}},
      {"TRIM", {fn_trim, false}},
      {"LTRIM", {fn_ltrim, false}},
      {"RTRIM", {fn_rtrim, false}},
      {"REVERSE", {fn_reverse, false}},
      {"LEFT", {fn_left, false}},
      {"RIGHT", {fn_right, false}},
      {"SUBSTRING", {fn_substring, false}},
      {"SUBSTR", {fn_substring, false}},
      {"CHARINDEX", {fn_charindex, false}},
      {"INSTR", {fn_charindex, false}},
      {"PATINDEX", {fn_patindex, false}},
      {"REPLACE", {fn_replace, false}},
      {"REPLICATE", {fn_replicate, false}},
      {"REPEAT", {fn_replicate, false}},
      {"SPACE", {fn_space, false}},
      {"STUFF", {fn_stuff, false}},
      {"CHAR", {fn_char, false}},
      {"ASCII", {fn_ascii, false}},
      {"CONCAT", {fn_concat, false}},
      {"STR", {fn_str, false}},
      {"TOSTRING", {fn_str, false}},
      {"TO_STRING", {fn_str, false}},
      {"FORMAT", {fn_str, false}},
      {"PARSE", {fn_first, false}},
      {"CAST", {fn_last, false}},
      {"CONVERT", {fn_last, false}},
      {"ABS", {fn_abs, false}},
      {"CEILING", {fn_ceiling, false}},
      {"CEIL", {fn_ceiling, false}},
      {"FLOOR", {fn_floor, false}},
      {"ROUND", {fn_round, false}},
      {"POWER", {fn_power, false}},
      {"POW", {fn_power, false}},
      {"SQRT", {fn_sqrt, false}},
      {"EXP", {fn_exp, false}},
      {"LN", {fn_ln, false}},
      {"LOG", {fn_ln, false}},
      {"LOG10", {fn_log10, false}},
      {"SIGN", {fn_sign, false}},
      {"COUNT", {fn_count, false}},
      {"SUM", {fn_sum, false}},
      {"AVG", {fn_avg, false}},
      {"MIN", {fn_min, false}},
      {"MAX", {fn_max, false}},
      {"YEAR", {fn_year, false}},
      {"MONTH", {fn_month, false}},
      {"DAY", {fn_day, false}},
      {"DATEPART", {fn_datepart, false}},
  };
  return table;
}

}  // namespace

BuiltinKind builtin_kind(std::string_view upper_name) {
  // IIF and DATEDIFF are answered before the registry, which has no entry for either.
  if (upper_name == "IIF") return BuiltinKind::Iif;
  if (upper_name == "DATEDIFF" || upper_name == "DATEDIFF_BIG") return BuiltinKind::DateDiff;
  auto it = registry().find(upper_name);
  if (it == registry().end()) return BuiltinKind::Unknown;
  return it->second.fixed ? BuiltinKind::Fixed : BuiltinKind::Plain;
}

bool builtin_varies(std::string_view upper_name) {
  auto it = registry().find(upper_name);
  if (it == registry().end()) return false;
  const Handler h = it->second.handler;
  // Only NEWID, NEWSEQUENTIALID and the clock functions count as varying. RAND and RANDOM map to a
  // fixed 0.0 and do not.
  return h == fn_newid || h == fn_local_now || h == fn_utc_now;
}

Result<Value> apply_builtin(std::string_view upper_name, std::vector<Value> args) {
  auto it = registry().find(upper_name);
  if (it == registry().end()) return err("unknown function " + single_quoted(upper_name));
  // The texts a call reads and builds are work (statement_stop.h): one call
  // on texts of megabytes takes as long as thousands of rows. What it reads
  // counts before it runs, so a stop already due ends it before it starts.
  std::size_t bytes = 0;
  // Only text arguments add bytes; numbers count nothing.
  for (const Value& a : args)
    if (a.kind() == catalog::ValueKind::Text) bytes += a.as_text().size();
  MARLIX_TRY(note_text_work(bytes));
  // Handlers take args by reference and may move values out of it, which the by-value parameter
  // allows.
  MARLIX_ASSIGN_OR_RETURN(v, it->second.handler(args));
  // A text result counts too, so a call that builds a large text is charged for it.
  if (v.kind() == catalog::ValueKind::Text) MARLIX_TRY(note_text_work(v.as_text().size()));
  return v;
}

Result<Value> datediff_value(std::string_view unit, std::string_view start, std::string_view end) {
  // Its texts are read as any call's are (a date is parsed in a few bytes;
  // a long text is read to tell that it is none), counted before.
  MARLIX_TRY(note_text_work(start.size() + end.size()));
  auto s = parse_datetime_seconds(start);
  if (!s) return err("invalid date/time " + single_quoted(start));
  auto e = parse_datetime_seconds(end);
  if (!e) return err("invalid date/time " + single_quoted(end));
  const std::int64_t secs = *e - *s;  // both far inside the 64-bit range
  const std::string u = catalog::unicode_lower(unit);
  // Integer division truncates toward zero, so 36 hours gives 1 day and -36 hours gives -1.
  if (u == "day" || u == "dd" || u == "d") return Value::Int(secs / 86400);
  if (u == "hour" || u == "hh") return Value::Int(secs / 3600);
  if (u == "minute" || u == "mi" || u == "n") return Value::Int(secs / 60);
  if (u == "second" || u == "ss" || u == "s") return Value::Int(secs);
  if (u == "millisecond" || u == "ms") return Value::Int(secs * 1000);
  // Any other unit, week, month and year included, gives NULL.
  return Value::Null();
}

}  // namespace marlix::executor
