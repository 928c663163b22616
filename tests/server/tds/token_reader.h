// A reader of server answers for tests, written from the protocol's token
// layouts rather than from the builders: it walks a token stream, checks
// every length against what follows, and hands back the tokens as records.
// A stream it cannot walk to its exact end fails the current test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/tds/codec/bytes.h"
#include "server/tds/codec/utf16.h"

namespace marlix::tds::testing {

struct Token {
  uint8_t type = 0;
  // DONE, DONEPROC, DONEINPROC
  uint16_t status = 0;
  uint16_t command = 0;
  uint64_t count = 0;
  // ERROR, INFO
  uint32_t number = 0;
  uint8_t state = 0;
  uint8_t klass = 0;
  std::string message;
  std::string server;
  // COLMETADATA: names and declared maximum lengths (0xFFFF: MAX)
  std::vector<std::string> columns;
  std::vector<uint16_t> max_lengths;
  // ROW
  std::vector<std::optional<std::string>> values;
};

class TokenReader {
 public:
  // The reader keeps only a reference to `bytes`, so the buffer must outlive the reader and every
  // call on it.
  explicit TokenReader(const Bytes& bytes) : b_(bytes) {}

  // Decodes tokens until the end of the buffer or the first failure. The token being read when the
  // failure happened is still appended, so the result may end with a half-filled record. The
  // reported offset is where reading stopped.
  std::vector<Token> read_all() {
    std::vector<Token> out;
    while (ok_ && at_ < b_.size()) out.push_back(next());
    if (!ok_) ADD_FAILURE() << "malformed token stream at byte " << at_;
    return out;
  }

 private:
  // Failure is sticky: once `ok_` is false this returns false for every later call. The reads
  // built on it then return zero or an empty string without moving `at_`.
  bool need(size_t n) {
    if (at_ + n > b_.size()) ok_ = false;
    return ok_;
  }
  // Little-endian value of the next `n` bytes. For example, bytes 0x34 0x12 with n = 2 give
  // 0x1234. When too few bytes remain it returns 0 and consumes nothing.
  uint64_t le(size_t n) {
    if (!need(n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{b_[at_ + i]} << (8 * i);
    at_ += n;
    return v;
  }
  // `units` counts two-byte code units, so 5 units take 10 bytes.
  std::string utf16(size_t units) {
    if (!need(2 * units)) return {};
    std::string s = utf16le_to_string_lossy(std::span<const uint8_t>(b_.data() + at_, 2 * units));
    at_ += 2 * units;
    return s;
  }
  // One length byte counting code units, then the text. For example, a length byte of 3 consumes 6
  // more bytes.
  std::string b_varchar() { return utf16(le(1)); }

  Token next() {
    Token t;
    t.type = static_cast<uint8_t>(le(1));
    switch (t.type) {
      // These three types share one layout after the type byte: 2 status bytes, 2 command bytes
      // and an 8-byte count, 12 bytes in all.
      case 0xFD:
      case 0xFE:
      case 0xFF:
        t.status = static_cast<uint16_t>(le(2));
        t.command = static_cast<uint16_t>(le(2));
        t.count = le(8);
        break;
      case 0xAA:
      case 0xAB: {
        // The two-byte length counts the bytes after itself. Comparing `at_` with `end` once the
        // fields are read fails the stream on any surplus or missing byte inside the token.
        const size_t len = le(2);
        const size_t end = at_ + len;
        t.number = static_cast<uint32_t>(le(4));
        t.state = static_cast<uint8_t>(le(1));
        t.klass = static_cast<uint8_t>(le(1));
        // The message carries a two-byte unit count, unlike the one-byte counts of the server and
        // procedure names.
        t.message = utf16(le(2));
        t.server = b_varchar();
        (void)b_varchar();  // procedure
        (void)le(4);        // line
        if (at_ != end) ok_ = false;
        break;
      }
      case 0xE3:
      case 0xAD: {
        const size_t len = le(2);
        const size_t end = at_ + len;
        // For 0xE3, the two one-byte-length strings after the leading byte are kept in order in
        // `values`. The same `at_ != end` check follows both branches.
        if (t.type == 0xE3) {
          (void)le(1);
          t.values.push_back(b_varchar());
          t.values.push_back(b_varchar());
        } else {
          (void)le(1);
          (void)le(4);
          t.message = b_varchar();
          (void)le(4);
        }
        if (at_ != end) ok_ = false;
        break;
      }
      // Each column is read as 4 + 2 skipped bytes, then a type byte that must be 0xE7, a two-byte
      // maximum length, 5 collation bytes and the name. The loop stops early once the stream has
      // failed.
      case 0x81: {
        const size_t n = le(2);
        for (size_t i = 0; i < n && ok_; ++i) {
          (void)le(4);  // user type
          (void)le(2);  // flags
          if (le(1) != 0xE7) ok_ = false;
          t.max_lengths.push_back(static_cast<uint16_t>(le(2)));
          (void)le(5);  // collation
          t.columns.push_back(b_varchar());
        }
        // Rows carry no layout of their own, so the most recent 0xD1-preceding layout is
        // remembered here. A row read before any 0x81 yields no values and consumes only its type
        // byte.
        max_lengths_ = t.max_lengths;
        break;
      }
      case 0xD1:
        for (uint16_t max : max_lengths_) {
          // A column declared 0xFFFF is read in chunked form by plp(). The other columns have a
          // two-byte byte count, where 0xFFFF marks NULL.
          if (max == 0xFFFF) {
            t.values.push_back(plp());
          } else {
            const size_t len = le(2);
            if (len == 0xFFFF) {
              t.values.emplace_back();
            } else {
              if (len > max) ok_ = false;
              // The byte count is halved into code units. For example, a length of 6 reads 3
              // units.
              t.values.push_back(utf16(len / 2));
            }
          }
        }
        break;
      // Skips 2 bytes, keeps the name, skips 1 + 4 + 2 bytes, and requires a type byte of 0x26. It
      // then skips one byte and reads a value whose width is given by the next byte. For example,
      // a width byte of 4 reads a 4-byte count.
      case 0xAC:
        (void)le(2);
        t.message = b_varchar();
        (void)le(1);
        (void)le(4);
        (void)le(2);
        if (le(1) != 0x26) ok_ = false;
        (void)le(1);
        t.count = le(le(1));
        break;
      case 0x79:
        t.count = le(4);
        break;
      default:
        ok_ = false;
    }
    return t;
  }

  // Reads an 8-byte total, where all ones means NULL. Then come chunks, each with a 4-byte length,
  // until a zero-length chunk. For example, total 6 followed by chunks of 4, 2 and 0 collects 6
  // bytes, which is 3 code units. A short chunk or a mismatched total fails the stream.
  std::optional<std::string> plp() {
    const uint64_t total = le(8);
    if (total == ~uint64_t{0}) return std::nullopt;
    Bytes value;
    for (;;) {
      const size_t chunk = le(4);
      if (chunk == 0 || !need(chunk)) break;
      value.insert(value.end(), b_.begin() + at_, b_.begin() + at_ + chunk);
      at_ += chunk;
    }
    if (value.size() != total) ok_ = false;
    return utf16le_to_string_lossy(value);
  }

  const Bytes& b_;
  size_t at_ = 0;
  bool ok_ = true;
  // Survives across tokens, so every row is decoded with the layout of the last 0x81 before it.
  std::vector<uint16_t> max_lengths_;
};

inline std::vector<Token> read_tokens(const Bytes& bytes) { return TokenReader(bytes).read_all(); }

}  // namespace marlix::tds::testing
