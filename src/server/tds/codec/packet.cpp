// Cutting messages into packets and collecting them back.
#include "server/tds/codec/packet.h"

#include <algorithm>

namespace marlix::tds {

namespace {

// Collects the packets of one message into `msg` (a TdsMessage or a
// SignInMessage).
template <class Message>
Result<Message> read_into(TdsStream& stream, size_t max_size) {
  Message msg;
  bool first = true;
  for (;;) {
    uint8_t header[kPacketHeaderSize];
    MARLIX_TRY(stream.read_exact(header, sizeof header));
    const size_t length = (size_t{header[2]} << 8) | header[3];
    if (length < kPacketHeaderSize) return err("TDS packet too short");
    if (first) msg.type = header[0];
    first = false;
    const size_t body = length - kPacketHeaderSize;
    if (msg.payload.size() + body > max_size) return err("TDS message too large");
    const size_t at = msg.payload.size();
    msg.payload.resize(at + body);
    MARLIX_TRY(stream.read_exact(msg.payload.data() + at, body));
    if (header[1] & 0x01) return msg;
  }
}

}  // namespace

Result<TdsMessage> read_message(TdsStream& stream, size_t max_size) {
  return read_into<TdsMessage>(stream, max_size);
}

Result<SignInMessage> read_sign_in_message(TdsStream& stream) {
  return read_into<SignInMessage>(stream, kMaxSignInMessageSize);
}

Result<TdsMessage> read_message(int fd, size_t max_size) {
  TdsStream plain(fd);
  return read_message(plain, max_size);
}

Bytes frame_packets(uint8_t type, std::span<const uint8_t> payload) {
  const size_t packets =
      std::max<size_t>(1, (payload.size() + kMaxPacketPayload - 1) / kMaxPacketPayload);
  Bytes out;
  out.reserve(payload.size() + packets * kPacketHeaderSize);
  for (size_t i = 0; i < packets; ++i) {
    const size_t from = i * kMaxPacketPayload;
    const size_t chunk = std::min(kMaxPacketPayload, payload.size() - from);
    const size_t length = kPacketHeaderSize + chunk;
    out.push_back(type);
    out.push_back(i + 1 == packets ? 0x01 : 0x00);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(0);  // SPID
    out.push_back(0);
    out.push_back(static_cast<uint8_t>((i + 1) % 256));
    out.push_back(0);  // window
    out.insert(out.end(), payload.begin() + from, payload.begin() + from + chunk);
  }
  return out;
}

Status send_message(TdsStream& stream, uint8_t type, std::span<const uint8_t> payload) {
  const Bytes packets = frame_packets(type, payload);
  MARLIX_TRY(stream.write_all(packets.data(), packets.size()));
  return stream.flush();
}

Status send_message(int fd, uint8_t type, std::span<const uint8_t> payload) {
  TdsStream plain(fd);
  return send_message(plain, type, payload);
}

Status send_response(TdsStream& stream, std::span<const uint8_t> payload) {
  return send_message(stream, kMsgTabularResult, payload);
}

}  // namespace marlix::tds
