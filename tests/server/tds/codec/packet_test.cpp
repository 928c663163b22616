// Packet framing over a socket pair, plain and through TLS.
#include "server/tds/codec/packet.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/allocation_account.h"
#include "common/memory_limit.h"
#include "common/memory_share.h"
#include "common/request_memory.h"

#include "server/tds/hex.h"
#include "server/tls/tls_config.h"
#include "server/tls/tls_setup.h"

namespace marlix::tds {
namespace {

using testing::hex;

struct SocketPair {
  int a = -1;
  int b = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~SocketPair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  void close_b() {
    ::close(b);
    b = -1;
  }
};

void write_bytes(int fd, const Bytes& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct PacketHeader {
  uint8_t type, status;
  size_t length;
  uint8_t id;
};

std::vector<PacketHeader> headers_of(const Bytes& framed) {
  std::vector<PacketHeader> out;
  for (size_t at = 0; at + 8 <= framed.size();) {
    PacketHeader h{framed[at], framed[at + 1], size_t(framed[at + 2]) << 8 | framed[at + 3],
                   framed[at + 6]};
    EXPECT_EQ(framed[at + 4], 0);
    EXPECT_EQ(framed[at + 5], 0);
    EXPECT_EQ(framed[at + 7], 0);
    out.push_back(h);
    at += h.length;
  }
  return out;
}

TEST(TdsPackets, FramingAtThePacketBoundary) {
  struct Case {
    size_t payload;
    std::vector<size_t> lengths;
  };
  for (const Case& c : {Case{0, {8}}, Case{1, {9}}, Case{4088, {4096}}, Case{4089, {4096, 9}},
                        Case{3 * 4088, {4096, 4096, 4096}}}) {
    const Bytes framed = frame_packets(kMsgTabularResult, Bytes(c.payload, 0xAB));
    const auto headers = headers_of(framed);
    ASSERT_EQ(headers.size(), c.lengths.size()) << c.payload;
    size_t total = 0;
    for (size_t i = 0; i < headers.size(); ++i) {
      EXPECT_EQ(headers[i].type, kMsgTabularResult);
      EXPECT_EQ(headers[i].length, c.lengths[i]);
      EXPECT_EQ(headers[i].status, i + 1 == headers.size() ? 1 : 0);
      EXPECT_EQ(headers[i].id, i + 1);
      total += headers[i].length;
    }
    EXPECT_EQ(total, framed.size());
  }
}

TEST(TdsPackets, PacketIdsWrapAt256) {
  const auto headers = headers_of(frame_packets(kMsgPrelogin, Bytes(257 * 4088, 1)));
  ASSERT_EQ(headers.size(), 257u);
  EXPECT_EQ(headers[254].id, 255);
  EXPECT_EQ(headers[255].id, 0);
  EXPECT_EQ(headers[256].id, 1);
  EXPECT_EQ(headers[0].type, kMsgPrelogin);
}

TEST(TdsPackets, ReadTakesTheFirstTypeAndSkipsEmptyPackets) {
  SocketPair s;
  // SQL batch "ab", an empty packet, then a packet of another type ending the message.
  write_bytes(s.b,
              hex("01 00 000A 0000 01 00 6162 | 01 00 0008 0000 02 00 | 03 01 0009 0000 03 00 63"));
  auto m = read_message(s.a);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->type, kMsgSqlBatch);
  EXPECT_EQ(m->payload, hex("616263"));
}

TEST(TdsPackets, ReadFailures) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  for (const Case& c :
       {Case{"short length", hex("01 01 0007 0000 01 00"), "TDS packet too short"},
        Case{"closed in header", hex("01 01 00"), "connection closed"},
        Case{"closed in payload", hex("01 01 0010 0000 01 00 6162"), "connection closed"},
        Case{"closed between packets", hex("01 00 0009 0000 01 00 61"), "connection closed"}}) {
    for (bool ahead : {false, true}) {
      SocketPair s;
      write_bytes(s.b, c.bytes);
      s.close_b();
      TdsStream in(s.a);
      if (ahead) in.read_ahead();
      auto m = read_message(in);
      ASSERT_FALSE(m.ok()) << c.name;
      EXPECT_EQ(m.error(), c.error) << c.name << (ahead ? " (read ahead)" : "");
    }
  }
}

// Reading ahead, messages sent back to back (one longer than the buffer,
// one of several packets) come out whole and in order.
TEST(TdsPackets, ReadAheadKeepsMessagesApart) {
  SocketPair s;
  Bytes big(40000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
  Bytes all = frame_packets(kMsgSqlBatch, hex("6162"));
  const Bytes second = frame_packets(kMsgRpc, big);
  all.insert(all.end(), second.begin(), second.end());
  const Bytes third = hex("0E 00 0009 0000 01 00 78 | 0E 01 0009 0000 02 00 79");
  all.insert(all.end(), third.begin(), third.end());
  std::thread writer([&] {
    write_bytes(s.b, all);
    s.close_b();
  });
  TdsStream in(s.a);
  in.read_ahead();
  const std::pair<uint8_t, Bytes> want[] = {
      {kMsgSqlBatch, hex("6162")}, {kMsgRpc, big}, {kMsgTransactionManager, hex("7879")}};
  for (const auto& [type, payload] : want) {
    auto m = read_message(in);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->type, type);
    EXPECT_EQ(m->payload, payload);
  }
  writer.join();
  auto end = read_message(in);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), "connection closed");
}

