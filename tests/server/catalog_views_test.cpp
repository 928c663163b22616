// The catalog views: which request a view answers and what each view holds.
#include "server/catalog_views.h"

#include <gtest/gtest.h>

#include "batch_fixture.h"

namespace marlix::server {
namespace {

class CatalogViewsTest : public BatchFixture {};

TEST_F(CatalogViewsTest, AnswersASelectFromAView) {
  EXPECT_TRUE(information_schema_wire_result("SELECT * FROM sys.tables", *db(), *engine_).has_value());
}

}  // namespace
}  // namespace marlix::server
