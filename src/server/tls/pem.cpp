/*
 * Decodes PEM text into labelled DER blocks. read_pem_blocks scans the text one line at a time and
 * trims trailing white space from each line. It collects the base64 lines between a BEGIN line and
 * its matching END line, then hands them to base64_decode, which drops white space and checks for
 * canonical padding. Lines outside a block are skipped. The first error ends the read, and no
 * blocks are returned.
 */
#include "server/tls/pem.h"

#include <cstdint>

namespace marlix::server {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet with canonical padding; white space is skipped.
Result<std::string> base64_decode(std::string_view text) {
  std::string chars;
  for (char c : text)
    if (!is_space(c)) chars.push_back(c);
  // The length is counted after white space is dropped, so line breaks inside the body do not
  // matter; an empty body passes and decodes to no bytes.
  if (chars.size() % 4 != 0) return err("base64 length is not a multiple of 4");
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  for (size_t i = 0; i < chars.size(); i += 4) {
    bool last = i + 4 == chars.size();
    int pad = 0;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = chars[i + k];
      int v;
      // '=' is accepted only in the third or fourth place of the last group, and once one is seen
      // any later non-'=' character fails, so "AB=C" and "A===" are both errors.
      if (c == '=' && last && k >= 2) {
        v = 0;
        ++pad;
      } else if (pad > 0 || (v = base64_value(c)) < 0) {
        return err("invalid base64 character");
      }
      group = group << 6 | static_cast<uint32_t>(v);
    }
    // Bits under the padding must be zero in canonical base64.
    if ((pad == 1 && (group & 0xFF)) || (pad == 2 && (group & 0xFFFF)))
      return err("invalid base64 padding");
    // Example: "TWE=" gives the values 19, 22 and 4 with one pad; the group's low byte is zero, so
    // it passes, and the two bytes emitted are 'M' and 'a'.
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

}  // namespace

Result<std::vector<PemBlock>> read_pem_blocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::string label;
  std::string body;
  bool inside = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        trim_end(text.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!inside) {
      if (line.starts_with(kBegin) && line.ends_with(kDashes) &&
          line.size() >= kBegin.size() + kDashes.size()) {
        // The label is the text between the prefix and the closing dashes: "-----BEGIN
        // CERTIFICATE-----" gives "CERTIFICATE".
        label =
            std::string(line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size()));
        body.clear();
        inside = true;
      }
      continue;
    }
    if (line.starts_with(kEnd)) {
      // The END line must repeat the block's label exactly; any other "-----END " line fails the
      // whole read rather than being taken as body.
      std::string want = std::string(kEnd) + label + std::string(kDashes);
      if (line != want) return err("section end \"" + want + "\" missing");
      auto der = base64_decode(body);
      if (!der.ok()) return err("malformed base64 in \"" + label + "\" section: " + der.error());
      blocks.push_back({label, std::move(*der)});
      inside = false;
      continue;
    }
    // Body lines are joined with no separator; base64_decode drops any white space left inside
    // them.
    body.append(line);
  }
  // Text that ends inside a block fails, even when earlier blocks were complete.
  if (inside)
    return err("section end \"" + std::string(kEnd) + label + std::string(kDashes) + "\" missing");
  return blocks;
}

}  // namespace marlix::server