TEST(TdsPackets, ResponseRoundTripsThroughTheReader) {
  SocketPair s;
  Bytes payload(10000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  TdsStream out(s.b);
  std::thread writer([&] { EXPECT_TRUE(send_response(out, payload).ok()); });
  auto m = read_message(s.a);
  writer.join();
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->type, kMsgTabularResult);
  EXPECT_EQ(m->payload, payload);
}

// An answer is framed a run of packets at a time; the bytes on the wire are
// frame_packets' whatever the number of runs.
TEST(TdsPackets, ALongAnswerGoesOutAsFramePacketsGivesIt) {
  SocketPair s;
  Bytes payload(300000);  // 74 packets: more than one run
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 11);
  const Bytes want = frame_packets(kMsgTabularResult, payload);
  TdsStream out(s.b);
  std::thread writer([&] {
    EXPECT_TRUE(send_response(out, payload).ok());
    s.close_b();
  });
  Bytes got(want.size() + 1);
  size_t have = 0;
  for (ssize_t n; (n = ::read(s.a, got.data() + have, got.size() - have)) > 0;)
    have += static_cast<size_t>(n);
  writer.join();
  got.resize(have);
  EXPECT_EQ(got, want);
}

// A message read with a charge counts its payload there as it grows: one the
// memory limit cannot cover is read to its end and comes back refused and
// empty, and the next message reads whole.
TEST(TdsPackets, ReadWithAChargeRefusesWhatTheLimitCannotCover) {
  set_memory_limit(1 << 20);
  SocketPair s;
  Bytes all = frame_packets(kMsgSqlBatch, Bytes(3 << 20, 0x41));
  const Bytes next = frame_packets(kMsgSqlBatch, hex("6162"));
  all.insert(all.end(), next.begin(), next.end());
  std::thread writer([&] { write_bytes(s.b, all); });
  TdsStream in(s.a);
  in.read_ahead();
  {
    MemoryCharge charge;
    auto m = read_message(in, charge);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_TRUE(m->refused);
    EXPECT_TRUE(m->payload.empty());
  }
  {
    MemoryCharge charge;
    auto m = read_message(in, charge);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_FALSE(m->refused);
    EXPECT_EQ(m->payload, hex("6162"));
    EXPECT_GE(charge.used(), 2u);
  }
  writer.join();
  EXPECT_EQ(memory_in_use(), 0u);
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
}

// A message half-sent in many packets holds, inside its request's account,
// about the bytes that came: its packets are kept apart until the last one,
// not copied into an ever larger payload whose earlier copies would stay
// with the allocator; once whole it reads as one payload.
TEST(TdsPackets, AHalfSentMessageHoldsAboutWhatCame) {
  if (!allocations_are_counted()) GTEST_SKIP() << "this build's allocator counts nothing";
  set_memory_limit(64 << 20);
  SocketPair s;
  Bytes payload(1300 * 1024);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  const Bytes all = frame_packets(kMsgSqlBatch, payload);
  const size_t last = all.size() - kMaxPacketSize;  // the last packet starts within it
  std::atomic<bool> read{false};
  Result<TdsMessage> m = err(std::string());
  std::thread reader([&] {
    TdsStream in(s.a);
    in.read_ahead();
    RequestMemory request(memory_share_for("sender"));
    m = read_message(in, request.charge());
    read = true;
  });
  write_bytes(s.b, Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(last)));
  // Bounded: the reader takes up what was sent.
  for (int i = 0; i < 5000 && memory_in_use() < payload.size() - 64 * 1024; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::uint64_t held = memory_in_use();
  write_bytes(s.b, Bytes(all.begin() + static_cast<std::ptrdiff_t>(last), all.end()));
  reader.join();
  ASSERT_TRUE(read);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->payload, payload);
  EXPECT_GE(held, payload.size() - 64 * 1024);
  // What came, with a chunk of the account's rounding; a payload grown by
  // doubling would hold 2 MiB.
  EXPECT_LT(held, payload.size() + 2 * static_cast<std::uint64_t>(AllocationAccount::kChunk));
  EXPECT_EQ(memory_in_use(), 0u);
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
}

