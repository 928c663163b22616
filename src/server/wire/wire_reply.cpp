#include "server/wire/wire_reply.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace marlix::server {
namespace {

using json = nlohmann::json;

// The serializer's output through a document: the form every reply takes,
// written directly below for the common case.
std::string document_reply(const WireAnswer& answer) {
  json reply = json::object();
  if (answer.ok()) {
    reply["columns"] = answer->columns;
    reply["rows"] = answer->rows;
    reply["rows_affected"] = answer->rows_affected;
  } else {
    reply["error"] = answer.error().message;
  }
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Appends `s` as a JSON string; false when it is not valid UTF-8 (what was
// appended is then to be dropped).
bool put_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Runs of bytes that need neither an escape nor a check go in one append.
    size_t run = i;
    while (run < s.size()) {
      const auto b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const size_t n = utf8_sequence_length(s, i);
      if (n == 0) return false;
      out.append(s.data() + i, n);
      i += n;
      continue;
    }
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    ++i;
  }
  out.push_back('"');
  return true;
}

// The reply written directly; none when a text is not valid UTF-8.
std::optional<std::string> direct_reply(const WireAnswer& answer) {
  std::string out;
  if (!answer.ok()) {
    out.append("{\"error\":");
    if (!put_string(out, answer.error().message)) return std::nullopt;
    out.push_back('}');
    return out;
  }
  const WireResultSet& r = *answer;
  size_t estimate = 48;
  for (const auto& c : r.columns) estimate += c.size() + 3;
  for (const auto& row : r.rows) {
    estimate += 3;
    for (const auto& cell : row) estimate += cell.size() + 3;
  }
  out.reserve(estimate);
  out.append("{\"columns\":[");
  for (size_t c = 0; c < r.columns.size(); ++c) {
    if (c) out.push_back(',');
    if (!put_string(out, r.columns[c])) return std::nullopt;
  }
  out.append("],\"rows\":[");
  for (size_t i = 0; i < r.rows.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    for (size_t c = 0; c < r.rows[i].size(); ++c) {
      if (c) out.push_back(',');
      if (!put_string(out, r.rows[i][c])) return std::nullopt;
    }
    out.push_back(']');
  }
  out.append("],\"rows_affected\":");
  out.append(std::to_string(r.rows_affected));
  out.push_back('}');
  return out;
}

}  // namespace

std::string wire_reply_text(const WireAnswer& answer) {
  std::optional<std::string> direct = direct_reply(answer);
  std::string text = direct ? std::move(*direct) : document_reply(answer);
  if (text.size() > std::numeric_limits<uint32_t>::max())
    return json{{"error", "the reply is too large for one frame"}}.dump();
  return text;
}

}  // namespace marlix::server
