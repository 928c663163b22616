// What a client reads when the device fails a database: a read or a write
// of its log or of a page, over the JSON protocol and over TDS. Each refusal
// names the database, what failed, what still works and what does not, and
// how the database comes back; every statement that meets the same state
// reads the same text, and the database comes back as it says once the
// device works again (failing_writes.h injects the failures).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "server/engine/server_engine.h"
#include "server/failing_writes.h"
#include "server/tds/tds_batch_runner.h"
#include "server/tds/token_reader.h"
#include "server/wire/wire_batch.h"

namespace marlix::server {
namespace {

constexpr std::size_t kFrames = 48;  // so that the table does not fit the cache
constexpr int kRows = 3000;          // about 200 pages of 500-byte rows

// `rows` rows of 500 bytes from `first` on, as INSERT statements of 200.
std::string inserts(int first, int rows) {
  std::string sql;
  for (int from = first; from < first + rows; from += 200) {
    sql += "INSERT INTO t VALUES ";
    for (int i = from; i < from + 200 && i < first + rows; ++i)
      sql += std::string(i > from ? ", " : "") + "(" + std::to_string(i) + ", REPLICATE('a', 500))";
    sql += "; ";
  }
  return sql;
}

enum class Protocol { kJson, kTds };

class DeviceFailureMessages : public ::testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    auto e = ServerEngine::open_root(root_.path(), "main", 1433, std::nullopt, std::nullopt,
                                     std::nullopt);
    ASSERT_TRUE(e.ok()) << e.error();
    engine_ = *e;
    engine_->pool_frames = kFrames;
    engine_->reopen_interval = std::chrono::milliseconds(0);
  }

  // The first error the request answers over the protocol; empty when none.
  std::string answer(const std::string& sql) {
    if (GetParam() == Protocol::kJson) {
      auto r = execute_wire_query(sql, *engine_, current_);
      return r.ok() ? std::string() : r.error().message;
    }
    const tds::Bytes bytes = execute_batch_for_session(sql, *engine_, current_);
    for (const tds::testing::Token& t : tds::testing::read_tokens(bytes))
      if (t.type == 0xAA) return t.message;
    return {};
  }

  // The only cell the query answers, as text.
  std::string cell(const std::string& sql) {
    if (GetParam() == Protocol::kJson) {
      auto r = execute_wire_query(sql, *engine_, current_);
      if (!r.ok()) return r.error().message;
      return r->rows.size() == 1 && r->rows[0].size() == 1 ? r->rows[0][0] : "<not one cell>";
    }
    const tds::Bytes bytes = execute_batch_for_session(sql, *engine_, current_);
    for (const tds::testing::Token& t : tds::testing::read_tokens(bytes)) {
      if (t.type == 0xAA) return t.message;
      if (t.type == 0xD1) return t.values.size() == 1 && t.values[0] ? *t.values[0] : "<NULL>";
    }
    return "<no row>";
  }

  test_util::TempDir root_;
  std::shared_ptr<ServerEngine> engine_;
  std::string current_ = "main";
};

