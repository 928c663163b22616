// A server engine on a fresh data root and one batch context, for running
// SQL statement by statement as a session's batch runner does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "server/engine/server_engine.h"
#include "server/engine/statement_runner.h"
#include "sql/parser.h"

namespace marlix::server {

// Runs every statement of `sql` in `ctx` as a session's batch runner does;
// the last result or the first error.
inline Result<executor::ResultSet> run_batch(ServerEngine& engine, BatchContext& ctx,
                                             const std::string& sql) {
  auto stmts = sql::parse_batch(sql);
  if (!stmts.ok()) return err(stmts.error());
  executor::ResultSet last;
  for (auto& s : *stmts) {
    auto r = run_batch_statement(std::move(s), engine, ctx);
    if (!r.ok()) return err(r.error());
    last = std::move(r->result);
  }
  return last;
}

class BatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/marlix-server-exec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    open_engine();
  }
  void TearDown() override {
    engine_.reset();
    std::filesystem::remove_all(root_);
  }

  void open_engine() {
    engine_.reset();
    auto e = ServerEngine::open_root(root_, "main", 1433, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(e.ok()) << e.error();
    engine_ = *e;
    ctx_ = BatchContext{};
    ctx_.current_database = "main";
  }

  // run_batch in the fixture's batch context.
  Result<executor::ResultSet> run(const std::string& sql) { return run_batch(*engine_, ctx_, sql); }

  // The result of `sql`, which must succeed.
  executor::ResultSet ok(const std::string& sql) {
    auto r = run(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : executor::ResultSet{};
  }

  // The error of `sql`, which must fail.
  std::string fails(const std::string& sql) {
    auto r = run(sql);
    EXPECT_FALSE(r.ok()) << sql;
    return r.ok() ? "" : r.error();
  }

  // The only cell of a one-row, one-column result.
  catalog::Value scalar(const std::string& sql) {
    auto r = ok(sql);
    EXPECT_EQ(r.rows.size(), 1u) << sql;
    if (r.rows.size() != 1 || r.rows[0].size() != 1)
      return catalog::Value::Text("<no single cell>");
    return r.rows[0][0];
  }

  std::shared_ptr<DatabaseState> db() { return *engine_->get_database(ctx_.current_database); }

  std::filesystem::path root_;
  std::shared_ptr<ServerEngine> engine_;
  BatchContext ctx_;
};

}  // namespace marlix::server
