// Whether a statement may read a column of one of its sources, and which:
// every place a column can be named counts, a qualifier counts as another
// source's only when another source answers to it, and only the allowed
// column is free.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "executor/access/columns_read.h"
#include "sql/parser.h"

namespace marlix::executor {
namespace {

struct Case {
  std::string sql;
  bool reads;
};

// p (id, g, name) JOIN t (id, pid, v): whether the statement reads a column
// of t (source 1) other than pid.
TEST(ColumnsReadTest, EveryPlaceANameCanStand) {
  const Case cases[] = {
      {"SELECT COUNT(*) FROM p JOIN t ON t.pid = p.id WHERE p.id = 5", false},
      {"SELECT COUNT(t.pid), SUM(pid), p.name FROM p JOIN t ON t.pid = p.id GROUP BY p.name",
       false},
      {"SELECT p.g FROM p LEFT JOIN t ON t.pid = p.id AND p.g = 1 ORDER BY p.g DESC", false},
      {"SELECT p.*, g FROM p JOIN t AS x ON x.PID = p.id HAVING COUNT(*) > 1", false},
      {"SELECT * FROM p JOIN t ON t.pid = p.id", true},
      {"SELECT t.* FROM p JOIN t ON t.pid = p.id", true},
      {"SELECT p.id FROM p JOIN t ON t.pid = p.id AND t.v = 7", true},
      // An unqualified id may be t's (the statement then fails as ambiguous).
      {"SELECT COUNT(id) FROM p JOIN t ON t.pid = p.id", true},
      {"SELECT p.id FROM p JOIN t ON t.pid = p.id WHERE V > 1", true},
      {"SELECT p.id FROM p JOIN t ON t.pid = p.id GROUP BY p.id, t.v", true},
      {"SELECT p.id FROM p JOIN t ON t.pid = p.id ORDER BY t.id", true},
      {"SELECT p.id FROM p JOIN t ON t.pid = p.id GROUP BY p.id HAVING MAX(t.v) > 0", true},
      {"SELECT CASE WHEN p.g = 1 THEN 0 ELSE t.v END FROM p JOIN t ON t.pid = p.id", true},
      {"SELECT p.id FROM p JOIN t ON t.pid = p.id JOIN q ON q.k = t.v", true},
      // Subqueries: a qualifier no source of the block answers to may be t.
      {"SELECT EXISTS (SELECT 1 FROM q WHERE q.k = t.v) FROM p JOIN t ON t.pid = p.id", true},
      {"SELECT EXISTS (SELECT z.v FROM q AS z) FROM p JOIN t ON t.pid = p.id", true},
      {"SELECT p.id FROM p JOIN t ON t.pid = p.id WHERE EXISTS (SELECT 1 FROM q WHERE v = 1)",
       true},
      {"SELECT EXISTS (SELECT 1 FROM q WHERE q.k = p.g) FROM p JOIN t ON t.pid = p.id", false},
      {"SELECT p.id FROM p JOIN t ON t.pid = p.id WHERE EXISTS (SELECT * FROM q)", true},
      {"SELECT p.id FROM p JOIN t ON t.pid = p.id UNION SELECT v FROM q", true},
      // Another source answering to the qualifier takes it.
      {"SELECT p.v, p.id FROM p JOIN t ON t.pid = p.id", false},
      {"SELECT t.v FROM p AS t JOIN t AS x ON x.pid = t.id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto stmts = sql::parse_batch(c.sql);
    ASSERT_TRUE(stmts.ok()) << stmts.error();
    const sql::SelectStmt& stmt = stmts->front().as<sql::SelectStmt>();
    Scope scope(0, nullptr);
    scope.add_source(stmt.from->name, stmt.from->alias, {"id", "g", "name"});
    scope.add_source(stmt.joins[0].table.name, stmt.joins[0].table.alias, {"id", "pid", "v"});
    if (stmt.joins.size() > 1) scope.add_source("q", std::nullopt, {"k"});
    EXPECT_EQ(reads_source_columns(stmt, scope, 1, 1), c.reads);
  }
  // Without the key allowed, the key counts too.
  auto stmts = sql::parse_batch("SELECT COUNT(t.pid) FROM p JOIN t ON t.pid = p.id");
  ASSERT_TRUE(stmts.ok());
  Scope scope(0, nullptr);
  scope.add_source("p", std::nullopt, {"id"});
  scope.add_source("t", std::nullopt, {"id", "pid"});
  EXPECT_TRUE(reads_source_columns(stmts->front().as<sql::SelectStmt>(), scope, 1, std::nullopt));
}

// Which columns of each source the statement reads: the columns named, or
// every one ("*") for a wildcard that may cover the source.
TEST(ColumnsReadTest, TheColumnsEachSourceReads) {
  struct Columns {
    std::string sql;
    std::string p, t;  // the columns read, in the source's order
  };
  const Columns cases[] = {
      {"SELECT COUNT(*) FROM p JOIN t ON t.pid = p.id", "id", "pid"},
      {"SELECT p.name, SUM(t.v) FROM p JOIN t ON t.pid = p.id GROUP BY p.name", "id name", "pid v"},
      {"SELECT DISTINCT g FROM p JOIN t ON t.pid = p.id WHERE t.v < 3 ORDER BY g", "id g", "pid v"},
      // An unqualified name either source holds counts for both.
      {"SELECT id FROM p JOIN t ON t.pid = p.id", "id", "id pid"},
      {"SELECT t.* FROM p JOIN t ON t.pid = p.id", "id", "*"},
      {"SELECT * FROM p JOIN t ON t.pid = p.id", "*", "*"},
      {"SELECT p.g FROM p JOIN t ON t.pid = p.id WHERE EXISTS (SELECT 1 FROM q WHERE q.k = t.v)",
       "id g", "pid v"},
      // A qualifier no source of the block answers to may be either.
      {"SELECT p.g FROM p JOIN t ON t.pid = p.id WHERE EXISTS (SELECT 1 FROM q z WHERE z.v = 1)",
       "id g", "pid v"},
  };
  auto named = [](const std::optional<std::vector<bool>>& read,
                  const std::vector<std::string>& columns) {
    if (!read) return std::string("*");
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i)
      if ((*read)[i]) out += (out.empty() ? "" : " ") + columns[i];
    return out;
  };
  const std::vector<std::string> p = {"id", "g", "name"}, t = {"id", "pid", "v"};
  for (const Columns& c : cases) {
    SCOPED_TRACE(c.sql);
    auto stmts = sql::parse_batch(c.sql);
    ASSERT_TRUE(stmts.ok()) << stmts.error();
    const sql::SelectStmt& stmt = stmts->front().as<sql::SelectStmt>();
    Scope scope(0, nullptr);
    scope.add_source(stmt.from->name, stmt.from->alias, p);
    scope.add_source(stmt.joins[0].table.name, stmt.joins[0].table.alias, t);
    EXPECT_EQ(named(source_columns_read(stmt, scope, 0), p), c.p);
    EXPECT_EQ(named(source_columns_read(stmt, scope, 1), t), c.t);
  }
}

}  // namespace
}  // namespace marlix::executor
