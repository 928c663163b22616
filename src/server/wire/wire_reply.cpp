#include "server/wire/wire_reply.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "common/json_writer.h"
#include "common/memory_limit.h"
#include "common/reply_limit.h"
#include "common/request_memory.h"

namespace marlix::server {

namespace {

std::string error_reply(std::string_view message) {
  JsonWriter w(JsonLayout::kCompact);
  w.begin_object();
  w.key("error");
  w.text(message);
  w.end_object();
  return w.take();
}

std::string too_large() { return error_reply(kReplyTooLarge); }

// From this estimate on, a reply's room is its bound (json_text_bound).
constexpr size_t kBoundFrom = 16 * 1024;
// {"columns":[ ],"rows":[ ],"rows_affected": with 20 digits, and }.
constexpr size_t kEnvelopeBytes = 12 + 10 + 18 + 20 + 1;

}  // namespace

std::string wire_reply_text(const WireAnswer& answer) {
  MemoryCharge* const charge = current_request_memory();
  std::uint64_t charged = 0;
  JsonWriter w(JsonLayout::kCompact);
  w.begin_object();
  if (!answer.ok()) {
    w.key("error");
    w.text(answer.error().message);
    if (answer.error().nothing_ran) {
      w.key("nothing_ran");
      w.boolean(true);
    }
  } else {
    const WireResultSet& r = *answer;
    size_t estimate = 48;
    for (const auto& c : r.columns) estimate += c.size() + 3;
    for (const auto& row : r.rows) {
      estimate += 3;
      for (const auto& cell : row) estimate += cell.size() + 3;
    }
    // Escapes only lengthen the text: past the bound by the estimate, it is
    // past it written out too.
    if (estimate > kMaxReplyBytes) return too_large();
    // Past a small reply, room is made once for the text as it will be
    // written, escapes included: a text that outgrew its room would leave
    // each earlier copy freed in the allocator, held and counted nowhere,
    // while the request lasts. A small one's scan is not worth it.
    if (estimate > kBoundFrom) {
      estimate = kEnvelopeBytes;
      for (const auto& c : r.columns) estimate += json_text_bound(c) + 1;
      for (const auto& row : r.rows) {
        estimate += row.empty() ? 3 : 2;  // the brackets; the separator after each cell
        for (const auto& cell : row) estimate += json_text_bound(cell) + 1;
      }
      // Only a text that is not UTF-8 is bounded above its written size:
      // room past what a reply may carry is not made.
      estimate = std::min(estimate, kMaxReplyBytes + 1);
    }
    if (charge != nullptr && !charge->add(estimate).ok()) {
      charge->remove(estimate);
      return error_reply(memory_limit_message());
    }
    charged = estimate;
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
      if (w.size() > kMaxReplyBytes) return too_large();
    }
    w.end_array();
    w.key("rows_affected");
    w.uint64(r.rows_affected);
  }
  w.end_object();
  std::string text = w.take();
  if (text.size() > kMaxReplyBytes) return too_large();
  // Escapes make the text longer than its estimate: what it holds is counted
  // (past the limit too: the reply is built by now, and the next request
  // that takes memory is refused).
  if (charge != nullptr && text.capacity() > charged) (void)charge->add(text.capacity() - charged);
  return text;
}

}  // namespace marlix::server
