// What stops a session's statements: the client's side of the socket closed,
// an attention (or, inside TLS, any bytes) arriving, the session ended by
// another thread. Bytes the watch looks at stay unread for the session.
#include "server/base/client_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace marlix::server {
namespace {

using namespace std::chrono_literals;
using Incoming = ClientWatch::Incoming;

struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int fd[2] = {-1, -1};  // [0] the session's end, [1] the client's
};

TEST(ClientWatch, StopsForAGoneClientAnAttentionOrAnEndedSession) {
  const std::string gone = "the statement was stopped: the client closed the connection";
  const std::string attention = "the statement was stopped: the client sent an attention";
  struct Case {
    const char* name;
    Incoming incoming;
    std::function<void(Pair&, LiveSession&)> act;
    std::optional<std::string> reason;
  };
  const uint8_t kAttention = 0x06;
  auto send_byte = [](uint8_t b) {
    return [b](Pair& p, LiveSession&) { ASSERT_EQ(::send(p.fd[1], &b, 1, 0), 1); };
  };
  const Case cases[] = {
      {"quiet client", Incoming::kPacketType, [](Pair&, LiveSession&) {}, std::nullopt},
      {"client closed", Incoming::kPacketType,
       [](Pair& p, LiveSession&) {
         ::close(p.fd[1]);
         p.fd[1] = -1;
       },
       gone},
      {"client shut its sending side", Incoming::kNothing,
       [](Pair& p, LiveSession&) { ::shutdown(p.fd[1], SHUT_WR); }, gone},
      {"attention", Incoming::kPacketType, send_byte(kAttention), attention},
      {"another packet type", Incoming::kPacketType, send_byte(0x01), std::nullopt},
      {"bytes inside TLS", Incoming::kAnyBytes, send_byte(0x17), attention},
      {"JSON bytes", Incoming::kNothing, send_byte('{'), std::nullopt},
      {"session ended", Incoming::kNothing,
       [](Pair&, LiveSession& s) { s.end("login 'clerk' is disabled"); },
       "the statement was stopped: the session was ended (login 'clerk' is disabled)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    LiveSession session(p.fd[0]);
    ClientWatch watch(p.fd[0], c.incoming, &session, kAttention, 0ms);
    c.act(p, session);
    EXPECT_EQ(watch.stop_reason(), c.reason);
    EXPECT_EQ(watch.attention(), c.reason == attention);
  }
}

TEST(ClientWatch, LooksWithoutReadingAndNotBeforeItsInterval) {
  Pair p;
  const uint8_t b = 0x06;
  ASSERT_EQ(::send(p.fd[1], &b, 1, 0), 1);
  ClientWatch late(p.fd[0], Incoming::kPacketType, nullptr, 0x06, 1h);
  EXPECT_EQ(late.stop_reason(), std::nullopt);  // no probe yet
  ClientWatch watch(p.fd[0], Incoming::kPacketType, nullptr, 0x06, 0ms);
  EXPECT_TRUE(watch.stop_reason().has_value());
  uint8_t read = 0;
  EXPECT_EQ(::recv(p.fd[0], &read, 1, MSG_DONTWAIT), 1);  // still there for the session
  EXPECT_EQ(read, 0x06);
}

// Just before a commit the watch looks at once, however long its interval:
// an attention that came first always wins. Bytes the session has already
// read off the socket (read ahead with the request) are looked at too.
TEST(ClientWatch, TheCheckBeforeACommitAlwaysLooks) {
  const uint8_t kAttention = 0x06;
  {
    Pair p;
    ClientWatch watch(p.fd[0], Incoming::kPacketType, nullptr, kAttention, 1h);
    EXPECT_EQ(watch.stop_reason_now(), std::nullopt);
    ASSERT_EQ(::send(p.fd[1], &kAttention, 1, 0), 1);
    EXPECT_EQ(watch.stop_reason(), std::nullopt);  // within the interval
    EXPECT_EQ(watch.stop_reason_now(), "the statement was stopped: the client sent an attention");
    EXPECT_TRUE(watch.attention());
  }
  struct Case {
    Incoming incoming;
    int buffered;
    bool stops;
  };
  for (const Case& c :
       {Case{Incoming::kPacketType, kAttention, true}, Case{Incoming::kPacketType, 0x01, false},
        Case{Incoming::kPacketType, -1, false}, Case{Incoming::kAnyBytes, 0, true},
        Case{Incoming::kNothing, '{', false}}) {
    SCOPED_TRACE(c.buffered);
    Pair p;
    ClientWatch watch(p.fd[0], c.incoming, nullptr, kAttention, 1h);
    watch.set_buffered([&] { return c.buffered; });
    EXPECT_EQ(watch.stop_reason_now().has_value(), c.stops);
    EXPECT_EQ(watch.attention(), c.stops);
  }
}

TEST(LiveSession, EndShutsTheSocketDownOnceWithTheFirstReason) {
  Pair p;
  LiveSession session(p.fd[0]);
  EXPECT_FALSE(session.ended());
  session.end("first");
  session.end("second");
  EXPECT_TRUE(session.ended());
  EXPECT_EQ(session.end_reason(), "first");
  uint8_t b = 0;
  EXPECT_EQ(::recv(p.fd[0], &b, 1, 0), 0);  // a blocked read returns
}

}  // namespace
}  // namespace marlix::server
