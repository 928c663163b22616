// Frames over a socket pair: the length field, the limit and its boundary,
// bodies that arrive in pieces, streams that end early, the deadline, and
// bodies counted against the memory limit at their announced size.
#include "server/wire/wire_frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "common/memory_limit.h"

namespace marlix::server {
namespace {

using namespace std::chrono_literals;

// A connected pair: bytes sent on the writer end arrive at the reader end.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    close_writer();
    ::close(fds_[1]);
  }
  int writer() const { return fds_[0]; }
  int reader() const { return fds_[1]; }
  void close_writer() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void send_raw(const std::string& bytes) {
    ASSERT_EQ(::send(writer(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }

  int fds_[2] = {-1, -1};
};

TEST(FrameLength, BigEndian) {
  EXPECT_EQ(encode_frame_length(0x01020304), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(encode_frame_length(268435456), std::string("\x10\x00\x00\x00", 4));
}

// Bodies on either side of the thread's kept reply buffer, and one sent in
// many partial sends: its bytes differ, so a send resumed at the wrong place
// shows.
TEST_F(SocketPair, RoundTripsBodiesIncludingEmpty) {
  std::string patterned(3 << 20, ' ');
  for (std::size_t i = 0; i < patterned.size(); ++i) patterned[i] = static_cast<char>('a' + i % 23);
  for (std::string body :
       {std::string(), std::string("{\"sql\":\"SELECT 1\"}"), std::string(70000, 'x'),
        std::string(2044, 'k'), std::string(2045, 'k'), patterned}) {
    std::thread w([&] { EXPECT_TRUE(write_frame(writer(), body)); });
    FrameRead r = read_frame(reader(), 4 << 20);
    w.join();
    ASSERT_EQ(r.status, FrameStatus::kOk);
    EXPECT_EQ(r.body, body);
  }
}

TEST_F(SocketPair, LimitIsInclusive) {
  struct Case {
    uint32_t length;
    FrameStatus status;
  };
  for (Case c : {Case{16, FrameStatus::kOk}, Case{17, FrameStatus::kTooLong}}) {
    send_raw(encode_frame_length(c.length) + std::string(c.length, 'a'));
    FrameRead r = read_frame(reader(), 16);
    EXPECT_EQ(r.status, c.status) << c.length;
    if (c.status == FrameStatus::kTooLong) {
      EXPECT_TRUE(r.body.empty());
    }
  }
}

TEST_F(SocketPair, ReadsAFrameThatArrivesInPieces) {
  const std::string frame = encode_frame_length(5) + "hello";
  std::thread w([&] {
    for (char c : frame) {
      ASSERT_EQ(::send(writer(), &c, 1, 0), 1);
      std::this_thread::sleep_for(1ms);
    }
  });
  FrameRead r = read_frame(reader(), 100, std::chrono::steady_clock::now() + 20s);
  w.join();
  ASSERT_EQ(r.status, FrameStatus::kOk);
  EXPECT_EQ(r.body, "hello");
}

TEST(FrameRead, StreamEndingEarlyIsClosed) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"half a length", std::string("\x00\x00", 2)},
      {"half a body", encode_frame_length(10) + "abc"},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(::send(fds[0], c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size()));
    ::close(fds[0]);
    FrameRead r = read_frame(fds[1], 100);
    EXPECT_EQ(r.status, FrameStatus::kClosed) << c.name;
    EXPECT_TRUE(r.body.empty()) << c.name;
    ::close(fds[1]);
  }
}

TEST_F(SocketPair, DeadlineEndsAnIncompleteFrame) {
  send_raw(encode_frame_length(10) + "abc");  // the rest never comes
  FrameRead r = read_frame(reader(), 100, std::chrono::steady_clock::now() + 50ms);
  EXPECT_EQ(r.status, FrameStatus::kTimedOut);
}

// A connection's reader receives ahead: frames sent back to back, a frame
// cut anywhere, bodies longer than its buffer and a refused length followed
// by a discard all come out as read_frame gives them, in order.
TEST_F(SocketPair, ReaderKeepsBytesPastTheFrameForTheNext) {
  const std::string big(100000, 'b');
  std::string stream = encode_frame_length(3) + "one" + encode_frame_length(0) +
                       encode_frame_length(5) + "three" + encode_frame_length(100000) + big +
                       encode_frame_length(40) + std::string(40, 'x') + encode_frame_length(4) +
                       "last";
  std::thread w([&] {
    // Pieces of odd sizes, so that headers and bodies straddle receives.
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - at, at % 7 == 0 ? 3 : 9001);
      ASSERT_EQ(::send(writer(), stream.data() + at, n, 0), ssize_t(n));
      at += n;
    }
    close_writer();
  });
  FrameReader r(reader());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (const std::string& want : {std::string("one"), std::string(), std::string("three"), big}) {
    FrameRead f = r.read(1 << 20, deadline);
    ASSERT_EQ(f.status, FrameStatus::kOk);
    EXPECT_EQ(f.body, want);
  }
  FrameRead refused = r.read(16, deadline);
  EXPECT_EQ(refused.status, FrameStatus::kTooLong);
  EXPECT_EQ(refused.length, 40u);
  r.discard(40, deadline);
  FrameRead last = r.read(16, deadline);
  ASSERT_EQ(last.status, FrameStatus::kOk);
  EXPECT_EQ(last.body, "last");
  EXPECT_EQ(r.read(16, deadline).status, FrameStatus::kClosed);
  w.join();
}

