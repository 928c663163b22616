// Cutting messages into packets and collecting them back.
#include "server/tds/codec/packet.h"

#include "common/allocation_account.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace marlix::tds {

namespace {

// Collects the packets of one message into `msg` (a TdsMessage or a
// SignInMessage).
// With `charge`, each packet is counted there as it comes, and the packets
// after the first are kept apart and joined once the message is whole, in a
// payload of its full size; past the limit the payload is dropped and the
// rest of the message read into a scratch packet (a TdsMessage then comes
// back refused).
template <class Message>
Result<Message> read_into(TdsStream& stream, size_t max_size, MemoryCharge* charge = nullptr) {
  Message msg;
  bool first = true;
  bool dropping = false;
  size_t total = 0;
  // With `charge`: the packets after the first, until the last one came.
  std::vector<Bytes> pieces;
  uint8_t scratch[kMaxPacketSize];
  for (;;) {
    uint8_t header[kPacketHeaderSize];
    MARLIX_TRY(stream.read_exact(header, sizeof header));
    const size_t length = (size_t{header[2]} << 8) | header[3];
    if (length < kPacketHeaderSize) return err("TDS packet too short");
    if (first) msg.type = header[0];
    first = false;
    const size_t body = length - kPacketHeaderSize;
    if (total + body > max_size) {
      // A session's request is answered: the rest is dropped as it comes.
      if constexpr (requires { msg.too_large; }) {
        if (charge == nullptr) return err("TDS message too large");
        msg.too_large = true;
        msg.payload = decltype(msg.payload)();
        pieces.clear();
        dropping = true;
      } else {
        return err("TDS message too large");
      }
    }
    total += body;
    if (!dropping && charge != nullptr && !charge->add(body).ok()) {
      charge->remove(body);
      msg.payload = decltype(msg.payload)();
      pieces.clear();
      dropping = true;
    }
    if (dropping) {
      for (size_t left = body; left > 0;) {
        const size_t step = std::min(left, sizeof scratch);
        MARLIX_TRY(stream.read_exact(scratch, step));
        left -= step;
      }
    } else if (charge != nullptr && !msg.payload.empty()) {
      // A packet after the first is kept apart until the message is whole:
      // grown as packets came, each earlier copy of the payload would stay
      // with the allocator, freed but held and uncounted, while a client
      // keeps the message half-sent.
      pieces.emplace_back(body);
      MARLIX_TRY(stream.read_exact(pieces.back().data(), body));
    } else {
      const size_t at = msg.payload.size();
      msg.payload.resize(at + body);
      MARLIX_TRY(stream.read_exact(msg.payload.data() + at, body));
    }
    if (header[1] & 0x01) {
      if (!dropping && charge != nullptr && !pieces.empty()) {
        // Whole: joined once, in a payload of its full size; the packets
        // then go.
        if (!make_room_for(total).ok() || !charge->add(total).ok()) {
          msg.payload = decltype(msg.payload)();
          dropping = true;
        } else {
          Bytes whole;
          whole.reserve(total);
          whole.insert(whole.end(), msg.payload.begin(), msg.payload.end());
          for (const Bytes& piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
          if constexpr (std::is_same_v<decltype(msg.payload), Bytes>)
            msg.payload.swap(whole);
          else
            msg.payload.assign(whole.begin(), whole.end());
        }
        pieces.clear();
        charge->remove(total);
      }
      if constexpr (requires { msg.refused; }) msg.refused = dropping && !msg.too_large;
      return msg;
    }
  }
}

// The 8-byte header of packet number `id` (kept modulo 256).
void put_packet_header(Bytes& out, uint8_t type, bool last, size_t length, size_t id) {
  out.push_back(type);
  out.push_back(last ? 0x01 : 0x00);
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.push_back(0);  // SPID
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(id % 256));
  out.push_back(0);  // window
}

}  // namespace

Result<TdsMessage> read_message(TdsStream& stream, size_t max_size) {
  return read_into<TdsMessage>(stream, max_size);
}

Result<TdsMessage> read_message(TdsStream& stream, MemoryCharge& charge) {
  return read_into<TdsMessage>(stream, kMaxMessageSize, &charge);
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
    put_packet_header(out, type, i + 1 == packets, kPacketHeaderSize + chunk, i + 1);
    out.insert(out.end(), payload.begin() + from, payload.begin() + from + chunk);
  }
  return out;
}

Status send_message(TdsStream& stream, uint8_t type, std::span<const uint8_t> payload) {
  // Framed and written a run of packets at a time, so that a long answer is
  // not held twice; the bytes are frame_packets' whatever the run's length.
  constexpr size_t kPacketsPerWrite = 64;
  constexpr size_t kRun = kPacketsPerWrite * kMaxPacketPayload;
  const size_t packets =
      std::max<size_t>(1, (payload.size() + kMaxPacketPayload - 1) / kMaxPacketPayload);
  Bytes out;
  out.reserve(std::min(payload.size(), kRun) + kPacketsPerWrite * kPacketHeaderSize);
  for (size_t first = 0; first < packets; first += kPacketsPerWrite) {
    out.clear();
    const size_t last = std::min(packets, first + kPacketsPerWrite);
    for (size_t i = first; i < last; ++i) {
      const size_t from = i * kMaxPacketPayload;
      const size_t chunk = std::min(kMaxPacketPayload, payload.size() - from);
      put_packet_header(out, type, i + 1 == packets, kPacketHeaderSize + chunk, i + 1);
      out.insert(out.end(), payload.begin() + from, payload.begin() + from + chunk);
    }
    MARLIX_TRY(stream.write_all(out.data(), out.size()));
  }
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
