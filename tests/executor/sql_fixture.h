// A scratch database driven by SQL text through the executor: each statement
// runs in a transaction of its own, committed on success and ended with an
// Abort record (nothing undone) on failure, so a test sees exactly what a
// failed statement left in its transaction.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "executor/executor.h"
#include "sql/parser.h"
#include "store_fixture.h"

namespace marlix::catalog {
// Readable values in test failure messages.
inline void PrintTo(const Value& v, std::ostream* os) {
  *os << (v.kind() == ValueKind::Text ? "'" + v.to_string() + "'" : v.to_string());
}
}  // namespace marlix::catalog

namespace marlix::executor::testing {

// A statement that must fail and the error text it must give.
struct ErrorCase {
  std::string sql;
  std::string error;
};

struct SqlDb : StoreDb {
  explicit SqlDb(std::size_t frames = 128) : StoreDb(frames) {}

  Executor executor() const { return Executor(catalog, pool, wal, txns); }

  // Runs every statement of the batch; the result of the last one, or the
  // first error.
  Result<ResultSet> run(const std::string& text) {
    auto stmts = sql::parse_batch(text);
    if (!stmts.ok()) return err("parse: " + stmts.error());
    ResultSet last;
    for (auto& stmt : *stmts) {
      txn::TxnHandle txn = begin();
      auto r = executor().execute(std::move(stmt), txn);
      if (!r.ok()) {
        (void)txns->abort(txn.txn_id, txn.last_lsn);
        return err(std::move(r).error());
      }
      if (!txns->commit(txn.txn_id, txn.last_lsn).ok()) return err("commit failed");
      last = std::move(r).value();
    }
    return last;
  }

  // Runs statements that must succeed.
  void exec(const std::string& text) {
    auto r = run(text);
    ASSERT_TRUE(r.ok()) << text << " -> " << r.error();
  }

  // The error text of a statement that must fail.
  std::string error_of(const std::string& text) {
    auto r = run(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? std::string() : std::string(r.error());
  }

  // Every statement fails with its error text, each run on its own.
  void expect_errors(std::span<const ErrorCase> cases) {
    for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.sql), c.error) << c.sql;
  }

  // The table's stored rows, in storage order.
  std::vector<catalog::Row> rows(const std::string& table) {
    auto t = catalog->get_table(table);
    EXPECT_TRUE(t.has_value()) << table;
    if (!t) return {};
    auto r = store().sequential_scan(t->name);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<catalog::Row>{};
  }

  catalog::TableSchema schema(const std::string& table) {
    auto t = catalog->get_table(table);
    EXPECT_TRUE(t.has_value()) << table;
    return t.value_or(catalog::TableSchema{});
  }
};

// Rows written compactly: I(1), T("a"), N().
inline catalog::Value I(int64_t v) { return catalog::Value::Int(v); }
inline catalog::Value F(double v) { return catalog::Value::Float(v); }
inline catalog::Value T(std::string v) { return catalog::Value::Text(std::move(v)); }
inline catalog::Value N() { return catalog::Value::Null(); }

}  // namespace marlix::executor::testing