// A request that holds bytes of the memory overdraft (the limit is full)
// reads what has come, but does not wait on its peer for the rest: the
// receive fails with the server's refusal rather than keep the overdraft
// while the peer stalls.
TEST(TdsPackets, AReadHoldingTheOverdraftDoesNotWaitOnThePeer) {
  if (!allocations_are_counted()) GTEST_SKIP() << "this build's allocator counts nothing";
  set_memory_limit(4 << 20);
  std::atomic<bool> full{false}, done{false};
  std::thread filler([&] {
    // Two logins fill the limit (one may hold three quarters of it).
    RequestMemory one(memory_share_for("one"));
    std::vector<std::unique_ptr<char[]>> held;
    while (!one.account().refused()) held.emplace_back(new char[64 * 1024]);
    RequestMemory two(memory_share_for("two"));
    while (!two.account().refused()) held.emplace_back(new char[64 * 1024]);
    full = true;
    while (!done) std::this_thread::yield();
  });
  while (!full) std::this_thread::yield();
  {
    SocketPair s;
    const Bytes whole = frame_packets(kMsgSqlBatch, hex("6162"));
    const Bytes half = frame_packets(kMsgSqlBatch, Bytes(20000, 0x41));
    Bytes sent = whole;
    sent.insert(sent.end(), half.begin(), half.begin() + 9000);
    write_bytes(s.b, sent);
    RequestMemory request(memory_share_for("staller"));
    // Its first bytes: past the limit's last room, from the overdraft.
    std::vector<std::unique_ptr<char[]>> first;
    while (first.size() < 16 && !request.account().holds_overdraft())
      first.emplace_back(new char[16 * 1024]);
    EXPECT_TRUE(request.account().holds_overdraft());
    TdsStream in(s.a);
    in.read_ahead();
    auto m = read_message(in);
    EXPECT_TRUE(m.ok() && m->payload == hex("6162"));
    auto stalled = read_message(in);
    EXPECT_FALSE(stalled.ok());
    if (!stalled.ok()) {
      EXPECT_EQ(stalled.error(), server_out_of_memory_message());
    }
  }
  done = true;
  filler.join();
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
}

TEST(TdsPackets, WriteToAClosedPeerFails) {
  SocketPair s;
  ::close(s.a);
  s.a = -1;
  TdsStream out(s.b);
  EXPECT_FALSE(send_response(out, Bytes(100, 1)).ok());
}

// A TLS session over the socket pair: the stream reads and writes through it
// once attached, and goes back to the socket when detached.
TEST(TdsPackets, StreamSwitchesBetweenTlsAndThePlainSocket) {
  auto cert = server::make_self_signed_certificate();
  ASSERT_TRUE(cert.ok()) << cert.error();
  auto config = server::build_tls_config({cert->cert_der}, cert->key_pkcs8_der);
  ASSERT_TRUE(config.ok()) << config.error();
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(client_ctx, nullptr);

  SocketPair s;
  SSL* server_ssl = SSL_new((*config)->context());
  SSL* client_ssl = SSL_new(client_ctx);
  SSL_set_fd(server_ssl, s.a);
  SSL_set_fd(client_ssl, s.b);
  std::thread client([&] {
    ASSERT_EQ(SSL_connect(client_ssl), 1);
    TdsStream stream(s.b);
    stream.attach_tls(client_ssl);
    EXPECT_TRUE(send_message(stream, kMsgLogin7, hex("0102030405")).ok());
    auto answer = read_message(stream);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->payload, Bytes(5000, 9));
    stream.detach_tls();
    EXPECT_TRUE(send_message(stream, kMsgSqlBatch, hex("AA")).ok());
  });
  ASSERT_EQ(SSL_accept(server_ssl), 1);
  TdsStream stream(s.a);
  stream.attach_tls(server_ssl);
  auto login = read_message(stream);
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(login->type, kMsgLogin7);
  EXPECT_EQ(login->payload, hex("0102030405"));
  EXPECT_TRUE(send_response(stream, Bytes(5000, 9)).ok());
  stream.detach_tls();
  auto batch = read_message(stream);
  client.join();
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(batch->payload, hex("AA"));
  SSL_free(server_ssl);
  SSL_free(client_ssl);
  SSL_CTX_free(client_ctx);
}

}  // namespace
}  // namespace marlix::tds
