// The gate of connections still signing in: its bound, the places given back
// by leaving, the newcomer that makes the longest waiting give way, and the
// time limit that shuts a socket down while its place is held (and only
// then).
#include "server/base/sign_in_gate.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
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

TEST(SignInGate, PlacesAreGivenBackByLeaving) {
  SignInGate gate(2, std::chrono::hours(1));
  Pair a, b, c;
  SignInPlace first = gate.try_enter(a.fd[0]);
  SignInPlace second = gate.try_enter(b.fd[0]);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(gate.held(), 2u);

  first.leave();
  EXPECT_FALSE(first);
  first.leave();  // leaving twice gives back one place only
  EXPECT_EQ(gate.held(), 1u);
  {
    SignInPlace third = gate.try_enter(c.fd[0]);
    EXPECT_TRUE(third);
    SignInPlace moved = std::move(third);  // the place moves, it is not doubled
    EXPECT_EQ(gate.held(), 2u);
  }
  EXPECT_EQ(gate.held(), 1u);
  // Nobody was made to give way: every socket is still open.
  EXPECT_FALSE(a.shut_down(milliseconds(0)));
  EXPECT_FALSE(b.shut_down(milliseconds(0)));
}

// A full gate lets a newcomer in by shutting down the place that has waited
// longest; the others keep theirs. Shut-down places count until their
// sessions leave, and only while as many as the capacity are still closing
// is a newcomer turned away.
TEST(SignInGate, NewcomerTakesThePlaceOfTheLongestWaiting) {
  SignInGate gate(2, std::chrono::hours(1), milliseconds(0));
  Pair p[6];
  SignInPlace first = gate.try_enter(p[0].fd[0]);
  SignInPlace second = gate.try_enter(p[1].fd[0]);
  SignInPlace third = gate.try_enter(p[2].fd[0]);
  ASSERT_TRUE(third);
  EXPECT_TRUE(p[0].shut_down(milliseconds(0)));
  EXPECT_FALSE(p[1].shut_down(milliseconds(0)));
  EXPECT_FALSE(p[2].shut_down(milliseconds(0)));
  EXPECT_EQ(gate.waiting(), 2u);
  EXPECT_EQ(gate.held(), 3u);

  SignInPlace fourth = gate.try_enter(p[3].fd[0]);
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(p[1].shut_down(milliseconds(0)));
  EXPECT_EQ(gate.held(), 4u);
  // Two closing and two waiting: the bound on places held is reached.
  EXPECT_FALSE(gate.try_enter(p[4].fd[0]));
  EXPECT_FALSE(p[2].shut_down(milliseconds(0)));
  EXPECT_FALSE(p[3].shut_down(milliseconds(0)));

  {
    // A newcomer that may wait gets in once a closing place is left.
    SignInGate patient(1, std::chrono::hours(1), std::chrono::hours(1));
    Pair a, b, c;
    SignInPlace held_a = patient.try_enter(a.fd[0]);
    SignInPlace held_b = patient.try_enter(b.fd[0]);  // a closes
    std::thread session_ends([&] {
      EXPECT_TRUE(a.shut_down(std::chrono::hours(1)));
      held_a.leave();
    });
    EXPECT_TRUE(patient.try_enter(c.fd[0]));
    session_ends.join();
  }

  first.leave();  // its session saw the shutdown and ended
  SignInPlace fifth = gate.try_enter(p[4].fd[0]);
  ASSERT_TRUE(fifth);
  EXPECT_TRUE(p[2].shut_down(milliseconds(0)));
  EXPECT_FALSE(p[3].shut_down(milliseconds(0)));
  EXPECT_EQ(gate.waiting(), 2u);

  // A place left in time frees room without anyone giving way.
  fourth.leave();
  SignInPlace sixth = gate.try_enter(p[5].fd[0]);
  ASSERT_TRUE(sixth);
  EXPECT_FALSE(p[4].shut_down(milliseconds(0)));
  EXPECT_FALSE(p[5].shut_down(milliseconds(0)));

  SignInGate none(0, std::chrono::hours(1));
  EXPECT_FALSE(none.try_enter(p[5].fd[0]));
}

// The place that gives way is the one that got least far: a connection that
// sent nothing before one that is talking (bytes waiting count), the oldest
// among equals, and never one whose login was read.
TEST(SignInGate, TheConnectionThatGotLeastFarGivesWay) {
  struct Case {
    const char* what;
    std::vector<SignInStage> stages;  // of the places, oldest first
    int sends_bytes;                  // a place whose peer sent bytes, or -1
    int gives_way;                    // the place shut down, or -1: the newcomer is refused
    int refused = -1;                 // a place whose login was read, then refused
  } cases[] = {
      {"all silent: the oldest", {SignInStage::kNothingRead, SignInStage::kNothingRead}, -1, 0},
      {"a silent one before an older talking one",
       {SignInStage::kTalking, SignInStage::kNothingRead, SignInStage::kNothingRead},
       -1,
       1},
      {"bytes waiting count as talking",
       {SignInStage::kNothingRead, SignInStage::kNothingRead},
       0,
       1},
      {"the oldest talking once none is silent",
       {SignInStage::kLoginRead, SignInStage::kTalking, SignInStage::kTalking},
       -1,
       1},
      {"every login read: nobody", {SignInStage::kLoginRead, SignInStage::kLoginRead}, -1, -1},
      {"a refused login waiting for its answer talks again",
       {SignInStage::kLoginRead, SignInStage::kLoginRead},
       -1,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignInGate gate(c.stages.size(), std::chrono::hours(1), milliseconds(0));
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<SignInPlace> places;
    for (size_t i = 0; i < c.stages.size(); ++i) {
      pairs.push_back(std::make_unique<Pair>());
      places.push_back(gate.try_enter(pairs.back()->fd[0]));
      places.back().reached(c.stages[i]);
      places.back().reached(SignInStage::kNothingRead);  // never back
      if (static_cast<int>(i) == c.refused) places.back().back_to(SignInStage::kTalking);
    }
    if (c.sends_bytes >= 0) {
      ASSERT_EQ(::write(pairs[c.sends_bytes]->fd[1], "x", 1), 1);
    }
    Pair newcomer;
    EXPECT_EQ(static_cast<bool>(gate.try_enter(newcomer.fd[0])), c.gives_way >= 0);
    for (size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i]->shut_down(milliseconds(0)), static_cast<int>(i) == c.gives_way) << i;
    }
  }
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
