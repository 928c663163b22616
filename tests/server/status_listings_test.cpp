// The status rows and the metadata listings on a fixture database.
#include "server/status_listings.h"

#include <gtest/gtest.h>

#include "batch_fixture.h"

namespace marlix::server {
namespace {

class StatusListingsTest : public BatchFixture {};

TEST_F(StatusListingsTest, BuildsForAFreshEngine) {
  auto status = admin_status_result(*engine_, *db());
  EXPECT_EQ(status.rows.size(), 18u);
}

}  // namespace
}  // namespace marlix::server