TEST_P(DeviceFailureMessages, EachRefusalSaysWhatFailedWhatWorksAndHowItComesBack) {
  const std::string io = "Input/output error";
  struct Case {
    const char* name;
    const char* file;  // whose calls fail
    int calls;
    int rows;                          // the table's rows before the device fails
    std::string failing;               // met first while the device fails
    std::string said;                  // what it answers, and every later refused statement
    std::vector<std::string> refused;  // later statements, refused with `said`
    bool reads_go_on;
  };
  const std::vector<Case> cases = {
      {"log write",
       "marlix.wal",
       kWrites,
       10,
       "INSERT INTO t VALUES (90000, 'x')",
       "database 'DB' cannot take writes: its log could not be written (write: " + io +
           "); reads go on, and the database recovers by itself on a later write once the cause "
           "is gone",
       {"UPDATE t SET pad = 'y' WHERE id = 3", "DELETE FROM t"},
       true},
      {"log write, and the cut back to its durable end",
       "marlix.wal",
       kWrites | kSyncs,
       10,
       "INSERT INTO t VALUES (90000, 'x')",
       "database 'DB' cannot take writes and needs attention: its log could not be written "
       "(write: " +
           io +
           "), and it could not be cut back to its durable end (sync ROOT/marlix.wal after "
           "cutting it back to its durable end: " +
           io +
           "); reads go on, but commits that were refused may come back if the server stops "
           "before the cut succeeds",
       {"DELETE FROM t"},
       true},
      {"log read, by a rollback's undo",
       "marlix.wal",
       kReads,
       10,
       "BEGIN TRANSACTION; UPDATE t SET pad = 'y'; ROLLBACK",
       "database 'DB' cannot take writes or reads: its log could not be read (a change could "
       "not be undone (WAL I/O: read: " +
           io +
           ")), and the change it refused could not be taken out of its pages (WAL I/O: read: " +
           io +
           "); a later request opens it again, finishing that undo from its log, once the cause "
           "is gone",
       {"SELECT COUNT(*) FROM t", "INSERT INTO t VALUES (90000, 'x')"},
       false},
      {"page read, by a query",
       "marlix.db",
       kReads,
       kRows,
       "SELECT COUNT(*) FROM t WHERE pad <> ''",
       "database 'DB' could not run the statement: a page of its file could not be read (buffer "
       "pool I/O: " +
           io +
           "); nothing of it stays, the database takes reads and writes as before, and the "
           "statement may be sent again once the cause is gone",
       {"SELECT MAX(id) FROM t WHERE pad <> ''"},
       false},
      {"page read, by a rollback's undo",
       "marlix.db",
       kReads,
       0,
       "BEGIN TRANSACTION; " + inserts(0, kRows) + "ROLLBACK",
       "database 'DB' cannot take writes or reads: a page of its file could not be read (a "
       "change could not be undone (buffer pool I/O: " +
           io +
           ")), and the change it refused could not be taken out of its pages (buffer pool I/O: " +
           io +
           "); a later request opens it again, finishing that undo from its log, once the cause "
           "is gone",
       {"SELECT COUNT(*) FROM t", "INSERT INTO t VALUES (90000, 'x')"},
       false},
      {"page write, by a statement needing a new page",
       "marlix.db",
       kWrites,
       0,
       inserts(0, kRows),
       "database 'DB' could not run the statement: a page could not be written to its file "
       "(buffer pool I/O: " +
           io +
           ") and it needed a new page; nothing of it stays, reads go on and so do changes to the "
           "pages the cache holds, which keeps the pages it cannot write until it can, and the "
           "statement may be sent again once the cause is gone",
       {inserts(kRows, 200)},
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = "d" + std::to_string(++n);
    current_ = "main";
    ASSERT_EQ(answer("CREATE DATABASE " + db), "");
    current_ = db;
    ASSERT_EQ(answer("CREATE TABLE t (id INT, pad VARCHAR(600))"), "");
    if (c.rows > 0) {
      ASSERT_EQ(answer(inserts(0, c.rows)), "");
    }
    const std::string dir = root_.path().string() + "/" + db;
    std::string said = c.said;
    said.replace(said.find("DB"), 2, db);
    if (size_t at = said.find("ROOT"); at != std::string::npos) said.replace(at, 4, dir);
    std::string count_before;
    {
      FailingWrites failing(dir, c.file, EIO, c.calls);
      EXPECT_EQ(answer(c.failing), said);
      for (const std::string& sql : c.refused) EXPECT_EQ(answer(sql), said) << sql;
      if (c.reads_go_on) count_before = cell("SELECT COUNT(*) FROM t");
    }
    // The device works again: the next request brings the database back,
    // with what was acknowledged and nothing that was refused.
    const std::string count = cell("SELECT COUNT(*) FROM t");
    if (c.reads_go_on) {
      EXPECT_EQ(count, count_before);
    }
    EXPECT_EQ(answer("INSERT INTO t VALUES (90001, 'after')"), "");
    EXPECT_EQ(cell("SELECT COUNT(*) FROM t WHERE id = 90001"), "1");
    EXPECT_EQ(cell("SELECT COUNT(*) FROM t WHERE id = 90000"), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, DeviceFailureMessages,
                         ::testing::Values(Protocol::kJson, Protocol::kTds), [](const auto& info) {
                           return info.param == Protocol::kJson ? "Json" : "Tds";
                         });

}  // namespace
}  // namespace marlix::server
