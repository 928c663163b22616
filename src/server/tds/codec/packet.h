// TDS packet framing: a message travels as packets of an 8-byte header
// (type, status, big-endian length, SPID, packet id, window) and a payload.
// Messages are collected whole before they are returned; answers are cut
// into packets of at most 4096 bytes, the last one marked end-of-message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/memory_charge.h"
#include "common/result.h"
#include "server/tds/codec/bytes.h"
#include "server/tds/codec/page_bytes.h"
#include "server/tds/codec/tds_stream.h"

namespace marlix::tds {

// Message types the server distinguishes, and the type of its answers.
inline constexpr uint8_t kMsgSqlBatch = 0x01;
inline constexpr uint8_t kMsgRpc = 0x03;
inline constexpr uint8_t kMsgTabularResult = 0x04;
inline constexpr uint8_t kMsgAttention = 0x06;
inline constexpr uint8_t kMsgTransactionManager = 0x0E;
inline constexpr uint8_t kMsgLogin7 = 0x10;
inline constexpr uint8_t kMsgPrelogin = 0x12;

inline constexpr size_t kPacketHeaderSize = 8;
inline constexpr size_t kMaxPacketSize = 4096;
inline constexpr size_t kMaxPacketPayload = kMaxPacketSize - kPacketHeaderSize;
// Bound of one request message. A session's request past it is read to
// its end and dropped, and answered kMessageTooLarge; other reads fail.
inline constexpr size_t kMaxMessageSize = 64u << 20;
inline constexpr const char* kMessageTooLarge =
    "the request is larger than a TDS message may be: the bound is 64 MiB";
// Bound of a PRELOGIN or LOGIN7 message, read before the login is answered:
// a thousand times what clients send, and small enough that many peers that
// never sign in cannot hold much memory.
inline constexpr size_t kMaxSignInMessageSize = 1u << 20;
// Bound of one flight of the TLS handshake inside PRELOGIN packets: clients
// send a few kilobytes, and the TLS library copies each flight into
// buffers of its own.
inline constexpr size_t kMaxHandshakeFlightSize = 64u << 10;

struct TdsMessage {
  uint8_t type = 0;  // the type byte of the message's first packet
  Bytes payload;     // the payloads of all its packets, in order
  // The memory limit could not cover the payload: it was read and dropped,
  // and `payload` is empty.
  bool refused = false;
  // The message passed kMaxMessageSize: read and dropped likewise.
  bool too_large = false;
};

// A message read before sign-in: its payload in pages of its own, given
// back to the system when it is dropped.
struct SignInMessage {
  uint8_t type = 0;
  PageBytes payload;
};

// One whole message of at most `max_size` bytes of payload. Errors: "TDS
// packet too short" (a length below 8), "TDS message too large" (before a
// packet that would pass the bound is read), or the stream's read failure;
// the partial message is dropped.
Result<TdsMessage> read_message(TdsStream& stream, size_t max_size = kMaxMessageSize);
// The same with the payload's memory counted in `charge` packet by packet,
// against the server's memory limit; the packets after the first are kept
// apart and joined once the message is whole, so that a half-sent message
// holds what came, no earlier copies of it. Past the limit the rest of the
// message is read and dropped, and the message comes back `refused`; past
// kMaxMessageSize likewise, and it comes back `too_large`.
Result<TdsMessage> read_message(TdsStream& stream, MemoryCharge& charge);
// The same over a plain socket (the TLS handshake of a session).
Result<TdsMessage> read_message(int fd, size_t max_size = kMaxMessageSize);
// read_message with the bound kMaxSignInMessageSize, into a SignInMessage.
Result<SignInMessage> read_sign_in_message(TdsStream& stream);

// The packets of one message of `type`: at least one, each at most 4096
// bytes, ids 1, 2, ... modulo 256, status 0x01 on the last only.
Bytes frame_packets(uint8_t type, std::span<const uint8_t> payload);

// Writes `payload` as packets of `type` on a plain socket, or on the stream
// (then flushed). Returns the first write failure.
Status send_message(int fd, uint8_t type, std::span<const uint8_t> payload);
Status send_message(TdsStream& stream, uint8_t type, std::span<const uint8_t> payload);

// An answer: packets of type 0x04, then the stream flushed.
Status send_response(TdsStream& stream, std::span<const uint8_t> payload);

}  // namespace marlix::tds
