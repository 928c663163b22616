// A statement stops at its next check once its scope's StopCheck gives a
// reason, in every loop that makes rows (a table scan, joins that stream,
// joins over whole row lists); without a scope, or inside one without a
// check, nothing stops.
#include "executor/statement_stop.h"

#include <gtest/gtest.h>

#include <string>

#include "sql_fixture.h"

namespace marlix::executor {
namespace {

using testing::SqlDb;

// Gives its reason from the `after`th question on.
class StopAfter : public StopCheck {
 public:
  explicit StopAfter(int after) : after_(after) {}
  std::optional<std::string> stop_reason() override {
    if (++asked_ < after_) return std::nullopt;
    return std::string("stopped for the test");
  }
  int asked() const { return asked_; }

 private:
  const int after_;
  int asked_ = 0;
};

class StatementStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.exec("CREATE TABLE m (v INT)");
    std::string values;
    for (int i = 0; i < 300; ++i) values += (i ? ", (" : "(") + std::to_string(i) + ")";
    db_.exec("INSERT INTO m VALUES " + values);
  }
  SqlDb db_;
};

TEST_F(StatementStopTest, EveryRowLoopStopsAtItsNextCheck) {
  const char* const queries[] = {
      "SELECT COUNT(*) FROM m a CROSS JOIN m b",                 // streamed joins
      "SELECT COUNT(*) FROM m a RIGHT JOIN m b ON a.v < b.v",    // joins over row lists
      "SELECT COUNT(*) FROM m a JOIN m b ON a.v = b.v JOIN m c ON c.v >= 0",  // hashed, then nested
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    StopAfter check(2);
    StopScope scope(&check);
    EXPECT_EQ(db_.error_of(q), "stopped for the test");
    EXPECT_EQ(stop_reason(), "stopped for the test");
    // Once stopped, the scope's next statement fails at its first check.
    EXPECT_EQ(db_.error_of("SELECT COUNT(*) FROM m a CROSS JOIN m b"), "stopped for the test");
    EXPECT_EQ(check.asked(), 2);
  }
}

TEST_F(StatementStopTest, NothingStopsWithoutACheck) {
  const std::string q = "SELECT COUNT(*) FROM m a CROSS JOIN m b";
  auto r = db_.run(q);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rows[0][0].as_int(), 90000);

  StopAfter check(1);
  StopScope outer(&check);
  {
    StopScope unstoppable(nullptr);  // as a rollback runs
    EXPECT_TRUE(db_.run(q).ok());
    EXPECT_EQ(stop_reason(), std::nullopt);
  }
  EXPECT_EQ(check.asked(), 0);
  EXPECT_FALSE(db_.run(q).ok());  // the outer scope decides again
}

}  // namespace
}  // namespace marlix::executor
