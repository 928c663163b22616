// The gate of connections still signing in: its bound, the places given back
// by leaving, and the time limit that shuts a socket down while its place is
// held (and only then).
#include "server/base/sign_in_gate.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace marlix::server {
namespace {

using std::chrono::milliseconds;

// Both ends of a connected socket pair.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  // Whether the server end `fd[0]` was shut down: the client end then reads
  // the end of the stream. Waits up to `wait` for it.
  bool shut_down(milliseconds wait) const {
    pollfd p{fd[1], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    return ::recv(fd[1], &c, 1, MSG_DONTWAIT) == 0;
  }
  int fd[2];
};

TEST(SignInGate, HoldsAtMostItsCapacityUntilPlacesAreLeft) {
  SignInGate gate(2, std::chrono::hours(1));
  Pair a, b, c;
  SignInPlace first = gate.try_enter(a.fd[0]);
  SignInPlace second = gate.try_enter(b.fd[0]);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_FALSE(gate.try_enter(c.fd[0]));
  EXPECT_EQ(gate.held(), 2u);

  first.leave();
  EXPECT_FALSE(first);
  first.leave();  // leaving twice gives back one place only
  EXPECT_EQ(gate.held(), 1u);
  {
    SignInPlace third = gate.try_enter(c.fd[0]);
    EXPECT_TRUE(third);
    EXPECT_FALSE(gate.try_enter(c.fd[0]));
    SignInPlace moved = std::move(third);  // the place moves, it is not doubled
    EXPECT_EQ(gate.held(), 2u);
  }
  EXPECT_EQ(gate.held(), 1u);
}

TEST(SignInGate, TimeLimitShutsDownOnlySocketsStillSigningIn) {
  SignInGate gate(8, milliseconds(50));
  Pair late, signed_in;
  SignInPlace waiting = gate.try_enter(late.fd[0]);
  SignInPlace done = gate.try_enter(signed_in.fd[0]);
  done.leave();
  EXPECT_TRUE(late.shut_down(milliseconds(10000)));
  // The connection that left its place in time keeps its socket.
  EXPECT_FALSE(signed_in.shut_down(milliseconds(200)));
  // A timed-out place still counts until its session leaves it.
  EXPECT_EQ(gate.held(), 1u);
  waiting.leave();
  EXPECT_EQ(gate.held(), 0u);
}

TEST(SignInGate, PlacesMayOutliveTheirGate) {
  Pair p;
  SignInPlace place;
  {
    SignInGate gate(1, milliseconds(10));
    place = gate.try_enter(p.fd[0]);
    EXPECT_TRUE(place);
  }
  place.leave();
}

}  // namespace
}  // namespace marlix::server
