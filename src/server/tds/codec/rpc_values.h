// The values of RPC parameters, decoded from their TDS type code, TYPE_INFO
// and value bytes into the text that parameter substitution puts into SQL.
// Every length read from the client is checked against what is left of the
// message before anything is read or allocated; a value that does not fit
// fails with a fixed text naming what was cut short. Formatting never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "server/tds/codec/byte_reader.h"
#include "server/tds/codec/bytes.h"

namespace marlix::tds {

// A parameter value as text; none is SQL NULL.
using ParamText = std::optional<std::string>;

// "0x" and two upper-case hexadecimal digits per byte.
std::string format_hex(std::span<const uint8_t> bytes);
// 8-4-4-4-12 lower-case digits; the first three groups little-endian.
// Fewer than 16 bytes are padded with zeros.
std::string format_guid(std::span<const uint8_t> bytes);
// The date that many days (little-endian, up to 8 bytes) after 0001-01-01.
std::string format_sql_date(std::span<const uint8_t> bytes);
// Ticks of 10^-scale seconds (little-endian, up to 8 bytes) as hh:mm:ss with
// scale fraction digits; hours are not wrapped. Scale at most 7.
std::string format_sql_time(std::span<const uint8_t> bytes, uint8_t scale);
// i32 days after 1900-01-01 and u32 ticks of 1/300 s.
std::string format_datetime(std::span<const uint8_t> bytes);
// u16 days after 1900-01-01 and u16 minutes; seconds always ":00".
std::string format_smalldatetime(std::span<const uint8_t> bytes);
// Shortest text that reads back as the same value, never in exponent form.
std::string format_real(float value);
std::string format_float(double value);
// A money amount in units of 1/10000, with exactly four decimals.
std::string format_money(int64_t ten_thousandths);
// A sign and an unsigned little-endian magnitude, with `scale` decimals.
std::string format_decimal(bool negative, std::span<const uint8_t> magnitude, uint8_t scale);

// A u8 length and that many bytes; length 0 is none. Errors:
// "truncated byte-length value", "truncated byte-length payload".
Result<std::optional<Bytes>> read_byte_len_value(ByteReader& in);

// A partially length-prefixed value: u64 total length (all ones: none), then
// u32-length chunks up to a zero chunk or the end of the message. Each
// chunk's bytes are returned in order. Errors: "truncated PLP length",
// "truncated PLP chunk".
Result<std::optional<std::vector<std::span<const uint8_t>>>> read_plp_chunks(ByteReader& in);
// A PLP value of UTF-16LE text, each chunk taken as code units on its own.
Result<ParamText> read_plp_nvarchar(ByteReader& in);

// `width` bytes formatted, or "truncated {width}-byte value".
Result<std::string> read_fixed(ByteReader& in, size_t width,
                               const std::function<std::string(std::span<const uint8_t>)>& format);

// The TYPE_INFO and value of a parameter of type code `type`, the reader
// placed just after the type byte. Unknown codes fail with
// "unsupported RPC parameter type 0x{:02X}".
Result<ParamText> read_param_value(ByteReader& in, uint8_t type);

}  // namespace marlix::tds
