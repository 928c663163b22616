// UTF-8 for every module: strict validation (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated sequences), encoding, and
// character-level helpers that stay safe on invalid input: a byte that starts
// no valid sequence counts as one character (decoded as U+FFFD), a broken
// sequence is replaced by exactly one U+FFFD (the Unicode "maximal subpart"
// rule), and nothing ever reads past the end of the input. Stateless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marlix {

// True when `s` is well-formed UTF-8. Runs of ASCII are checked a word at a
// time: this runs on every wire request and reply.
bool is_valid_utf8(std::string_view s);

// The length of the well-formed sequence that starts at s[i] (1 for ASCII),
// or 0 when none starts there. Precondition: i < s.size().
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// The character that starts at s[i] and its length in bytes, as the
// character-level helpers below count it: a broken sequence is its maximal
// invalid subpart, decoded as U+FFFD; never 0 bytes. Precondition: i < s.size().
struct Utf8Char {
  char32_t value;
  std::size_t length;
};
Utf8Char utf8_char_at(std::string_view s, std::size_t i);

// True when `c` is a Unicode scalar value (not a surrogate, at most U+10FFFF).
inline bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Appends the UTF-8 form of `c`; a value that is no scalar value appends U+FFFD.
void utf8_append(std::string& out, char32_t c);

// The characters (Unicode scalar values) of `text`, in order.
std::vector<char32_t> utf8_decode(std::string_view text);

// The UTF-8 text of a list of characters.
std::string utf8_encode(const std::vector<char32_t>& chars);

// Number of characters in `text`.
std::size_t utf8_length(std::string_view text);

// Byte offset at which character number `n` starts; the text's byte length
// when it has `n` characters or fewer.
std::size_t utf8_byte_offset(std::string_view text, std::size_t n);

// `bytes` read as UTF-8, every maximal invalid sequence replaced by U+FFFD.
std::string utf8_from_bytes_lossy(std::string_view bytes);

}  // namespace marlix
