// Character-level helpers over UTF-8 text for the evaluator and the built-in
// functions. Text values are valid UTF-8, but every routine here stays safe on
// invalid input: a byte that starts no valid sequence counts as one character
// (decoded as U+FFFD) and nothing ever reads past the end of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marlix::executor {

// The characters (Unicode scalar values) of `text`, in order.
std::vector<char32_t> utf8_decode(std::string_view text);

// Appends the UTF-8 form of `c`; a value that is no scalar value appends U+FFFD.
void utf8_append(std::string& out, char32_t c);

// The UTF-8 text of a list of characters.
std::string utf8_encode(const std::vector<char32_t>& chars);

// Number of characters in `text`.
std::size_t utf8_length(std::string_view text);

// Byte offset at which character number `n` starts; the text's byte length
// when it has `n` characters or fewer.
std::size_t utf8_byte_offset(std::string_view text, std::size_t n);

// `bytes` read as UTF-8, every maximal invalid sequence replaced by U+FFFD.
std::string utf8_from_bytes_lossy(std::string_view bytes);

// True when `c` is a Unicode scalar value (not a surrogate, at most U+10FFFF).
inline bool is_scalar_value(char32_t c) {
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace marlix::executor
