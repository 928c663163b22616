// The bound on one login's sessions: past it a seat is refused for that
// login only, a seat given back (destroyed, or replaced by a move) can be
// taken again, and the refusal names the login and the bound.
#include "server/base/session_seats.h"

#include <gtest/gtest.h>

#include <vector>

namespace marlix::server {
namespace {

TEST(SessionSeatsTest, OneLoginIsBoundedAndTheOthersAreNot) {
  SessionSeats seats;
  std::vector<SessionSeats::Seat> held;
  for (std::size_t i = 0; i < SessionSeats::kPerLogin; ++i) {
    auto seat = seats.take("dev");
    ASSERT_TRUE(seat) << i;
    held.push_back(std::move(*seat));
  }
  EXPECT_FALSE(seats.take("dev"));
  EXPECT_EQ(seats.held_by("dev"), SessionSeats::kPerLogin);
  auto other = seats.take("sa");
  ASSERT_TRUE(other);
  EXPECT_EQ(seats.held_by("sa"), 1u);

  // Moved, a seat is still one; replaced, the old one goes back.
  SessionSeats::Seat moved = std::move(held.back());
  held.pop_back();
  EXPECT_EQ(seats.held_by("dev"), SessionSeats::kPerLogin);
  moved = std::move(*other);
  EXPECT_EQ(seats.held_by("dev"), SessionSeats::kPerLogin - 1);
  EXPECT_EQ(seats.held_by("sa"), 1u);
  EXPECT_TRUE(seats.take("dev"));  // taken and given back at once
  moved.leave();
  EXPECT_EQ(seats.held_by("sa"), 0u);
  held.clear();
  EXPECT_EQ(seats.held_by("dev"), 0u);
}

TEST(SessionSeatsTest, TheRefusalNamesTheLoginAndTheBound) {
  EXPECT_EQ(too_many_sessions_message("ro"),
            "MarlixSQL sign-in refused: login 'ro' has 512 sessions open, the most one login "
            "may have at once");
}

}  // namespace
}  // namespace marlix::server
