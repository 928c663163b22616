// The TDS packet reader on an arbitrary byte stream through a socket pair.
// The messages it returns must be the ones the stream's packet headers
// describe (the first packet's type, the payloads up to the packet marked
// last); a length below the header size ends the stream with an error. A
// message cut into packets and written back reads back the same.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_check.h"
#include "server/tds/codec/packet.h"
#include "socket_pair.h"

using namespace marlix;
using fuzz::send_all;
using fuzz::SocketPair;

namespace {

// The messages a stream holds, read independently of the code under test.
std::vector<tds::TdsMessage> expected_messages(const uint8_t* data, size_t size) {
  std::vector<tds::TdsMessage> out;
  size_t pos = 0;
  tds::TdsMessage msg;
  bool first = true;
  while (size - pos >= tds::kPacketHeaderSize) {
    const uint8_t* h = data + pos;
    size_t length = (size_t{h[2]} << 8) | h[3];
    if (length < tds::kPacketHeaderSize || size - pos < length) break;
    if (first) msg.type = h[0];
    first = false;
    msg.payload.insert(msg.payload.end(), h + tds::kPacketHeaderSize, h + length);
    pos += length;
    if (h[1] & 0x01) {
      out.push_back(std::move(msg));
      msg = {};
      first = true;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // stays within the socket buffer
  SocketPair s;
  send_all(s.fd[0], data, size);
  ::shutdown(s.fd[0], SHUT_WR);
  std::vector<tds::TdsMessage> want = expected_messages(data, size);
  size_t got = 0;
  for (;;) {
    auto msg = tds::read_message(s.fd[1]);
    if (!msg.ok()) break;
    FUZZ_CHECK(got < want.size(), "a message the stream does not hold");
    FUZZ_CHECK(msg.value().type == want[got].type, "message type differs");
    FUZZ_CHECK(msg.value().payload == want[got].payload, "message payload differs");
    ++got;
  }
  FUZZ_CHECK(got == want.size(), "a whole message was not returned");

  // Written as packets and read back.
  uint8_t type = size > 0 ? data[0] : 0;
  std::span<const uint8_t> payload(data, size);
  tds::Bytes packets = tds::frame_packets(type, payload);
  SocketPair back;
  send_all(back.fd[0], packets.data(), packets.size());
  auto msg = tds::read_message(back.fd[1]);
  FUZZ_CHECK(msg.ok() && msg.value().type == type, "framed message does not read back");
  FUZZ_CHECK(std::equal(payload.begin(), payload.end(), msg.value().payload.begin(),
                        msg.value().payload.end()),
             "framed payload differs");
  return 0;
}
