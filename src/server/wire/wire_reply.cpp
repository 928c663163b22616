#include "server/wire/wire_reply.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "common/json_writer.h"

namespace marlix::server {

std::string wire_reply_text(const WireAnswer& answer) {
  JsonWriter w(JsonLayout::kCompact);
  w.begin_object();
  if (!answer.ok()) {
    w.key("error");
    w.text(answer.error().message);
  } else {
    const WireResultSet& r = *answer;
    size_t estimate = 48;
    for (const auto& c : r.columns) estimate += c.size() + 3;
    for (const auto& row : r.rows) {
      estimate += 3;
      for (const auto& cell : row) estimate += cell.size() + 3;
    }
    w.reserve(estimate);
    w.key("columns");
    w.begin_array();
    for (const auto& c : r.columns) w.text(c);
    w.end_array();
    w.key("rows");
    w.begin_array();
    for (const auto& row : r.rows) {
      w.begin_array();
      for (const auto& cell : row) w.text(cell);
      w.end_array();
    }
    w.end_array();
    w.key("rows_affected");
    w.uint64(r.rows_affected);
  }
  w.end_object();
  std::string text = w.take();
  if (text.size() > std::numeric_limits<uint32_t>::max())
    return R"({"error":"the reply is too large for one frame"})";
  return text;
}

}  // namespace marlix::server
