// Decoding of RPC parameter values. Every read is bounded by what is left of
// the message: lengths are compared with ByteReader::remaining() before any
// byte is read or any buffer is sized, so a lying length can only produce a
// "truncated ..." error.
#include "server/tds/codec/rpc_values.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "common/civil_date.h"
#include "common/float_text.h"
#include "common/utf8.h"
#include "server/tds/codec/type_ids.h"
#include "server/tds/codec/utf16.h"

namespace marlix::tds {
namespace {

// At least two digits, zero-padded: 5 gives "05" and 123 gives "123". The 24-byte buffer holds any
// uint64.
std::string two_digits(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02llu", static_cast<unsigned long long>(v));
  return buf;
}

// Subtracted from day counts that start at year 1 (DATE, DATETIME2) and at 1900 (DATETIME,
// SMALLDATETIME) before date_text formats them.
constexpr int64_t kDays0001To1970 = 719162;
constexpr int64_t kDays1900To1970 = 25567;

// YYYY-MM-DD with the year padded to four digits; the 48-byte buffer has room for a year of any
// width.
std::string date_text(int64_t days_since_1970) {
  const auto [y, m, d] = civil_from_days(days_since_1970);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// Stops at 10^19, the largest power of ten a uint64 holds; time_text keeps n at 7 or below anyway.
uint64_t pow10(uint8_t n) {
  uint64_t p = 1;
  for (uint8_t i = 0; i < n && i < 19; ++i) p *= 10;
  return p;
}

// Example: 3725 seconds gives "01:02:05". The hours are not wrapped, so they can run past two
// digits.
std::string hms(uint64_t seconds) {
  return two_digits(seconds / 3600) + ":" + two_digits((seconds / 60) % 60) + ":" +
         two_digits(seconds % 60);
}

std::string utf8_text(std::span<const uint8_t> bytes) {
  return utf8_from_bytes_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string utf16_text(std::span<const uint8_t> bytes) { return utf16le_to_string_lossy(bytes); }

// Copies the PLP chunks in order into one buffer, for the forms where a chunk boundary has no
// meaning of its own.
Bytes join(const std::vector<std::span<const uint8_t>>& chunks) {
  Bytes out;
  for (auto c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Example: v 0xFF with width 1 gives (0x7F - 0x80), which wraps to -1; v 0x7F gives 127. Width 8
// is taken as it stands.
int64_t sign_extend(uint64_t v, size_t width) {
  if (width >= 8) return static_cast<int64_t>(v);
  const uint64_t sign = uint64_t{1} << (8 * width - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

// Gives errors such as "unexpected GUID len 15".
std::string fail_len(const char* what, size_t len) {
  return std::string("unexpected ") + what + " len " + std::to_string(len);
}

// The u8 maximum length and u8 length of the nullable fixed-width types;
// `valid` says which lengths the type allows.
Result<std::optional<std::span<const uint8_t>>> read_vartype(ByteReader& in, const char* name,
                                                             bool (*valid)(size_t)) {
  if (!in.has(2)) return err("truncated vartype header");
  in.skip(1);
  const size_t len = in.u8();
  // A length of 0 is NULL. It is checked before `valid`, so every type accepts it.
  if (len == 0) return std::optional<std::span<const uint8_t>>();
  // A null `valid` accepts any nonzero length.
  if (valid && !valid(len)) return err(fail_len(name, len));
  if (!in.has(len)) return err("truncated vartype value");
  return std::optional<std::span<const uint8_t>>(in.bytes(len));
}

// Ticks of a time value (at most 8 bytes) and its scale (at most 7).
Result<std::string> time_text(std::span<const uint8_t> ticks, uint8_t scale, const char* name,
                              size_t len) {
  // More ticks than a uint64 holds is an error; the message reports the whole value's length,
  // `len`.
  if (ticks.size() > 8) return err(fail_len(name, len));
  if (scale > 7) return err("unsupported temporal scale " + std::to_string(scale));
  return format_sql_time(ticks, scale);
}

Result<ParamText> read_temporal(ByteReader& in, uint8_t type) {
  if (!in.has(1)) return err("truncated temporal scale");
  // The scale byte comes before the length-prefixed value, even when that value is NULL.
  const uint8_t scale = in.u8();
  MARLIX_ASSIGN_OR_RETURN(value, read_byte_len_value(in));
  if (!value) return ParamText();
  const Bytes& v = *value;
  const std::span<const uint8_t> s(v);
  if (type == kTypeTimeN) {
    MARLIX_ASSIGN_OR_RETURN(t, time_text(s, scale, "TIME", v.size()));
    return ParamText(std::move(t));
  }
  // Layout: the time ticks, then a 3-byte day count, and for DATETIMEOFFSET a signed 16-bit offset
  // in minutes. Example: an 8-byte DATETIME2 leaves 5 bytes of ticks.
  const bool with_offset = type == kTypeDateTimeOffsetN;
  const char* name = with_offset ? "DATETIMEOFFSET" : "DATETIME2";
  const size_t tail = with_offset ? 5 : 3;
  // At least one tick byte must be present, so a value no longer than its tail is an error.
  if (v.size() <= tail) return err(fail_len(name, v.size()));
  const size_t time_len = v.size() - tail;
  MARLIX_ASSIGN_OR_RETURN(t, time_text(s.first(time_len), scale, name, v.size()));
  std::string text = format_sql_date(s.subspan(time_len, 3)) + " " + t;
  if (with_offset) {
    const auto offset = static_cast<int16_t>(ByteReader::le(s.subspan(time_len + 3, 2)));
    // Example: an offset of -330 gives minutes 330 and the suffix "-05:30".
    const int minutes = offset < 0 ? -offset : offset;
    // Appended piece by piece: "-" + text makes GCC 12 at -O3 warn of an
    // overlapping copy that cannot happen (-Wrestrict).
    text += offset < 0 ? '-' : '+';
    text += two_digits(minutes / 60);
    text += ':';
    text += two_digits(minutes % 60);
  }
  return ParamText(std::move(text));
}

Result<ParamText> read_decimal(ByteReader& in) {
  if (!in.has(3)) return err("truncated DECIMALN header");
  in.skip(2);  // maximum length, precision
  const uint8_t scale = in.u8();
  if (!in.has(1)) return err("truncated DECIMALN actualLen");
  const size_t len = in.u8();
  if (len == 0) return ParamText();
  if (!in.has(len)) return err("truncated DECIMALN value");
  auto value = in.bytes(len);
  // A sign byte of 0 is negative and any other value is positive; the magnitude follows in
  // little-endian order.
  const bool negative = value[0] == 0;
  auto magnitude = value.subspan(1);
  // Cut to 16 bytes, the width of format_decimal's 128-bit accumulator.
  if (magnitude.size() > 16) magnitude = magnitude.first(16);
  return ParamText(format_decimal(negative, magnitude, scale));
}

// BIGVARBINARY/BIGBINARY (`binary`), BIGVARCHAR/BIGCHAR, NVARCHAR/NCHAR:
// u16 maximum length, a collation for the character types, then a u16
// length or, for the MAX forms, a PLP value.
Result<ParamText> read_u16_len(ByteReader& in, uint8_t type) {
  const bool binary = type == kTypeBigVarBinary || type == kTypeBigBinary;
  const bool wide = type == kTypeNVarChar || type == kTypeNChar;
  const std::string what = binary ? "VARBINARY" : wide ? "NVARCHAR" : "VARCHAR";
  auto convert = [&](std::span<const uint8_t> b) {
    return binary ? format_hex(b) : wide ? utf16_text(b) : utf8_text(b);
  };
  if (!in.has(2)) return err("truncated " + what + " maxlen");
  const uint16_t maxlen = in.u16le();
  if (!binary) {
    if (!in.has(5)) return err("truncated " + what + " collation");
    in.skip(5);
  }
  // Only the variable types switch to PLP at a maximum length of 0xFFFF; BINARY, CHAR and NCHAR
  // with that maximum still read a u16 length.
  const bool max_form = maxlen == 0xFFFF && (type == kTypeBigVarBinary || type == kTypeBigVarChar ||
                                             type == kTypeNVarChar);
  if (max_form) {
    // NVARCHAR(MAX) goes through read_plp_nvarchar so that each chunk's odd byte is padded; the
    // other MAX forms join their chunks as they came.
    if (wide) return read_plp_nvarchar(in);
    MARLIX_ASSIGN_OR_RETURN(chunks, read_plp_chunks(in));
    if (!chunks) return ParamText();
    return ParamText(convert(join(*chunks)));
  }
  if (!in.has(2)) return err("truncated " + what + " actualLen");
  const uint16_t len = in.u16le();
  // An actual length of 0xFFFF is NULL, so the check for truncation applies only to real lengths.
  if (len == 0xFFFF) return ParamText();
  if (!in.has(len)) return err("truncated " + what + " value");
  return ParamText(convert(in.bytes(len)));
}

// IMAGE, TEXT and NTEXT as clients send them: u32 maximum length, a
// collation for TEXT and NTEXT, then a u32 length (all ones: NULL) and the bytes.
Result<ParamText> read_u32_len(ByteReader& in, uint8_t type) {
  // Four bytes of maximum length, plus a 5-byte collation for TEXT and NTEXT, precede the u32
  // length.
  const size_t header = type == kTypeImage ? 4 : 9;
  if (!in.has(header + 4)) return err("truncated long-length value");
  in.skip(header);
  const uint32_t len = in.u32le();
  if (len == 0xFFFFFFFF) return ParamText();
  if (!in.has(len)) return err("truncated long-length payload");
  auto bytes = in.bytes(len);
  if (type == kTypeImage) return ParamText(format_hex(bytes));
  if (type == kTypeText) return ParamText(utf8_text(bytes));
  // NTEXT is decoded as UTF-16.
  return ParamText(utf16_text(bytes));
}

// XML: a schema flag (with the schema's three names when set) and a PLP value.
Result<ParamText> read_xml(ByteReader& in) {
  if (!in.has(1)) return err("truncated XML schema info");
  // A nonzero flag is followed by two names with u8 lengths and one with a u16 length, all in code
  // units and all skipped.
  if (in.u8() != 0) {
    for (int i = 0; i < 2; ++i) {
      if (!in.has(1)) return err("truncated XML schema info");
      const size_t units = in.u8();
      if (!in.has(units * 2)) return err("truncated XML schema info");
      in.skip(units * 2);
    }
    if (!in.has(2)) return err("truncated XML schema info");
    const size_t units = in.u16le();
    if (!in.has(units * 2)) return err("truncated XML schema info");
    in.skip(units * 2);
  }
  return read_plp_nvarchar(in);
}

}  // namespace

std::string format_hex(std::span<const uint8_t> bytes) {
  // Upper-case digits after "0x"; an empty input gives just "0x".
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string format_guid(std::span<const uint8_t> bytes) {
  uint8_t b[16] = {};
  for (size_t i = 0; i < 16 && i < bytes.size(); ++i) b[i] = bytes[i];
  char buf[40];
  // The first three groups are printed byte-reversed and the last two in order. Input shorter than
  // 16 bytes is zero-filled, and longer input is cut to 16.
  std::snprintf(buf, sizeof buf,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return buf;
}

std::string format_sql_date(std::span<const uint8_t> bytes) {
  // Cut to 8 bytes so that ByteReader::le fits a uint64.
  if (bytes.size() > 8) bytes = bytes.first(8);
  // At most 2^64 - 1 days: kept in range by treating the count as signed.
  const auto days = static_cast<int64_t>(ByteReader::le(bytes) & 0x00FFFFFFFFFFFFFFull);
  return date_text(days - kDays0001To1970);
}

// Example: ticks 45296123 at scale 3 gives 45296 seconds and fraction 123, so "12:34:56.123".
std::string format_sql_time(std::span<const uint8_t> bytes, uint8_t scale) {
  if (bytes.size() > 8) bytes = bytes.first(8);
  const uint64_t ticks = ByteReader::le(bytes);
  const uint64_t per_second = pow10(scale);
  std::string text = hms(ticks / per_second);
  if (scale > 0) {
    std::string fraction = std::to_string(ticks % per_second);
    text += '.';  // appended: see above
    // The fraction is left-padded to `scale` digits: ticks 45296005 at scale 3 gives
    // "12:34:56.005".
    text.append(scale > fraction.size() ? scale - fraction.size() : 0, '0');
    text += fraction;
  }
  return text;
}

std::string format_datetime(std::span<const uint8_t> bytes) {
  uint8_t b[8] = {};
  for (size_t i = 0; i < 8 && i < bytes.size(); ++i) b[i] = bytes[i];
  // The first 4 bytes are signed days since 1900, then 4 bytes of ticks at 300 per second; short
  // input is zero-filled.
  const auto days = static_cast<int32_t>(ByteReader::le(std::span<const uint8_t>(b, 4)));
  const uint64_t t = ByteReader::le(std::span<const uint8_t>(b + 4, 4));
  char ms[8];
  // Milliseconds are rounded down: t 1098301 gives 3661003, so ".003".
  std::snprintf(ms, sizeof ms, "%03llu", static_cast<unsigned long long>((t * 1000 / 300) % 1000));
  // 1080000 ticks make an hour, 18000 a minute and 300 a second: t 1098300 gives "01:01:01".
  return date_text(int64_t{days} - kDays1900To1970) + " " + two_digits(t / 1080000) + ":" +
         two_digits((t / 18000) % 60) + ":" + two_digits((t / 300) % 60) + "." + ms;
}

std::string format_smalldatetime(std::span<const uint8_t> bytes) {
  uint8_t b[4] = {};
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) b[i] = bytes[i];
  // Unsigned 16-bit days since 1900, then minutes since midnight; the seconds are always "00".
  const uint64_t days = ByteReader::le(std::span<const uint8_t>(b, 2));
  const uint64_t minutes = ByteReader::le(std::span<const uint8_t>(b + 2, 2));
  return date_text(static_cast<int64_t>(days) - kDays1900To1970) + " " + two_digits(minutes / 60) +
         ":" + two_digits(minutes % 60) + ":00";
}

std::string format_real(float value) { return float_text(value); }

std::string format_float(double value) { return float_text(value); }

std::string format_money(int64_t v) {
  // The magnitude is taken in unsigned arithmetic, so the most negative int64 does not overflow.
  // Values are in ten-thousandths: -12345 gives "-1.2345".
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "",
                static_cast<unsigned long long>(mag / 10000),
                static_cast<unsigned long long>(mag % 10000));
  return buf;
}

std::string format_decimal(bool negative, std::span<const uint8_t> magnitude, uint8_t scale) {
  unsigned __int128 m = 0;
  const size_t n = magnitude.size() < 16 ? magnitude.size() : 16;
  // The bytes are little-endian, so the loop starts from the most significant byte.
  for (size_t i = n; i-- > 0;) m = (m << 8) | magnitude[i];
  std::string digits;
  // A do-while, so that a zero magnitude still yields the digit "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  std::string text = negative ? "-" : "";
  if (scale == 0) return text + digits;
  // Example: digits "5" at scale 2 are padded to "005", and the point goes after one digit, giving
  // "0.05".
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  const size_t point = digits.size() - scale;
  return text + digits.substr(0, point) + "." + digits.substr(point);
}

// A u8 length, where 0 is NULL, then that many bytes copied into a new buffer.
Result<std::optional<Bytes>> read_byte_len_value(ByteReader& in) {
  if (!in.has(1)) return err("truncated byte-length value");
  const size_t len = in.u8();
  if (len == 0) return std::optional<Bytes>();
  if (!in.has(len)) return err("truncated byte-length payload");
  auto b = in.bytes(len);
  return std::optional<Bytes>(Bytes(b.begin(), b.end()));
}

Result<std::optional<std::vector<std::span<const uint8_t>>>> read_plp_chunks(ByteReader& in) {
  using Chunks = std::vector<std::span<const uint8_t>>;
  if (!in.has(8)) return err("truncated PLP length");
  // A total length of all ones is NULL. Any other total is read past and never compared with the
  // chunks.
  if (in.u64le() == ~uint64_t{0}) return std::optional<Chunks>();
  Chunks chunks;
  // Chunks run until a zero-length terminator or until fewer than 4 bytes remain. A chunk longer
  // than what is left is an error.
  while (in.has(4)) {
    const uint32_t len = in.u32le();
    if (len == 0) break;
    if (!in.has(len)) return err("truncated PLP chunk");
    chunks.push_back(in.bytes(len));
  }
  return std::optional<Chunks>(std::move(chunks));
}

Result<ParamText> read_plp_nvarchar(ByteReader& in) {
  MARLIX_ASSIGN_OR_RETURN(chunks, read_plp_chunks(in));
  if (!chunks) return ParamText();
  // Each chunk is its own run of code units: an odd last byte is padded
  // here so that it cannot pair with the next chunk's first byte.
  Bytes units;
  for (auto c : *chunks) {
    units.insert(units.end(), c.begin(), c.end());
    // Example: a 3-byte chunk becomes 4 bytes here, so the next chunk starts on a code-unit
    // boundary.
    if (c.size() % 2 != 0) units.push_back(0);
  }
  return ParamText(utf16_text(units));
}

Result<std::string> read_fixed(ByteReader& in, size_t width,
                               const std::function<std::string(std::span<const uint8_t>)>& format) {
  // The width is checked before any byte is read, so `format` always gets exactly `width` bytes.
  if (!in.has(width)) return err("truncated " + std::to_string(width) + "-byte value");
  return format(in.bytes(width));
}

Result<ParamText> read_param_value(ByteReader& in, uint8_t type) {
  auto fixed = [&](size_t width, auto format) -> Result<ParamText> {
    MARLIX_ASSIGN_OR_RETURN(text, read_fixed(in, width, format));
    return ParamText(std::move(text));
  };
  // Sign-extended from the span's own width: 2, 4 or 8 bytes.
  auto signed_int = [](std::span<const uint8_t> b) {
    return std::to_string(sign_extend(ByteReader::le(b), b.size()));
  };
  auto money = [](std::span<const uint8_t> b) {
    // SMALLMONEY is a signed 32-bit count. MONEY's 8 bytes hold the high 32 bits first, then the
    // low 32 bits.
    if (b.size() == 4) return format_money(static_cast<int32_t>(ByteReader::le(b)));
    const uint64_t high = ByteReader::le(b.first(4));
    const uint64_t low = ByteReader::le(b.subspan(4, 4));
    return format_money(static_cast<int64_t>((high << 32) | low));
  };
  // The bits are copied through memcpy into a float or double of the same width.
  auto real_or_float = [](std::span<const uint8_t> b) {
    if (b.size() == 4) {
      const auto bits = static_cast<uint32_t>(ByteReader::le(b));
      float f;
      std::memcpy(&f, &bits, 4);
      return format_real(f);
    }
    const uint64_t bits = ByteReader::le(b);
    double d;
    std::memcpy(&d, &bits, 8);
    return format_float(d);
  };

  switch (type) {
    case kTypeNull:
      return ParamText();
    case kTypeTinyInt:
      // TINYINT is unsigned, 0 to 255.
      return fixed(1, [](auto b) { return std::to_string(b[0]); });
    case kTypeBit:
      // Any nonzero byte reads as "1".
      return fixed(1, [](auto b) { return std::string(b[0] != 0 ? "1" : "0"); });
    case kTypeSmallInt:
      return fixed(2, signed_int);
    case kTypeInt:
      return fixed(4, signed_int);
    case kTypeBigInt:
      return fixed(8, signed_int);
    case kTypeReal:
      return fixed(4, real_or_float);
    case kTypeFloat:
      return fixed(8, real_or_float);
    case kTypeSmallMoney:
      return fixed(4, money);
    case kTypeMoney:
      return fixed(8, money);
    case kTypeDateTime:
      return fixed(8, [](auto b) { return format_datetime(b); });
    case kTypeSmallDateTime:
      return fixed(4, [](auto b) { return format_smalldatetime(b); });

    case kTypeIntN: {
      MARLIX_ASSIGN_OR_RETURN(v, read_vartype(in, "INTN", [](size_t n) {
                                return n == 1 || n == 2 || n == 4 || n == 8;
                              }));
      if (!v) return ParamText();
      // A 1-byte INTN is the unsigned TINYINT; the wider ones are sign-extended.
      if (v->size() == 1) return ParamText(std::to_string((*v)[0]));
      return ParamText(signed_int(*v));
    }
    case kTypeBitN: {
      MARLIX_ASSIGN_OR_RETURN(v, read_vartype(in, "BITN", nullptr));
      if (!v) return ParamText();
      // BITN allows any nonzero length and reads only the first byte.
      return ParamText((*v)[0] != 0 ? "1" : "0");
    }
    case kTypeFltN: {
      MARLIX_ASSIGN_OR_RETURN(v,
                              read_vartype(in, "FLTN", [](size_t n) { return n == 4 || n == 8; }));
      if (!v) return ParamText();
      return ParamText(real_or_float(*v));
    }
    case kTypeMoneyN: {
      MARLIX_ASSIGN_OR_RETURN(
          v, read_vartype(in, "MONEYN", [](size_t n) { return n == 4 || n == 8; }));
      if (!v) return ParamText();
      return ParamText(money(*v));
    }
    case kTypeDateTimeN: {  // the 8-byte DATETIME or the 4-byte SMALLDATETIME
      if (!in.has(2)) return err("truncated DATETIMEN header");
      // The maximum length is skipped; the actual length, 8 or 4, chooses the format.
      in.skip(1);
      const size_t len = in.u8();
      if (len == 0) return ParamText();
      if (!in.has(len)) return err("truncated DATETIMEN value");
      auto b = in.bytes(len);
      if (len == 8) return ParamText(format_datetime(b));
      if (len == 4) return ParamText(format_smalldatetime(b));
      return err(fail_len("DATETIMN", len));
    }
    case kTypeDecimalN:
    case kTypeNumericN:
      return read_decimal(in);
    case kTypeGuidN: {
      // The maximum length byte is skipped, then a byte-length value that must be exactly 16
      // bytes.
      if (!in.has(1)) return err("truncated byte-length value");
      in.skip(1);
      MARLIX_ASSIGN_OR_RETURN(v, read_byte_len_value(in));
      if (!v) return ParamText();
      if (v->size() != 16) return err(fail_len("GUID", v->size()));
      return ParamText(format_guid(*v));
    }
    // DATEN has no maximum length byte: the value is 3 bytes of days counted from year 1.
    case kTypeDateN: {
      MARLIX_ASSIGN_OR_RETURN(v, read_byte_len_value(in));
      if (!v) return ParamText();
      if (v->size() != 3) return err(fail_len("DATE", v->size()));
      return ParamText(format_sql_date(*v));
    }
    case kTypeTimeN:
    case kTypeDateTime2N:
    case kTypeDateTimeOffsetN:
      return read_temporal(in, type);
    case kTypeVarBinary:
    case kTypeBinary:
    case kTypeVarChar:
    case kTypeChar: {
      // These short types skip a u8 maximum length and read no collation; CHAR and VARCHAR are
      // decoded as UTF-8.
      if (!in.has(1)) return err("truncated byte-length value");
      in.skip(1);
      MARLIX_ASSIGN_OR_RETURN(v, read_byte_len_value(in));
      if (!v) return ParamText();
      if (type == kTypeVarBinary || type == kTypeBinary) return ParamText(format_hex(*v));
      return ParamText(utf8_text(*v));
    }
    case kTypeBigVarBinary:
    case kTypeBigBinary:
    case kTypeBigVarChar:
    case kTypeBigChar:
    case kTypeNVarChar:
    case kTypeNChar:
      return read_u16_len(in, type);
    case kTypeImage:
    case kTypeText:
    case kTypeNText:
      return read_u32_len(in, type);
    case kTypeXml:
      return read_xml(in);
    // An unknown type fails here, and parse_rpc_packet then fails the whole request, since it
    // cannot know where the next parameter starts.
    default: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "unsupported RPC parameter type 0x%02X", type);
      return err(std::string(buf));
    }
  }
}

}  // namespace marlix::tds