// A reader given a charge counts a body's memory there as it grows: a body
// the memory limit cannot cover stops the read with what is left of it, and
// once that is discarded the next frame reads whole; one that fits leaves
// what it holds counted.
TEST_F(SocketPair, ReaderChargesBodiesAgainstTheMemoryLimit) {
  set_memory_limit(2 << 20);
  const std::string big(3 << 20, 'b');
  const std::string fits(1 << 20, 'f');
  const std::string stream = encode_frame_length(static_cast<uint32_t>(big.size())) + big +
                             encode_frame_length(static_cast<uint32_t>(fits.size())) + fits +
                             encode_frame_length(4) + "last";
  std::thread w([&] {
    for (size_t at = 0; at < stream.size();) {
      const ssize_t n = ::send(writer(), stream.data() + at, stream.size() - at, 0);
      ASSERT_GT(n, 0);
      at += static_cast<size_t>(n);
    }
  });
  FrameReader r(reader());
  {
    MemoryCharge charge;
    FrameRead refused = r.read(1 << 28, std::nullopt, &charge);
    ASSERT_EQ(refused.status, FrameStatus::kRefused);
    EXPECT_TRUE(refused.body.empty());
    EXPECT_GT(refused.unread, 0u);
    EXPECT_LE(charge.reserved(), 2u << 20);
    r.discard(refused.unread, std::nullopt);
  }
  {
    MemoryCharge charge;
    FrameRead f = r.read(1 << 28, std::nullopt, &charge);
    ASSERT_EQ(f.status, FrameStatus::kOk);
    EXPECT_EQ(f.body, fits);
    EXPECT_GE(charge.used(), f.body.size());
  }
  FrameRead last = r.read(16);
  ASSERT_EQ(last.status, FrameStatus::kOk);
  EXPECT_EQ(last.body, "last");
  w.join();
  EXPECT_EQ(memory_in_use(), 0u);
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
}

// A body is counted at the size its length field announces before any of
// it is read: one the limit cannot cover is refused at once, though its
// bytes never come; one that fits is counted whole while the rest of it is
// on its way, and arrives whole.
TEST_F(SocketPair, ReaderCountsABodyAtItsAnnouncedSizeBeforeItsBytesCome) {
  set_memory_limit(2 << 20);
  FrameReader r(reader());
  {
    send_raw(encode_frame_length(3 << 20) + "{");
    MemoryCharge charge;
    // The deadline only keeps a reader that waits for the bytes from
    // waiting for ever.
    FrameRead refused = r.read(1 << 28, std::chrono::steady_clock::now() + 30s, &charge);
    ASSERT_EQ(refused.status, FrameStatus::kRefused);
    EXPECT_EQ(refused.unread, 3u << 20);
    r.discard(1, std::nullopt);  // what was sent of it
  }
  const std::string body(1 << 20, 'h');
  send_raw(encode_frame_length(static_cast<uint32_t>(body.size())) + body.substr(0, 1000));
  std::atomic<bool> counted{false};
  std::thread w([&] {
    // Bounded: the reader counts the whole body before it waits.
    for (int i = 0; i < 5000 && memory_in_use() < body.size(); ++i)
      std::this_thread::sleep_for(1ms);
    counted = memory_in_use() >= body.size();
    send_raw(body.substr(1000));
  });
  {
    MemoryCharge charge;
    FrameRead f = r.read(1 << 28, std::nullopt, &charge);
    w.join();
    ASSERT_EQ(f.status, FrameStatus::kOk);
    EXPECT_EQ(f.body, body);
    EXPECT_TRUE(counted) << "half of it came, and all of it was counted";
  }
  EXPECT_EQ(memory_in_use(), 0u);
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
}

TEST(FrameWrite, ClosedPeerFailsWithoutSignal) {
  int peer[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, peer), 0);
  ::close(peer[1]);
  // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test program.
  EXPECT_FALSE(write_frame(peer[0], "reply"));
  ::close(peer[0]);
}

}  // namespace
}  // namespace marlix::server
