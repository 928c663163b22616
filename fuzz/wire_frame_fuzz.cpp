// The JSON wire protocol's frame reader on an arbitrary byte stream through a
// socket pair: each frame it returns is exactly the announced slice of the
// stream, a length above the limit is refused before any body is read, and a
// stream that ends early reads as closed. A frame written back reads back.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_check.h"
#include "server/wire/wire_frame.h"
#include "socket_pair.h"

using namespace marlix;
using fuzz::send_all;
using fuzz::SocketPair;

constexpr uint32_t kMaxLength = 512;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // stays within the socket buffer, so one thread can write it all
  std::string_view stream = fuzz::as_text(data, size);
  SocketPair s;
  send_all(s.fd[0], data, size);
  ::shutdown(s.fd[0], SHUT_WR);

  size_t pos = 0;
  for (;;) {
    server::FrameRead r = server::read_frame(s.fd[1], kMaxLength);
    if (r.status == server::FrameStatus::kClosed) {
      FUZZ_CHECK(r.body.empty(), "closed frame with a body");
      break;
    }
    FUZZ_CHECK(size - pos >= 4, "a frame from fewer than four bytes");
    uint32_t length = 0;
    for (size_t i = 0; i < 4; ++i) length = (length << 8) | data[pos + i];
    if (r.status == server::FrameStatus::kTooLong) {
      FUZZ_CHECK(length > kMaxLength, "refused a length within the limit");
      break;
    }
    FUZZ_CHECK(r.status == server::FrameStatus::kOk, "unexpected status");
    FUZZ_CHECK(length <= kMaxLength && size - pos - 4 >= length, "frame longer than the stream");
    FUZZ_CHECK(r.body == stream.substr(pos + 4, length), "frame body differs from the stream");
    pos += 4 + length;
  }

  SocketPair back;
  std::string_view body = stream.substr(0, std::min<size_t>(size, kMaxLength));
  FUZZ_CHECK(server::write_frame(back.fd[0], body), "write_frame");
  server::FrameRead r = server::read_frame(back.fd[1], kMaxLength);
  FUZZ_CHECK(r.status == server::FrameStatus::kOk && r.body == body,
             "written frame does not read back");
  return 0;
}
