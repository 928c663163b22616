// Every statement shape over indexed columns gives what the same statement
// gives reading whole tables (ScanOnly), and what its forced-scan twin gives
// (the indexed column written `k + 0`, which no index answers): aggregates,
// MIN/MAX, ORDER BY with TOP and OFFSET/FETCH, GROUP BY, DISTINCT, joins with
// WHERE terms on either side, correlated and uncorrelated EXISTS, UPDATE,
// DELETE, INSERT ... SELECT and MERGE (its ON keyed by each source row's
// values, against the twin whose ON no index answers); on unique keys, runs
// of 2 and of 200 equal keys, a two-valued key and NULL keys, after rows
// moved and keys changed by UPDATE, inside a transaction that rolls back and
// after a restart; first a table of shapes, then a seeded random mix of them.
//
// What "the same" means: the same first error, headers and count; where
// ORDER BY fixes the order, the same sequence of ORDER BY keys; the same rows
// as a multiset, except where TOP or OFFSET cuts a run of equal (or, without
// ORDER BY, any) rows, where the rows kept need only be rows of the uncut
// statement. Writes are run on two databases kept in step, one through the
// indexes and one reading whole tables: the tables' rows afterwards are
// compared in storage order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/memory_limit.h"
#include "executor/executor.h"
#include "executor/index_lookup.h"
#include "executor/index_undo.h"
#include "executor/row_store.h"
#include "recovery/database_open.h"
#include "result_text.h"
#include "sql/parser.h"
#include "sql_fixture.h"

namespace marlix::executor::testing {
namespace {

using catalog::Row;

// One database to run statements on: each statement in a transaction of its
// own, or in the open one while there is one.
struct Conn {
  std::shared_ptr<catalog::Catalog> catalog;
  std::shared_ptr<storage::BufferPool> pool;
  std::shared_ptr<wal::WalManager> wal;
  std::shared_ptr<txn::TransactionManager> txns;
  std::optional<txn::TxnHandle> open;

  static Conn of(const SqlDb& db) { return Conn{db.catalog, db.pool, db.wal, db.txns, {}}; }
  static Conn of(const recovery::OpenDatabase& db) {
    return Conn{db.catalog, db.pool, db.wal, db.txn_manager, {}};
  }

  Executor executor() const { return Executor(catalog, pool, wal, txns); }

  Result<ResultSet> run(const std::string& text) {
    auto stmts = sql::parse_batch(text);
    if (!stmts.ok()) return err("parse: " + stmts.error());
    ResultSet last;
    for (auto& stmt : *stmts) {
      if (open) {
        auto r = executor().execute(std::move(stmt), *open);
        if (!r.ok()) return err(std::move(r).error());
        last = std::move(r).value();
        continue;
      }
      auto t = txns->begin();
      if (!t.ok()) return err("begin: " + t.error());
      auto r = executor().execute(std::move(stmt), *t);
      if (!r.ok()) {
        (void)txns->abort(t->txn_id, t->last_lsn);
        return err(std::move(r).error());
      }
      if (!txns->commit(t->txn_id, t->last_lsn).ok()) return err("commit failed");
      last = std::move(r).value();
    }
    return last;
  }

  void exec(const std::string& text) {
    auto r = run(text);
    ASSERT_TRUE(r.ok()) << text << " -> " << r.error();
  }

  void begin() {
    auto t = txns->begin();
    ASSERT_TRUE(t.ok());
    open = *t;
  }

  // Undoes the open transaction as the server does, the indexes kept in step
  // (their changes applied in small runs, as a huge undo applies them).
  void rollback() {
    ASSERT_TRUE(open.has_value());
    std::lock_guard<std::mutex> writer(catalog->writer_mutex());
    IndexKeepingUndo undo(RowStore::of(executor()), {}, 5);
    auto st = txns->rollback(open->txn_id, open->last_lsn, undo);
    open.reset();
    ASSERT_TRUE(st.ok()) << st.error();
    undo.finish_indexes();
    EXPECT_FALSE(undo.lost());
  }

  // The table's stored rows in storage order, as text.
  std::vector<std::string> rows(const std::string& table) const {
    auto r = RowStore(catalog, pool, txns).sequential_scan(table);
    EXPECT_TRUE(r.ok()) << table;
    return r.ok() ? render(*r) : std::vector<std::string>{};
  }
};

// What a statement gave.
struct Answer {
  std::string error;
  std::vector<std::string> columns;
  std::vector<std::string> rows;
  uint64_t affected = 0;
};

Answer ask(Conn& c, const std::string& sql, bool scan) {
  std::optional<ScanOnly> forced;
  if (scan) forced.emplace();
  auto r = c.run(sql);
  Answer a;
  if (!r.ok()) {
    a.error = r.error();
    return a;
  }
  a.columns = r->columns;
  a.rows = render(r->rows);
  a.affected = r->rows_affected;
  return a;
}

// A statement and what fixes its order: the output columns of its ORDER BY
// keys, none when the order is free.
struct Shape {
  std::string sql;
  std::vector<size_t> order;
};

// The statement without its top-level TOP n or OFFSET ... FETCH, or itself.
std::string uncut(const std::string& sql) {
  static const std::regex top(R"(^SELECT (DISTINCT )?TOP \d+ )");
  static const std::regex offset(R"( OFFSET \d+ ROWS( FETCH NEXT \d+ ROWS ONLY)?$)");
  return std::regex_replace(std::regex_replace(sql, top, "SELECT $1"), offset, "");
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Whether every row of `part` is a row of `whole`, as many times at most.
bool sub_multiset(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  const auto p = sorted(part), w = sorted(whole);
  return std::includes(w.begin(), w.end(), p.begin(), p.end());
}

// The ORDER BY keys of a row: its values at `order`.
std::string order_key(const Row& row, const std::vector<size_t>& order) {
  std::string k;
  for (size_t i : order) k += (i < row.size() ? render(row[i]) : "?") + "|";
  return k;
}

// Compares what `fast_sql` gives through the indexes on `fast_db` with what
// `slow_sql` gives reading whole tables on `slow_db` (where TOP or OFFSET
// cuts it, also with the uncut statement's rows there).
void expect_same(const Shape& shape, Conn& fast_db, const std::string& fast_sql, Conn& slow_db,
                 const std::string& slow_sql) {
  SCOPED_TRACE(fast_sql + (fast_sql == slow_sql ? "" : "  vs  " + slow_sql));
  auto fast = fast_db.run(fast_sql);
  std::optional<ResultSet> whole;
  Result<ResultSet> slow = [&] {
    ScanOnly scan;
    auto r = slow_db.run(slow_sql);
    const std::string all = uncut(slow_sql);
    if (r.ok() && all != slow_sql) {
      auto w = slow_db.run(all);
      if (w.ok()) whole = std::move(w).value();
    }
    return r;
  }();
  ASSERT_EQ(fast.ok(), slow.ok()) << (fast.ok() ? "only the slow path failed: " + slow.error()
                                                : "only the fast path failed: " + fast.error());
  if (!fast.ok()) {
    EXPECT_EQ(fast.error(), slow.error());
    return;
  }
  EXPECT_EQ(fast->columns, slow->columns);
  EXPECT_EQ(fast->rows_affected, slow->rows_affected);
  ASSERT_EQ(fast->rows.size(), slow->rows.size());
  std::vector<std::string> fast_keys, slow_keys;
  for (const Row& r : fast->rows) fast_keys.push_back(order_key(r, shape.order));
  for (const Row& r : slow->rows) slow_keys.push_back(order_key(r, shape.order));
  if (!shape.order.empty()) {
    EXPECT_EQ(fast_keys, slow_keys) << "ORDER BY keys out of order";
  }
  if (!whole) {
    EXPECT_EQ(sorted(render(fast->rows)), sorted(render(slow->rows)));
    return;
  }
  // Cut: rows whose ORDER BY key is neither the first nor the last one kept
  // are all kept; those at the edges only need to be rows of the uncut answer.
  EXPECT_TRUE(sub_multiset(render(fast->rows), render(whole->rows)))
      << "a row the uncut statement does not give";
  if (shape.order.empty() || fast_keys.empty()) return;
  std::vector<std::string> fast_inner, slow_inner;
  for (size_t i = 0; i < fast_keys.size(); ++i) {
    if (fast_keys[i] == fast_keys.front() || fast_keys[i] == fast_keys.back()) continue;
    fast_inner.push_back(render(fast->rows[i]));
    slow_inner.push_back(render(slow->rows[i]));
  }
  EXPECT_EQ(sorted(fast_inner), sorted(slow_inner));
}

// ---------------------------------------------------------------------------
// The tables, alike in every database:
//  t (id, u, r2, r200, f, v, s): id 0..999 unique, the primary key (MERGE
//    addresses rows by it) and not indexed; indexes on
//    u (unique, scattered), r2 (runs of 2 adjacent rows), r200 (5 keys of
//    about 200 rows each, interleaved; its index built from the rows) and f
//    (0 or 1); NULL keys in each; v 0..12; s short, or long on some rows.
//    Then rows moved by longer texts, keys changed, and rows deleted.
//  p (id, g, name): parents 0..39 indexed on id (also the primary key), a
//    NULL, a repeated and a negative key, and keys far out.
//  q (id, g, name): a few of p's keys and more, the outer table of EXISTS.
//  e (k, v) empty and n (k, v) with NULL keys only, both indexed on k.

const char* const kKeys[] = {"u", "r2", "r200", "f"};

std::string t_row(int i) {
  auto key = [&](int value, bool null) {
    return null ? std::string("NULL") : std::to_string(value);
  };
  const std::string s =
      i % 17 == 0 ? std::string(1200, 'x') + std::to_string(i) : "s" + std::to_string(i);
  return "(" + std::to_string(i) + ", " + key(i * 389 % 1000, i % 97 == 5) + ", " +
         key(i / 2, i % 53 == 0) + ", " + key(i % 5, i % 89 == 1 && i > 100) + ", " +
         key(i % 2, i % 101 == 7) + ", " + std::to_string(i % 13) + ", '" + s + "')";
}

void make_tables(Conn& c) {
  c.exec(
      "CREATE TABLE t (id INT PRIMARY KEY, u INT, r2 INT, r200 INT, f INT, v INT, s VARCHAR(2000));"
      "CREATE INDEX t_u ON t (u); CREATE INDEX t_r2 ON t (r2); CREATE INDEX t_f ON t (f)");
  for (int start = 0; start < 1000; start += 100) {
    std::string values;
    for (int i = start; i < start + 100; ++i) values += (i > start ? ", " : "") + t_row(i);
    c.exec("INSERT INTO t VALUES " + values);
    // An index made over rows already there (it refuses NULL keys).
    if (start == 0) c.exec("CREATE INDEX t_r200 ON t (r200)");
  }
  c.exec(
      "UPDATE t SET s = s || REPLICATE('y', 700) WHERE id % 9 = 4;"
      "UPDATE t SET u = u + 1000 WHERE id % 11 = 3;"
      "UPDATE t SET r200 = 7 WHERE id % 50 = 0;"
      "UPDATE t SET r2 = r2 + 1 WHERE id % 40 = 1;"
      "DELETE FROM t WHERE id % 31 = 30");
  std::string parents;
  for (int i = 0; i < 40; ++i)
    parents += ", (" + std::to_string(i) + ", " + std::to_string(i % 3) + ", 'n" +
               std::to_string(i) + "')";
  c.exec(
      "CREATE TABLE p (id INT PRIMARY KEY, g INT, name VARCHAR(20)); CREATE INDEX p_id ON p (id)");
  c.exec("INSERT INTO p VALUES (NULL, 1, 'null'), (5, 2, 'dup5'), (600, 0, 'far'), (-1, 0, 'neg')" +
         parents + ", (990, 1, 'high')");
  c.exec(
      "CREATE TABLE q (id INT, g INT, name VARCHAR(20)); CREATE INDEX q_id ON q (id);"
      "INSERT INTO q VALUES (NULL, 1, 'null'), (0, 0, 'a'), (1, 1, 'b'), (2, 2, 'c'),"
      "(3, 0, 'd'), (5, 1, 'e'), (5, 2, 'e2'), (7, 0, 'f'), (100, 1, 'g'), (389, 2, 'h'),"
      "(600, 0, 'i'), (990, 1, 'j'), (-1, 2, 'k')");
  c.exec(
      "CREATE TABLE e (k INT, v INT); CREATE INDEX e_k ON e (k);"
      "CREATE TABLE n (k INT, v INT); CREATE INDEX n_k ON n (k);"
      "INSERT INTO n VALUES (NULL, 1), (NULL, 2), (NULL, 3)");
}

// Key values per indexed column: an equal pair, a range, and one past the
// values held.
const std::map<std::string, std::vector<std::pair<int, int>>> kValues = {
    {"u", {{389, 389}, {2, 40}, {1500, 1600}}},
    {"r2", {{100, 100}, {7, 12}, {-3, 0}}},
    {"r200", {{2, 2}, {0, 3}, {7, 7}}},
    {"f", {{1, 1}, {0, 1}}},
};

// {k}: the indexed column; {kw}: the same where a condition names it (`k + 0`
// in the forced-scan twin); {v} <= {w}: key values.
const std::vector<Shape> kSelects = {
    // Aggregates over the rows a condition on the key pins.
    {"SELECT COUNT(*) FROM t WHERE {kw} = {v}", {}},
    {"SELECT COUNT(*), SUM(v), AVG(v), MIN(id), MAX(s) FROM t WHERE {kw} IN ({v}, {w})", {}},
    {"SELECT COUNT(*) FROM t WHERE {kw} IN ({v}, NULL, {w})", {}},
    {"SELECT COUNT(v), SUM(v) FROM t WHERE {kw} BETWEEN {v} AND {w}", {}},
    {"SELECT COUNT(*), MAX(v) FROM t WHERE {kw} < {v}", {}},
    {"SELECT COUNT(*), MIN(v) FROM t WHERE {kw} > {w}", {}},
    {"SELECT SUM(v), COUNT(*) FROM t WHERE {kw} >= {v} AND {kw} <= {w} AND v <> 4 AND s LIKE 's%'",
     {}},
    {"SELECT AVG(id) FROM t WHERE v > 3 AND {kw} = {v} AND id < 700", {}},
    {"SELECT COUNT(*) FROM t WHERE {kw} = {v} OR v = 1", {}},
    // MIN and MAX of the key, over all rows and under conditions.
    {"SELECT MIN({k}), MAX({k}), COUNT({k}) FROM t", {}},
    {"SELECT MIN({k}), MAX({k}) FROM t WHERE f = 0", {}},
    {"SELECT MIN({k}) FROM t WHERE {kw} > {v}", {}},
    {"SELECT MAX({k}) FROM t WHERE {kw} < {w} AND v = 2", {}},
    {"SELECT MIN({k}) + 1, MAX({k}) * 2 FROM t WHERE s <> 'none'", {}},
    {"SELECT MAX({k}) FROM t WHERE {kw} IS NULL", {}},
    // ORDER BY, TOP and OFFSET/FETCH over the matching rows.
    {"SELECT TOP 5 id, {k}, v FROM t WHERE {kw} = {v} ORDER BY id", {0}},
    {"SELECT TOP 5 id, {k} FROM t WHERE {kw} >= {v} ORDER BY id DESC", {0}},
    {"SELECT id, v FROM t WHERE {kw} BETWEEN {v} AND {w} ORDER BY v DESC, id "
     "OFFSET 2 ROWS FETCH NEXT 6 ROWS ONLY",
     {1, 0}},
    {"SELECT v, id FROM t WHERE {kw} IN ({v}, {w}) ORDER BY v", {0}},
    // ORDER BY the key itself: ties, NULLs, both directions.
    {"SELECT TOP 8 {k}, id FROM t ORDER BY {k}", {0}},
    {"SELECT TOP 8 {k}, id FROM t ORDER BY {k} DESC", {0}},
    {"SELECT TOP 8 {k}, id FROM t WHERE v = 5 ORDER BY {k}, id", {0, 1}},
    {"SELECT TOP 3 {k} FROM t WHERE id > 500 ORDER BY {k} DESC", {0}},
    {"SELECT {k}, id FROM t WHERE {kw} >= {v} ORDER BY {k} OFFSET 5 ROWS FETCH NEXT 10 ROWS ONLY",
     {0}},
    {"SELECT TOP 6 {k}, id FROM t WHERE {kw} <= {w} ORDER BY {k} DESC, id DESC", {0, 1}},
    // TOP without ORDER BY: any rows of the answer.
    {"SELECT TOP 10 * FROM t WHERE {kw} = {v}", {}},
    {"SELECT TOP 10 id, {k} FROM t", {}},
    // GROUP BY and DISTINCT.
    {"SELECT {k}, COUNT(*), SUM(v) FROM t WHERE {kw} BETWEEN {v} AND {w} GROUP BY {k}", {}},
    {"SELECT v, COUNT(*) FROM t WHERE {kw} IN ({v}, {w}) GROUP BY v ORDER BY v", {0}},
    {"SELECT DISTINCT {k} FROM t WHERE {kw} <= {w}", {}},
    {"SELECT DISTINCT v FROM t WHERE {kw} = {v} ORDER BY v", {0}},
    // Joins, the condition on the outer table's key or on the inner table.
    {"SELECT p.id, p.name, t.id FROM p JOIN t ON t.{kw} = p.id WHERE p.id = {v}", {}},
    {"SELECT COUNT(*), SUM(t.v) FROM p JOIN t ON t.{kw} = p.id WHERE p.id BETWEEN {v} AND {w}", {}},
    {"SELECT p.id, t.id FROM p LEFT JOIN t ON t.{kw} = p.id WHERE p.id IN ({v}, {w}, 600)", {}},
    {"SELECT t.id, p.name FROM t JOIN p ON p.id = t.{k} WHERE t.{kw} = {v}", {}},
    {"SELECT t.id, p.name FROM t LEFT JOIN p ON p.id = t.v WHERE t.{kw} BETWEEN {v} AND {w} "
     "AND t.id % 3 = 0",
     {}},
    {"SELECT TOP 4 t.id, p.id FROM p JOIN t ON t.{kw} = p.id WHERE p.g = 1 ORDER BY t.id", {0}},
    {"SELECT p.g, COUNT(*) FROM p JOIN t ON t.{kw} = p.id WHERE p.id < {w} GROUP BY p.g", {}},
    // EXISTS, correlated on the key (NULL outer keys among them) or not.
    {"SELECT q.id FROM q WHERE EXISTS (SELECT 1 FROM t WHERE t.{kw} = q.id)", {}},
    {"SELECT q.id, q.name FROM q WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.{kw} = q.id AND t.v > "
     "5)",
     {}},
    {"SELECT q.id FROM q WHERE q.id = {v} AND EXISTS (SELECT * FROM t WHERE t.{kw} = q.id)", {}},
    {"SELECT COUNT(*) FROM q WHERE EXISTS (SELECT 1 FROM t WHERE t.{kw} = {v})", {}},
    {"SELECT COUNT(*) FROM q WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.{kw} BETWEEN {v} AND {w})",
     {}},
    {"SELECT q.name FROM q WHERE q.id IS NULL AND NOT EXISTS (SELECT 1 FROM t WHERE t.{kw} = q.id)",
     {}},
    // Keys written as expressions: of literals, of the enclosing or the
    // earlier-joined row; keys that fail, overflow, are NULL, Floats or texts.
    {"SELECT COUNT(*), SUM(v) FROM t WHERE {kw} = {v} - 1 + 1", {}},
    {"SELECT SUM(v) FROM t WHERE {kw} BETWEEN {v} AND {v} + 0 * {w} + ({w} - {v})", {}},
    {"SELECT id FROM t WHERE {kw} IN (CAST('{v}' AS INT), ABS(-{w}), LEN('ab'))", {}},
    {"SELECT COUNT(*) FROM t WHERE {kw} = {v} / 0", {}},
    {"SELECT COUNT(*) FROM t WHERE v = 99 AND {kw} = {v} / 0", {}},
    {"SELECT COUNT(*) FROM e WHERE k = {v} / 0", {}},
    {"SELECT COUNT(*) FROM t WHERE {kw} > 9223372036854775807 + {v}", {}},
    {"SELECT COUNT(*) FROM t WHERE {kw} = NULL + {v}", {}},
    {"SELECT COUNT(*) FROM t WHERE {kw} = {v} * 1.0", {}},
    {"SELECT COUNT(*) FROM t WHERE {kw} < {w} + 0.5", {}},
    {"SELECT COUNT(*) FROM t WHERE {kw} = CAST({v} AS VARCHAR(10))", {}},
    {"SELECT q.id FROM q WHERE EXISTS (SELECT 1 FROM t WHERE t.{kw} = q.id + {v})", {}},
    {"SELECT q.id FROM q WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.{kw} = q.id * 2 - 1)", {}},
    {"SELECT COUNT(*) FROM q WHERE q.id < 10 AND NOT EXISTS "
     "(SELECT 1 FROM t WHERE t.{kw} BETWEEN q.id + {v} AND q.id + {w})",
     {}},
    {"SELECT q.id FROM q WHERE EXISTS (SELECT 1 FROM t WHERE t.{kw} = 10 / (q.id - 5))", {}},
    {"SELECT COUNT(*), SUM(t.v) FROM p JOIN t ON t.{kw} = p.id + {v} WHERE p.id < 10", {}},
    {"SELECT p.id, t.id FROM p LEFT JOIN t ON t.{kw} = p.id * 2 + 1 WHERE p.id < {w}", {}},
    {"SELECT p.id, t.id FROM p LEFT JOIN t ON t.{kw} = 10 / (p.id - 5) AND t.v > 2 "
     "WHERE p.id BETWEEN 3 AND 7",
     {}},
    {"SELECT p.id, t.id FROM p JOIN t ON t.{kw} = p.id + 0.0 WHERE p.id < 8", {}},
    // First errors: which row fails first decides the message.
    {"SELECT id, 10 / (v - 3) FROM t WHERE {kw} = {v}", {}},
    {"SELECT COUNT(*), SUM(10 / (v - 3)) FROM t WHERE {kw} BETWEEN {v} AND {w}", {}},
    {"SELECT TOP 3 id, CASE WHEN v = 3 THEN 1 / 0 WHEN v = 5 THEN CAST(s AS INT) ELSE v END "
     "FROM t WHERE {kw} >= {v} ORDER BY id",
     {0}},
    {"SELECT MIN(CASE WHEN v = 5 THEN CAST(s AS INT) ELSE 10 / (v - 3) END) FROM t "
     "WHERE {kw} IN ({v}, {w})",
     {}},
    // Rows in scan order: the first failing row is the scan's.
    {"SELECT id, CASE WHEN v = 5 THEN CAST(s AS INT) ELSE 10 / (v - 3) END FROM t "
     "WHERE {kw} BETWEEN {v} AND {w}",
     {}},
    {"SELECT q.id FROM q WHERE EXISTS (SELECT 1 FROM t WHERE t.{kw} = q.id AND 10 / (t.v - 3) > 0)",
     {}},
};

// Statements that change rows, run in order on two databases in step.
const std::vector<std::string> kWrites = {
    "UPDATE t SET v = v + 1 WHERE {kw} = {v}",
    "UPDATE t SET s = s || REPLICATE('z', 300) WHERE {kw} BETWEEN {v} AND {w}",
    "UPDATE t SET {k} = {k} + 3 WHERE {kw} IN ({v}, {w})",
    "DELETE FROM t WHERE {kw} = {w} AND v > 6",
    "INSERT INTO t SELECT id + 5000, u + 3000, r2, r200, f, v, s FROM t WHERE {kw} = {v}",
    // MERGE into t, each q row finding its t rows by the key.
    "MERGE INTO t USING q AS src ON t.{kw} = src.id "
    "WHEN MATCHED AND src.g = 1 AND t.v > 8 THEN DELETE "
    "WHEN MATCHED AND t.v < 5 THEN UPDATE SET v = src.g * 2, s = src.name "
    "WHEN NOT MATCHED AND src.id BETWEEN {v} AND {w} THEN "
    "INSERT (id, {k}, v, s) VALUES (src.id + 7000, src.id, src.g, src.name);",
    // MERGE into p, each t row finding its p rows by p's index.
    "MERGE INTO p USING t AS src ON p.id = src.{kw} AND src.{kw} BETWEEN {v} AND {w} "
    "WHEN MATCHED THEN UPDATE SET g = p.g + 1 "
    "WHEN NOT MATCHED AND src.v = 0 THEN INSERT (id, g, name) VALUES (src.id + 10000, 9, 'new');",
    "UPDATE t SET v = 10 / (v - 3) WHERE {kw} >= {v}",
    // Keys written as expressions.
    "UPDATE t SET v = v + 2 WHERE {kw} = {v} + 1 - 1",
    "DELETE FROM t WHERE {kw} BETWEEN {v} - 1 AND {w} + 1 AND v = 12",
    "UPDATE t SET v = 1 WHERE {kw} = {v} / 0",
    "MERGE INTO t USING q AS src ON t.{kw} = src.id + 0 "
    "WHEN MATCHED AND t.v < 3 THEN UPDATE SET v = t.v + src.g;",
    // The rows of t whose key a row of q or p names, deleted and changed.
    "MERGE INTO t USING q ON t.{kw} = q.id AND q.g = 0 AND t.v < 4 WHEN MATCHED THEN DELETE;",
    "MERGE INTO t USING p ON p.id = t.{kw} AND p.g = 2 AND t.v > 9 "
    "WHEN MATCHED THEN UPDATE SET v = t.v - 1;",
};

std::string fill(std::string sql, const std::string& key, bool forced, int v, int w) {
  auto put = [&](const std::string& from, const std::string& to) {
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
  };
  put("{kw}", forced ? key + " + 0" : key);
  put("{k}", key);
  put("{v}", std::to_string(v));
  put("{w}", std::to_string(w));
  return sql;
}

// Every shape of kSelects on every key and value pair (`every` > 1: one in
// that many): through the indexes against ScanOnly on the same database, and
// against the forced-scan twin.
void expect_selects_agree(Conn& db, size_t every = 1) {
  size_t n = 0;
  std::set<std::string> done;  // shapes without key values come once per key
  for (const Shape& shape : kSelects)
    for (const char* key : kKeys)
      for (const auto& [v, w] : kValues.at(key)) {
        const Shape s{fill(shape.sql, key, false, v, w), shape.order};
        if (!done.insert(s.sql).second || n++ % every) continue;
        expect_same(s, db, s.sql, db, s.sql);
        const std::string twin = fill(shape.sql, key, true, v, w);
        if (twin != s.sql) expect_same(s, db, s.sql, db, twin);
      }
}

// MIN and MAX and the key order on an empty table and on NULL keys only.
void expect_edges_agree(Conn& db) {
  for (const char* table : {"e", "n"})
    for (const std::string& shape :
         {std::string("SELECT MIN(k), MAX(k), COUNT(*) FROM {t}"),
          std::string("SELECT MIN(k) FROM {t} WHERE k > 0"),
          std::string("SELECT MAX(k), SUM(v) FROM {t} WHERE v > 1"),
          std::string("SELECT TOP 2 k, v FROM {t} ORDER BY k DESC"),
          std::string("SELECT COUNT(*) FROM {t} WHERE k = 1"),
          std::string("SELECT q.id FROM q WHERE EXISTS (SELECT 1 FROM {t} WHERE {t}.k = q.id)")}) {
      std::string sql = shape;
      for (size_t at; (at = sql.find("{t}")) != std::string::npos;) sql.replace(at, 3, table);
      expect_same(Shape{sql, {0}}, db, sql, db, sql);
    }
}

// Runs `sql` through the indexes on `fast` and reading whole tables on
// `slow` (there as `slow_sql` when given: its forced-scan twin); the same
// outcome, and the same rows of t, p and q after it. What the indexed run
// gave.
Answer expect_write_agrees(Conn& fast, Conn& slow, const std::string& sql,
                           const std::string& slow_sql = "") {
  SCOPED_TRACE(sql + (slow_sql.empty() ? "" : "  vs  " + slow_sql));
  const Answer a = ask(fast, sql, false);
  const Answer b = ask(slow, slow_sql.empty() ? sql : slow_sql, true);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.affected, b.affected);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(fast.rows("t"), slow.rows("t"));
  EXPECT_EQ(fast.rows("p"), slow.rows("p"));
  EXPECT_EQ(fast.rows("q"), slow.rows("q"));
  return a;
}

// A few reads after a write: by `key` (the one written; every key when
// empty), and MIN and MAX of every key.
void expect_probes_agree(Conn& fast, Conn& slow, const std::string& written = "") {
  for (const char* key : kKeys) {
    const int v = kValues.at(key).front().first;
    for (const Shape& shape :
         {Shape{"SELECT MIN({k}), MAX({k}), COUNT(*) FROM t", {}},
          Shape{"SELECT id, {k}, v, s FROM t WHERE {kw} = {v}", {}},
          Shape{"SELECT TOP 3 {k}, id FROM t ORDER BY {k} DESC, id", {0, 1}}}) {
      const std::string sql = fill(shape.sql, key, false, v, v);
      expect_same(Shape{sql, shape.order}, fast, sql, slow, sql);
      if (!written.empty() && written != key) break;
    }
  }
}

TEST(IndexShapesTest, EveryShapeGivesWhatTheScanGives) {
  SqlDb a, b;
  Conn fast = Conn::of(a), slow = Conn::of(b);
  make_tables(fast);
  make_tables(slow);
  ASSERT_EQ(fast.rows("t"), slow.rows("t"));
  expect_selects_agree(fast);
  expect_edges_agree(fast);

  // The writes, each on every key; the shapes again on what they left.
  for (const std::string& write : kWrites) {
    uint64_t changed = 0;
    for (const char* key : kKeys) {
      const auto& [v, w] = kValues.at(key)[1];
      const Answer a = expect_write_agrees(fast, slow, fill(write, key, false, v, w));
      changed += a.affected;
      // Only the divisions are meant to fail: the rest compare real changes.
      if (write.find("10 / (v - 3)") == std::string::npos &&
          write.find("/ 0") == std::string::npos) {
        EXPECT_EQ(a.error, "") << write;
      }
      expect_probes_agree(fast, slow, key);
    }
    // A MERGE's comparison is of rows it changed.
    if (write.starts_with("MERGE")) {
      EXPECT_GT(changed, 0u) << write;
    }
  }
  expect_selects_agree(fast, 2);
}

TEST(IndexShapesTest, InsideATransactionThatRollsBack) {
  SqlDb a, b;
  Conn fast = Conn::of(a), slow = Conn::of(b);
  make_tables(fast);
  make_tables(slow);
  const auto t_before = fast.rows("t"), p_before = fast.rows("p");
  fast.begin();
  slow.begin();
  for (const std::string& write :
       {kWrites[0], kWrites[1], kWrites[2], kWrites[4], kWrites[5], kWrites[6]})
    for (const char* key : kKeys) {
      const auto& [v, w] = kValues.at(key)[0];
      expect_write_agrees(fast, slow, fill(write, key, false, v, w));
    }
  // Reads inside the transaction see its changes alike.
  expect_selects_agree(fast, 3);
  expect_probes_agree(fast, slow);
  fast.rollback();
  slow.rollback();
  EXPECT_EQ(fast.rows("t"), t_before);
  EXPECT_EQ(fast.rows("p"), p_before);
  EXPECT_EQ(slow.rows("t"), t_before);
  // The indexes were put back with the rows.
  expect_selects_agree(fast, 2);
  expect_probes_agree(fast, slow);
}

Status rebuild(const recovery::OpenDatabase& db) {
  return Executor(db.catalog, db.pool, db.wal, db.txn_manager).rebuild_indexes();
}

TEST(IndexShapesTest, AfterARestart) {
  TempDir dir;
  const std::string path = dir.file("db");
  std::filesystem::create_directories(path);
  {
    auto db = recovery::open_database(path, rebuild, 256);
    ASSERT_TRUE(db.ok()) << db.error();
    Conn c = Conn::of(*db);
    make_tables(c);
    ASSERT_TRUE(db->catalog->save_to_file(db->catalog_path).ok());
    ASSERT_TRUE(db->pool->flush_all().ok());
  }
  auto db = recovery::open_database(path, rebuild, 256);
  ASSERT_TRUE(db.ok()) << db.error();
  Conn c = Conn::of(*db);
  expect_selects_agree(c, 2);
  expect_edges_agree(c);
  // Writes on the reopened database, through the indexes and not.
  const auto t_rows = c.rows("t");
  for (const char* key : kKeys) {
    const auto& [v, w] = kValues.at(key)[1];
    for (const std::string& write : {kWrites[1], kWrites[2], kWrites[3]}) {
      const std::string sql = fill(write, key, false, v, w);
      c.begin();
      const Answer indexed = ask(c, sql, false);
      const auto indexed_rows = c.rows("t");
      c.rollback();
      ASSERT_EQ(c.rows("t"), t_rows);
      c.begin();
      const Answer scanned = ask(c, sql, true);
      EXPECT_EQ(c.rows("t"), indexed_rows) << sql;
      c.rollback();
      EXPECT_EQ(indexed.error, scanned.error) << sql;
      EXPECT_EQ(indexed.affected, scanned.affected) << sql;
    }
  }
  expect_selects_agree(c, 4);
}

// Two pinned keys at once, each pinned to a point, a range or nothing at
// all: whichever index is read, or an ordered read that gives way, or only
// the entries counted, the rows are the scan's. {a}/{b}: the keys; {aw}/{bw}
// where a condition names them; {av} <= {ax} and {bv} <= {bx}: their values.
const std::vector<Shape> kTwoKeys = {
    {"SELECT COUNT(*) FROM t WHERE {aw} = {av} AND {bw} BETWEEN {bv} AND {bx}", {}},
    {"SELECT COUNT(*), COUNT_BIG(*) FROM t WHERE {bw} <= {bx} AND {aw} IN ({av}, {ax})", {}},
    {"SELECT COUNT(*) FROM t WHERE {aw} >= {av} AND {aw} < {ax} + 1 AND {aw} <> 5", {}},
    {"SELECT COUNT(*) FROM t WHERE {aw} = {av} AND {aw} = NULL", {}},
    {"SELECT COUNT(*), SUM(v) FROM t WHERE {aw} BETWEEN {av} AND {ax} AND {bw} < {bx}", {}},
    {"SELECT id, {a}, {b} FROM t WHERE {aw} IN ({av}, {ax}) AND {bw} >= {bv}", {}},
    {"SELECT MIN({a}), MAX({a}) FROM t WHERE {bw} = {bv}", {}},
    {"SELECT MIN({a}) FROM t WHERE {aw} > {av} AND {bw} BETWEEN {bv} AND {bx}", {}},
    {"SELECT TOP 3 {a}, id FROM t WHERE {bw} <= {bx} ORDER BY {a}", {0}},
    {"SELECT TOP 2 {a}, id FROM t WHERE {bw} = {bv} ORDER BY {a} DESC, id", {0, 1}},
    {"SELECT q.id FROM q WHERE EXISTS (SELECT 1 FROM t WHERE t.{aw} = q.id AND t.{bw} BETWEEN "
     "{bv} AND {bx})",
     {}},
    {"SELECT q.id, q.name FROM q WHERE NOT EXISTS (SELECT * FROM t WHERE t.{bw} = q.id AND "
     "t.{aw} < {ax})",
     {}},
    {"SELECT q.id FROM q WHERE EXISTS (SELECT t.id, 'x' FROM t WHERE t.{aw} >= q.id AND t.{bw} = "
     "{bv} AND 10 / (t.v - 3) > 0)",
     {}},
    {"SELECT COUNT(*) FROM q WHERE q.g = 1 AND NOT EXISTS (SELECT TOP 0 1 FROM t WHERE t.{aw} = "
     "q.id)",
     {}},
    // The row that passes first decides whether the subquery fails.
    {"SELECT q.id FROM q WHERE EXISTS (SELECT 10 / (t.v - 3) FROM t WHERE t.{aw} BETWEEN q.id AND "
     "{ax} AND t.{bw} >= {bv})",
     {}},
};

std::string fill_two(std::string sql, const std::string& a, const std::string& b, bool forced,
                     std::pair<int, int> av, std::pair<int, int> bv) {
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"{aw}", forced ? a + " + 0" : a},
                                                        {"{bw}", forced ? b + " + 0" : b},
                                                        {"{a}", a},
                                                        {"{b}", b},
                                                        {"{av}", std::to_string(av.first)},
                                                        {"{ax}", std::to_string(av.second)},
                                                        {"{bv}", std::to_string(bv.first)},
                                                        {"{bx}", std::to_string(bv.second)}})
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
  return sql;
}

// `every` > 1: one statement in that many.
void expect_two_keys_agree(Conn& db, size_t every = 1) {
  size_t n = 0;
  for (const Shape& shape : kTwoKeys)
    for (const char* a : kKeys)
      for (const char* b : kKeys) {
        if (std::string(a) == b) continue;
        const auto& as = kValues.at(a);
        const auto& bs = kValues.at(b);
        for (size_t i = 0; i < 2; ++i)
          for (size_t j = 0; j < 2; ++j) {
            // A point, a range, and (for the last key values) past the keys held.
            const auto av = as[(i + j) % as.size()], bv = bs[(i + 2 * j) % bs.size()];
            if (n++ % every) continue;
            const Shape s{fill_two(shape.sql, a, b, false, av, bv), shape.order};
            expect_same(s, db, s.sql, db, fill_two(shape.sql, a, b, true, av, bv));
          }
        if (::testing::Test::HasFailure()) return;  // one divergence, not hundreds
      }
}

TEST(IndexShapesTest, TwoPinnedKeysGiveWhatTheScanGives) {
  SqlDb a, b;
  Conn fast = Conn::of(a), slow = Conn::of(b);
  make_tables(fast);
  make_tables(slow);
  expect_two_keys_agree(fast);
  // Keys moved and changed, rows deleted, inside a transaction and after
  // its rollback: the entries counted are still the rows'.
  fast.begin();
  slow.begin();
  for (const char* key : kKeys) {
    const auto& [v, w] = kValues.at(key)[1];
    for (const std::string& write : {kWrites[1], kWrites[2], kWrites[3]})
      expect_write_agrees(fast, slow, fill(write, key, false, v, w));
  }
  expect_two_keys_agree(fast, 2);
  fast.rollback();
  slow.rollback();
  expect_two_keys_agree(fast, 3);
}

// Joins probing t through an index where the statement reads nothing of t
// but the key, so that its entries stand for its rows, and neighbours that
// read more of t: NULL and repeated outer keys, LEFT JOIN's unmatched rows,
// a second join after it, failures of the output and of the names.
const std::vector<Shape> kUnreadJoins = {
    {"SELECT COUNT(*) FROM p JOIN t ON t.{kw} = p.id WHERE p.id = {v}", {}},
    {"SELECT COUNT(*), COUNT(t.{k}), SUM(t.{k}), MIN(p.name) FROM p JOIN t ON t.{kw} = p.id "
     "WHERE p.id BETWEEN {v} AND {w}",
     {}},
    {"SELECT p.id, COUNT(t.{k}), COUNT(*) FROM p LEFT JOIN t ON t.{kw} = p.id GROUP BY p.id", {}},
    {"SELECT p.name, t.{k} FROM p LEFT JOIN t ON t.{kw} = p.id AND p.g <> 1 "
     "WHERE p.id IN ({v}, {w}, 600) OR p.id IS NULL",
     {}},
    {"SELECT p.g, COUNT(*) FROM p JOIN t ON t.{kw} = p.id JOIN q ON q.id = p.id GROUP BY p.g", {}},
    {"SELECT DISTINCT p.id, x.{k} FROM p JOIN t AS x ON x.{kw} = p.id WHERE p.id <= {w}", {}},
    {"SELECT TOP 3 p.id FROM p JOIN t ON t.{kw} = p.id WHERE p.id >= {v} ORDER BY p.id DESC", {0}},
    // Reading more of t than the key.
    {"SELECT COUNT(*), SUM(t.v) FROM p JOIN t ON t.{kw} = p.id WHERE p.id <= {w}", {}},
    {"SELECT COUNT(*) FROM p LEFT JOIN t ON t.{kw} = p.id AND t.v = 7 WHERE p.id = {v}", {}},
    {"SELECT p.id FROM p JOIN t ON t.{kw} = p.id WHERE p.id BETWEEN {v} AND {w} "
     "AND EXISTS (SELECT 1 FROM q WHERE q.id = t.v)",
     {}},
    {"SELECT TOP 2 p.id FROM p JOIN t ON t.{kw} = p.id WHERE p.id >= {v} ORDER BY t.v, p.id", {0}},
    {"SELECT p.id, v FROM p JOIN t ON t.{kw} = p.id WHERE p.id BETWEEN {v} AND {w}", {}},
    {"SELECT p.*, t.* FROM p JOIN t ON t.{kw} = p.id WHERE p.id = {w}", {}},
    // Failures: the output's on a joined row, and names.
    {"SELECT COUNT(*), SUM(10 / (p.g - 1)) FROM p JOIN t ON t.{kw} = p.id "
     "WHERE p.id BETWEEN {v} AND {w}",
     {}},
    {"SELECT COUNT(id) FROM p JOIN t ON t.{kw} = p.id WHERE p.id = {v}", {}},
    {"SELECT COUNT(*) FROM p JOIN t ON t.{kw} = p.id WHERE p.id = {v} AND t.nosuch = 1", {}},
};

void expect_unread_joins_agree(Conn& db) {
  for (const Shape& shape : kUnreadJoins)
    for (const char* key : kKeys)
      for (const auto& [v, w] : kValues.at(key)) {
        const Shape s{fill(shape.sql, key, false, v, w), shape.order};
        expect_same(s, db, s.sql, db, s.sql);
        expect_same(s, db, s.sql, db, fill(shape.sql, key, true, v, w));
        if (::testing::Test::HasFailure()) return;  // one divergence, not hundreds
      }
}

TEST(IndexShapesTest, JoinsCountingEntriesGiveWhatTheScanGives) {
  SqlDb a, b;
  Conn fast = Conn::of(a), slow = Conn::of(b);
  make_tables(fast);
  make_tables(slow);
  expect_unread_joins_agree(fast);
  // Rows moved, keys changed, rows deleted and added by a transaction still
  // open, then after its rollback.
  fast.begin();
  slow.begin();
  for (const char* key : kKeys) {
    const auto& [v, w] = kValues.at(key)[1];
    for (const std::string& write : {kWrites[1], kWrites[2], kWrites[3], kWrites[4]})
      expect_write_agrees(fast, slow, fill(write, key, false, v, w));
  }
  fast.exec("DELETE FROM p WHERE id = 3; UPDATE p SET id = 41 WHERE id = 4");
  expect_unread_joins_agree(fast);
  fast.rollback();
  slow.rollback();
  expect_unread_joins_agree(fast);
}

// OFFSET over an index read in key order, where the rows it drops are
// passed over as entries: from none to past the end, over a unique key and
// over runs of equal keys, after keys moved, rows deleted and rows added.
TEST(IndexShapesTest, OffsetOverTheKeyOrderGivesWhatTheScanGives) {
  SqlDb a;
  Conn db = Conn::of(a);
  // k unique, d in runs of 7; neither ever NULL.
  db.exec("CREATE TABLE o (id INT, k INT, d INT, s VARCHAR(400))");
  for (int start = 0; start < 600; start += 200) {
    std::string values;
    for (int i = start; i < start + 200; ++i)
      values += (i > start ? ", (" : "(") + std::to_string(i) + ", " +
                std::to_string(i * 389 % 600) + ", " + std::to_string(i % 86) + ", 's" +
                std::to_string(i) + "')";
    db.exec("INSERT INTO o VALUES " + values);
  }
  db.exec("CREATE INDEX o_k ON o (k); CREATE INDEX o_d ON o (d)");
  const std::vector<Shape> shapes = {
      {"SELECT {k}, id FROM o ORDER BY {k} OFFSET {n} ROWS FETCH NEXT {m} ROWS ONLY", {0}},
      {"SELECT id, {k} FROM o ORDER BY {k} OFFSET {n} ROWS", {1}},
      {"SELECT {k}, s FROM o ORDER BY {k} DESC OFFSET {n} ROWS FETCH NEXT {m} ROWS ONLY", {0}},
      {"SELECT {k}, id FROM o WHERE id % 3 = 1 ORDER BY {k} OFFSET {n} ROWS FETCH NEXT {m} ROWS "
       "ONLY",
       {0}},
      {"SELECT {k}, id FROM o ORDER BY {k}, id OFFSET {n} ROWS FETCH NEXT {m} ROWS ONLY", {0, 1}},
  };
  auto check = [&] {
    for (const Shape& shape : shapes)
      for (const char* key : {"k", "d"})
        for (int n : {0, 1, 6, 7, 250, 599, 600, 601, 5000, 70000})
          for (int m : {1, 9}) {
            auto put = [](std::string text, const std::string& from, const std::string& to) {
              for (size_t at = text.find(from); at != std::string::npos;
                   at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
              return text;
            };
            std::string sql =
                put(put(shape.sql, "{n}", std::to_string(n)), "{m}", std::to_string(m));
            // The ORDER BY key forced to the scan; the output column keeps its name.
            const std::string forced =
                put(put(sql, "ORDER BY {k}", "ORDER BY {k} + 0"), "{k}", key);
            sql = put(sql, "{k}", key);
            expect_same(Shape{sql, shape.order}, db, sql, db, forced);
          }
  };
  check();
  db.exec(
      "UPDATE o SET s = s || REPLICATE('m', 300) WHERE id % 5 = 2;"
      "UPDATE o SET k = k + 1000, d = d + 1 WHERE id % 9 = 4;"
      "DELETE FROM o WHERE id % 13 = 6;"
      "INSERT INTO o VALUES (900, 2000, 3, 'a'), (901, -5, 3, 'b'), (902, 2001, 0, 'c')");
  check();
}

// ---------------------------------------------------------------------------
// MERGE whose ON pins the target's indexed columns with the source row's
// values: each statement through the indexes against its forced-scan twin
// (each `[col]` of ON written `col + 0`) reading whole tables, on two
// databases kept in step: keyed and unkeyed ON, every action, keys that are
// NULL, repeated, Floats or texts, a source that is the target, rows
// matched twice that grow and move, and rows that fail half way.
//  tm (id, u, g, v, note): 300 rows, indexes on u (unique, scattered, some
//    NULL), g (7 values) and id (the primary key); v below 1000 by a CHECK.
//    Without the key's index, 60 more rows repeat keys of others (u above
//    300), so that a change made to every row of its key shows.
//  src: a few rows whose keys match one, several or no rows of tm.

void make_merge_tables(Conn& c, bool key_index = true) {
  c.exec(
      "CREATE TABLE tm (id INT PRIMARY KEY, u INT, g INT, v INT CHECK (v < 1000), "
      "note VARCHAR(300));"
      "CREATE INDEX tm_u ON tm (u); CREATE INDEX tm_g ON tm (g);"
      "CREATE TABLE src (id INT, u INT, g INT, v INT, fu FLOAT, tu VARCHAR(10))");
  if (key_index) c.exec("CREATE INDEX tm_id ON tm (id)");
  std::string rows;
  for (int i = 0; i < 300; ++i)
    rows += std::string(i ? ", " : "") + "(" + std::to_string(i) + ", " +
            (i % 41 == 3 ? std::string("NULL") : std::to_string(i * 37 % 300)) + ", " +
            std::to_string(i % 7) + ", " + std::to_string(i % 10) + ", 'n" + std::to_string(i) +
            "')";
  c.exec("INSERT INTO tm VALUES " + rows);
  if (!key_index) c.exec("INSERT INTO tm SELECT id, u + 300, g, v, note FROM tm WHERE id % 5 = 0");
  // Rows moved by longer notes, and rows gone.
  c.exec(
      "UPDATE tm SET note = note || REPLICATE('x', 250) WHERE id % 13 = 5;"
      "DELETE FROM tm WHERE id % 29 = 7");
  c.exec(
      "INSERT INTO src VALUES (1, 5, 2, 1, 5.0, '5'), (2, NULL, 3, 2, NULL, NULL),"
      "(3, 999, 4, 3, 999.5, 'x'), (4, 37, 1, 4, 37.0, '37'), (5, 37, 1, 5, 37.5, '37'),"
      "(6, 74, NULL, 6, 74.0, 'a'), (7, -3, 6, 7, -3.0, '-3'), (8, 999, 0, 8, 1.0, '999'),"
      "(9, 111, 5, 9, 111.0, '111'), (10, 259, 3, 0, 259.0, '259')");
}

const char* const kMerges[] = {
    // Keyed by a unique key: updates, and inserts (twice for a repeated
    // source key: the inserted row is not matched again).
    "MERGE INTO tm USING src ON [tm.u] = src.u "
    "WHEN MATCHED THEN UPDATE SET v = src.v, note = 'm' "
    "WHEN NOT MATCHED THEN INSERT (id, u, g, v) VALUES (src.id + 1000, src.u, src.g, src.v);",
    // The row of u 37 matched by two source rows: each change grows it, and
    // it moves.
    "MERGE INTO tm USING src ON [tm.u] = src.u "
    "WHEN MATCHED THEN UPDATE SET note = tm.note || REPLICATE('y', 40 * src.id);",
    // Failing half way, on the third change: a CHECK.
    "MERGE INTO tm USING src ON [tm.u] = src.u WHEN MATCHED THEN UPDATE SET v = src.v * 200;",
    // Keyed by a key of many rows, with a term the index does not answer.
    "MERGE INTO tm USING src ON [tm.g] = src.g AND tm.v > 4 "
    "WHEN MATCHED AND src.v = 1 THEN DELETE "
    "WHEN MATCHED THEN UPDATE SET v = tm.v + src.v;",
    // Two pinned columns, aliases, deletes.
    "MERGE INTO tm AS x USING src AS y ON y.u = [x.u] AND [x.g] = y.g "
    "WHEN MATCHED THEN DELETE "
    "WHEN NOT MATCHED AND y.g IS NOT NULL THEN INSERT (id, u, v) VALUES (y.id + 2000, y.u, 0);",
    // An unqualified target column; a literal pin beside a source value.
    "MERGE INTO tm USING src ON [u] = src.u AND [tm.g] = 2 "
    "WHEN MATCHED THEN UPDATE SET note = 'g2';",
    // Ranges and lists of source values.
    "MERGE INTO tm USING src ON [tm.u] BETWEEN src.g AND src.u "
    "WHEN MATCHED AND tm.v = 9 THEN UPDATE SET note = 'between';",
    "MERGE INTO tm USING src ON [tm.u] IN (src.u, src.g, 7) AND [tm.id] > src.id "
    "WHEN MATCHED THEN UPDATE SET v = 500;",
    // Keys no index answers: Floats and texts.
    "MERGE INTO tm USING src ON [tm.u] = src.fu WHEN MATCHED THEN UPDATE SET note = 'f';",
    "MERGE INTO tm USING src ON [tm.u] = src.tu WHEN MATCHED THEN UPDATE SET note = 't';",
    // No pin: OR, and an ON that may fail.
    "MERGE INTO tm USING src ON tm.u = src.u OR tm.g = src.v "
    "WHEN MATCHED AND tm.v = 0 THEN UPDATE SET v = 1;",
    "MERGE INTO tm USING src ON [tm.u] = src.u AND 10 / (tm.v - 5) > 0 "
    "WHEN MATCHED THEN UPDATE SET note = 'div';",
    "MERGE INTO tm USING src ON [tm.u] = src.nosuch WHEN MATCHED THEN DELETE;",
    // Failing half way: an evaluation error of a SET value.
    "MERGE INTO tm USING src ON [tm.g] = src.g WHEN MATCHED THEN UPDATE SET v = 10 / (src.v - 4);",
    "MERGE INTO tm USING src ON [tm.id] = src.id + 1000 WHEN MATCHED THEN DELETE;",
    // The target as its own source.
    "MERGE INTO tm USING tm AS s2 ON [tm.u] = s2.g "
    "WHEN MATCHED AND s2.v = 2 THEN UPDATE SET note = 'self' "
    "WHEN NOT MATCHED AND s2.id < 20 THEN INSERT (id, u, g, v) VALUES (s2.id + 5000, s2.g, s2.u, "
    "1);",
    "MERGE INTO tm USING src ON [tm.id] = src.id WHEN MATCHED THEN DELETE;",
    // Rows matched by two source rows (g 1 and g 3): each change grows the
    // row, which moves; or the second deletes what the first grew.
    "MERGE INTO tm USING src ON [tm.g] = src.g AND tm.v < 3 "
    "WHEN MATCHED AND src.id = 10 THEN DELETE "
    "WHEN MATCHED THEN UPDATE SET note = REPLICATE('z', 150 + src.id), v = tm.v + src.v;",
};

// The statement with each `[col]` written `col`, or `col + 0`.
std::string merge_sql(const std::string& shape, bool forced) {
  static const std::regex marked(R"(\[([^\]]+)\])");
  return std::regex_replace(shape, marked, forced ? "$1 + 0" : "$1");
}

// Every MERGE through the indexes on `fast` against its forced-scan twin on
// `slow`: the same outcome and the same rows of tm after it, and reads by
// tm's indexes that agree.
void expect_merges_agree(Conn& fast, Conn& slow) {
  int succeeded = 0;
  for (const char* shape : kMerges) {
    const std::string sql = merge_sql(shape, false), twin = merge_sql(shape, true);
    SCOPED_TRACE(sql);
    const Answer a = ask(fast, sql, false);
    const Answer b = ask(slow, twin, true);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.affected, b.affected);
    EXPECT_EQ(fast.rows("tm"), slow.rows("tm"));
    if (a.error.empty()) ++succeeded;
    for (const std::string& read :
         {std::string("SELECT id, u, g, v, note FROM tm WHERE u IN (5, 37, 74, 999, 1999)"),
          std::string("SELECT COUNT(*), SUM(v), MIN(id) FROM tm WHERE g = 3"),
          std::string("SELECT id, v FROM tm WHERE id >= 1000")})
      expect_same(Shape{read, {}}, fast, read, slow, read);
  }
  EXPECT_GE(succeeded, 12) << "most statements compare real changes";
}

TEST(IndexShapesTest, MergeGivesWhatItsForcedScanTwinGives) {
  SqlDb a, b;
  Conn fast = Conn::of(a), slow = Conn::of(b);
  make_merge_tables(fast);
  make_merge_tables(slow);
  expect_merges_agree(fast, slow);
}

TEST(IndexShapesTest, MergeWithoutAnIndexOnTheKeyGivesWhatItsTwinGives) {
  SqlDb a, b;
  Conn fast = Conn::of(a), slow = Conn::of(b);
  make_merge_tables(fast, false);
  make_merge_tables(slow, false);
  expect_merges_agree(fast, slow);
}

TEST(IndexShapesTest, MergeInsideATransactionThatRollsBack) {
  SqlDb a, b;
  Conn fast = Conn::of(a), slow = Conn::of(b);
  make_merge_tables(fast);
  make_merge_tables(slow);
  const auto before = fast.rows("tm");
  fast.begin();
  slow.begin();
  expect_merges_agree(fast, slow);
  fast.rollback();
  slow.rollback();
  EXPECT_EQ(fast.rows("tm"), before);
  EXPECT_EQ(slow.rows("tm"), before);
  // The indexes were put back with the rows: the same statements again.
  expect_merges_agree(fast, slow);
}

// ---------------------------------------------------------------------------
// A correlated EXISTS is planned on its first outer row and answered for the
// later ones from that plan: each statement, for every outer row, against
// its forced-scan twin (each `[col]` written `col + 0`) reading whole
// tables. The first outer row's key is NULL; other keys have no inner rows,
// one has more entries than a read through the index may take, and some are
// Floats or texts, which no index key can be. Ranges that no outer row
// decides are read once per statement; ranges that one does are not reused.
//  c (id, pid, u, v): 3,000 rows indexed on pid (30 rows a key, 1,000 of
//    key 7) and u (unique, scattered, some NULL).
//  o (id, k, g, f, s): the outer rows.

void make_exists_tables(Conn& c) {
  c.exec(
      "CREATE TABLE c (id INT, pid INT, u INT, v INT);"
      "CREATE INDEX c_pid ON c (pid); CREATE INDEX c_u ON c (u)");
  for (int start = 0; start < 3000; start += 500) {
    std::string values;
    for (int i = start; i < start + 500; ++i)
      values += std::string(i > start ? ", (" : "(") + std::to_string(i) + ", " +
                (i >= 2000 ? "7" : std::to_string(i % 100)) + ", " +
                (i % 97 == 5 ? std::string("NULL") : std::to_string(i * 389 % 3000)) + ", " +
                std::to_string(i % 13) + ")";
    c.exec("INSERT INTO c VALUES " + values);
  }
  c.exec(
      "CREATE TABLE o (id INT, k INT, g INT, f FLOAT, s VARCHAR(10));"
      "INSERT INTO o VALUES (1, NULL, 1, 3.0, 'x'), (2, 3, 0, 3.0, '3'), (3, 150, 1, 150.5, 'a'),"
      "(4, 45, 2, 45.0, '45'), (5, 3, 1, 3.5, 'b'), (6, NULL, 0, NULL, NULL), (7, 7, 1, 7.0, '7'),"
      "(8, -4, 2, -4.0, '-4'), (9, 99, 0, 99.0, '99'), (10, 0, 1, 0.0, '0'), (11, 12, 12, 12.0, "
      "'c'), (12, 61, 0, 61.25, '61'), (13, 200, 2, 200.0, 'd'), (14, 45, 1, 45.0, '45')");
}

const char* const kCorrelatedExists[] = {
    // The range is the outer row's key.
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k)",
    "SELECT o.id, o.s FROM o WHERE NOT EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k AND c.v > 10)",
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.u] BETWEEN o.k * 20 AND o.k * 20 + "
    "5 AND c.v <> o.g)",
    "SELECT o.id FROM o WHERE NOT EXISTS (SELECT 1 FROM c WHERE [c.u] > o.k * 29 AND c.v = 1)",
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] IN (o.k, o.g, NULL) AND c.v = "
    "o.g)",
    // Key 7's entries are more than the index read takes: the scan answers.
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k AND c.v = 12 AND "
    "c.id > 2990)",
    // A literal range read once, the outer key then finding its rows.
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k AND [c.u] < 40)",
    "SELECT o.id FROM o WHERE NOT EXISTS (SELECT 1 FROM c WHERE [c.u] < 60 AND [c.pid] IN (o.k, "
    "o.g))",
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] >= o.k AND [c.u] BETWEEN 10 "
    "AND 30 AND c.v = o.g)",
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k + c.v AND [c.u] < 90)",
    // Keys that are Floats or texts on some outer rows.
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] = CASE WHEN o.g = 0 THEN o.f "
    "ELSE o.k END)",
    "SELECT o.id FROM o WHERE NOT EXISTS (SELECT 1 FROM c WHERE [c.pid] = CASE WHEN o.g = 1 THEN "
    "o.s ELSE o.k END)",
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.u] < 40 AND [c.pid] = CASE WHEN "
    "o.g = 2 THEN o.s ELSE o.f END)",
    // A WHERE that fails on some rows, which count as not passing.
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k AND 10 / (c.v - o.g) > "
    "2)",
    // Outputs of columns and literals; TOP and FETCH.
    "SELECT o.id FROM o WHERE EXISTS (SELECT c.id, c.u, 'x' FROM c WHERE [c.pid] = o.k AND c.v = "
    "o.g)",
    "SELECT o.id FROM o WHERE EXISTS (SELECT * FROM c WHERE [c.u] = o.k * 3)",
    "SELECT o.id FROM o WHERE EXISTS (SELECT TOP 1 c.v FROM c WHERE [c.pid] = o.g)",
    "SELECT o.id FROM o WHERE NOT EXISTS (SELECT TOP 0 1 FROM c WHERE [c.pid] = o.k)",
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k ORDER BY c.id OFFSET 0 "
    "ROWS FETCH NEXT 1 ROWS ONLY)",
    // The same subquery twice, and in the select list beside WHERE.
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k AND c.v = 2) AND NOT "
    "EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.g) OR EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k "
    "AND c.v = 2)",
    "SELECT o.id, CASE WHEN EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k AND c.v = 4) THEN 1 ELSE 0 "
    "END FROM o WHERE EXISTS (SELECT 1 FROM c WHERE [c.pid] = o.k AND c.v = 4) OR o.g = 1",
    // Outer rows of a join, of groups, and of a subquery run per outer row.
    "SELECT o.id, o2.id FROM o JOIN o AS o2 ON o2.g = o.g WHERE EXISTS (SELECT 1 FROM c WHERE "
    "[c.pid] = o2.k AND c.v = o.g)",
    "SELECT o.k, COUNT(*) FROM o GROUP BY o.k HAVING NOT EXISTS (SELECT 1 FROM c WHERE [c.pid] = "
    "o.k AND c.v = 3)",
    "SELECT o.id FROM o WHERE EXISTS (SELECT 1 FROM o AS o2 WHERE o2.g = o.g AND EXISTS (SELECT 1 "
    "FROM c WHERE [c.pid] = o2.k AND c.v = o.id))",
};

// Every statement of kCorrelatedExists against its twin and itself reading
// whole tables.
void expect_correlated_exists_agree(Conn& db) {
  for (const char* shape : kCorrelatedExists) {
    const std::string sql = merge_sql(shape, false);
    expect_same(Shape{sql, {}}, db, sql, db, sql);
    expect_same(Shape{sql, {}}, db, sql, db, merge_sql(shape, true));
  }
}

TEST(IndexShapesTest, CorrelatedExistsGivesWhatTheScanGivesForEveryOuterRow) {
  SqlDb a;
  Conn db = Conn::of(a);
  make_exists_tables(db);
  expect_correlated_exists_agree(db);
  // Rows changed between statements, inside a transaction and after it
  // rolls back: each statement plans on the rows it sees.
  db.begin();
  db.exec(
      "INSERT INTO c VALUES (5000, 150, 7, 2), (5001, -4, 5001, 12), (5002, 200, 33, 4);"
      "DELETE FROM c WHERE pid = 45 OR u < 20;"
      "UPDATE c SET pid = 99, v = 3 WHERE pid = 3 AND v < 6;"
      "UPDATE c SET u = u + 7000 WHERE u BETWEEN 20 AND 39");
  expect_correlated_exists_agree(db);
  db.rollback();
  expect_correlated_exists_agree(db);
}

// Under a memory limit that leaves room for a few rows, a correlated EXISTS
// answered from its plan fails or succeeds as its forced-scan twin does: the
// outer rows held, then each subquery run's first passing row, charged and
// given back run by run.
TEST(IndexShapesTest, CorrelatedExistsMeetsTheMemoryLimitAsTheScanDoes) {
  SqlDb a;
  Conn db = Conn::of(a);
  make_exists_tables(db);
  // A subquery row of a long text: its charge is the largest the statement
  // makes, and the first outer row finds none.
  const std::string shape = "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT c.id, '" +
                            std::string(2000, 'x') + "' FROM c WHERE [c.pid] = o.k AND c.v > o.g)";
  const std::string sql = merge_sql(shape, false), twin = merge_sql(shape, true);
  const Answer whole = ask(db, sql, false);
  ASSERT_EQ(whole.error, "");
  // Rooms from none to more than the statement holds at once (the charges
  // take just what they need once a whole chunk does not fit).
  std::set<std::string> outcomes;
  for (std::uint64_t room = 0; room < 8192; room += 8) {
    SCOPED_TRACE(room);
    set_memory_limit(memory_in_use() + room);
    const Answer fast = ask(db, sql, false);
    const Answer slow = ask(db, twin, true);
    set_memory_limit(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(fast.error, slow.error);
    EXPECT_EQ(fast.rows, slow.rows);
    outcomes.insert(fast.error.empty() ? "answered" : fast.error);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(outcomes.size(), 2u) << "both the limit's refusal and the answer";
}

// What a statement keeps of a subquery's runs (an answer that reads no outer
// row, the rows of a literal range, the plan) is that subquery's alone: each
// block binds its own copy of its conditions, and a later copy may take the
// address of one already let go. c.v is never 99 and often 3.
TEST(IndexShapesTest, WhatIsKeptOfASubqueryIsItsOwn) {
  SqlDb a;
  Conn db = Conn::of(a);
  make_exists_tables(db);
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT 1 FROM o WHERE o.id = 1 AND EXISTS (SELECT 1 FROM c WHERE c.v = 99) UNION ALL "
       "SELECT 2 FROM o WHERE o.id = 1 AND EXISTS (SELECT 1 FROM c WHERE c.v = 3)",
       {"(2)"}},
      {"SELECT 1 FROM o WHERE o.id = 1 AND EXISTS (SELECT 1 FROM c WHERE c.pid = o.k + 1 AND "
       "c.u < 40) UNION ALL SELECT 2 FROM o WHERE o.id = 2 AND EXISTS (SELECT 1 FROM c WHERE "
       "c.pid = o.k AND c.u < 3000)",
       {"(2)"}},
      // In stages: the join's ON is bound and let go before the WHERE is.
      {"SELECT COUNT(*) FROM o RIGHT JOIN o AS o2 ON o2.id = o.id AND EXISTS (SELECT 1 FROM c "
       "WHERE c.v = 99) WHERE EXISTS (SELECT 1 FROM c WHERE c.v = 3) AND o.id IS NULL",
       {"(14)"}},
      // A subquery inside one run per outer row: every run binds it anew.
      {"SELECT o.id FROM o WHERE o.id < 6 AND EXISTS (SELECT 1 FROM o AS o2 WHERE o2.id = o.id AND "
       "(EXISTS (SELECT 1 FROM c WHERE c.pid = o2.k + 1 AND c.v = 99) OR EXISTS (SELECT 1 FROM c "
       "WHERE c.pid = o2.k AND c.u < 3000)))",
       {"(2)", "(4)", "(5)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = db.run(c.sql);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(sorted(render(r->rows)), c.rows);
  }
}

// ---------------------------------------------------------------------------
// A seeded random mix: conditions of one to three terms on a key and other
// columns, under aggregates, ORDER BY with TOP or OFFSET/FETCH, GROUP BY,
// DISTINCT, joins and EXISTS, with writes between them.

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  // A value near those the key holds, now and then NULL.
  std::string value(const std::string& key) {
    if (chance(4)) return "NULL";
    const int high = key == "u" ? 2100 : key == "r2" ? 520 : key == "r200" ? 9 : 2;
    return std::to_string(pick(high + 4) - 2);
  }

  // One condition; `forced` writes the key as `k + 0`.
  struct Term {
    std::string indexed, forced;
  };
  Term term(const std::string& key, const std::string& prefix) {
    const std::string k = prefix + key, kf = prefix + key + " + 0";
    auto both = [&](const std::string& tail) { return Term{k + tail, kf + tail}; };
    switch (pick(10)) {
      case 0:
      case 1:
        return both(" = " + value(key));
      case 2:
        return both(" IN (" + value(key) + ", " + value(key) + ", " + value(key) + ")");
      case 3: {
        return both(" BETWEEN " + value(key) + " AND " + value(key));
      }
      case 4:
        return both(std::string(chance(50) ? " < " : " >= ") + value(key));
      case 5:
        return both(chance(70) ? " IS NOT NULL" : " IS NULL");
      case 6: {
        const std::string other = prefix + "v = " + std::to_string(pick(13));
        return Term{other, other};
      }
      case 7: {
        const std::string other = prefix + "id > " + std::to_string(pick(1000));
        return Term{other, other};
      }
      case 8: {
        const std::string other = prefix + "s LIKE 's" + std::to_string(pick(10)) + "%'";
        return Term{other, other};
      }
      default:
        return both(" <= " + value(key));
    }
  }

  // One to three terms under AND, now and then one OR.
  Term where(const std::string& key, const std::string& prefix = "") {
    Term w = term(key, prefix);
    for (int n = pick(3); n > 0; --n) {
      const Term next = term(chance(80) ? key : kKeys[pick(4)], prefix);
      const std::string op = chance(85) ? " AND " : " OR ";
      w.indexed += op + next.indexed;
      w.forced += op + next.forced;
    }
    return w;
  }

  // A statement: its shape, and its forced-scan twin.
  struct Statement {
    Shape shape;
    std::string forced;
    bool write = false;
  };

  Statement next() {
    const std::string key = kKeys[pick(4)];
    const Term w = where(key);
    const std::string v = value(key);
    auto make = [&](const std::string& head, const std::string& tail, std::vector<size_t> order) {
      return Statement{Shape{head + w.indexed + tail, std::move(order)}, head + w.forced + tail};
    };
    const std::string dir = chance(50) ? " DESC" : "";
    switch (pick(12)) {
      case 0:
        return make("SELECT COUNT(*), SUM(v), MIN(id), MAX(" + key + ") FROM t WHERE ", "", {});
      case 1:
        return make("SELECT MIN(" + key + "), MAX(" + key + ") FROM t WHERE ", "", {});
      case 2: {
        const std::string top = "SELECT TOP " + std::to_string(1 + pick(12)) + " ";
        return chance(50) ? make(top + key + ", id FROM t WHERE ", " ORDER BY " + key + dir, {0})
                          : make(top + "id, " + key + " FROM t WHERE ", " ORDER BY id" + dir, {0});
      }
      case 3:
        return make("SELECT " + key + ", id, v FROM t WHERE ",
                    " ORDER BY " + key + dir + ", id OFFSET " + std::to_string(pick(20)) +
                        " ROWS FETCH NEXT " + std::to_string(1 + pick(15)) + " ROWS ONLY",
                    {0, 1});
      case 4:
        return make("SELECT " + key + ", COUNT(*), SUM(v) FROM t WHERE ", " GROUP BY " + key, {});
      case 5:
        return make("SELECT DISTINCT v FROM t WHERE ", "", {});
      case 6: {
        const int at = pick(90) - 5;
        const std::string on_p[] = {
            "p.id BETWEEN " + std::to_string(at) + " AND " + std::to_string(at + pick(8)),
            "p.id IN (" + v + ", " + std::to_string(at) + ")", "p.g = " + std::to_string(pick(3))};
        const std::string join = chance(50) ? " JOIN " : " LEFT JOIN ";
        const std::string head =
            "SELECT p.id, t.id, t.v FROM p" + join + "t ON t." + key + " = p.id WHERE ";
        const std::string head_forced =
            "SELECT p.id, t.id, t.v FROM p" + join + "t ON t." + key + " + 0 = p.id WHERE ";
        const std::string cond = chance(50) ? on_p[pick(3)] : "p.id = " + v;
        const std::string inner = chance(50) ? "" : " AND t.v > " + std::to_string(pick(13));
        return Statement{Shape{head + cond + inner, {}}, head_forced + cond + inner};
      }
      case 7: {
        const std::string neg = chance(50) ? "NOT " : "";
        const std::string outer = chance(50) ? "" : "q.id = " + v + " AND ";
        const Term inner = where(key, "t.");
        const std::string head = "SELECT q.id, q.g FROM q WHERE " + outer + neg +
                                 "EXISTS (SELECT 1 FROM t WHERE t." + key;
        return Statement{Shape{head + " = q.id AND " + inner.indexed + ")", {}},
                         head + " + 0 = q.id AND " + inner.forced + ")"};
      }
      case 8:
        return make("SELECT id, 10 / (v - " + std::to_string(pick(13)) + ") FROM t WHERE ", "", {});
      case 9: {
        Statement s = make("UPDATE t SET v = v + 1, s = s || 'q' WHERE ", "", {});
        s.write = true;
        return s;
      }
      case 10: {
        Statement s = chance(50) ? make("UPDATE t SET " + key + " = " + key + " + 1 WHERE ", "", {})
                                 : make("DELETE FROM t WHERE id % 7 = 1 AND (", ")", {});
        s.write = true;
        return s;
      }
      default:
        return make("SELECT TOP 5 * FROM t WHERE ", "", {});
    }
  }

  // A MERGE into t whose ON pins a key of t with q's id, with more terms on t.
  Statement merge() {
    const std::string key = kKeys[pick(4)];
    const Term w = where(key, "t.");
    const std::string tail =
        ") WHEN MATCHED AND q.g = 2 AND t.v > 10 THEN DELETE "
        "WHEN MATCHED AND t.v < 3 THEN UPDATE SET v = t.v + q.g, s = t.s || 'm' "
        "WHEN NOT MATCHED AND q.g <> 1 THEN INSERT (id, " +
        key + ", v, s) VALUES (q.id + 9000, q.id, q.g, q.name);";
    const std::string head = "MERGE INTO t USING q ON t." + key;
    return Statement{Shape{head + " = q.id AND (" + w.indexed + tail, {}},
                     head + " + 0 = q.id AND (" + w.forced + tail, true};
  }

 private:
  std::mt19937 rng_;
};

TEST(IndexShapesTest, RandomShapesGiveWhatTheScanGives) {
  SqlDb a, b;
  Conn fast = Conn::of(a), slow = Conn::of(b);
  make_tables(fast);
  make_tables(slow);
  Generator gen(20261215), merges(20261216);
  for (int i = 0; i < 400; ++i) {
    // Now and then a MERGE whose target rows the keyed ON finds.
    if (i % 8 == 7) {
      const Generator::Statement m = merges.merge();
      expect_write_agrees(fast, slow, m.shape.sql, m.forced);
    }
    const Generator::Statement s = gen.next();
    if (s.write) {
      expect_write_agrees(fast, slow, s.shape.sql);
      continue;
    }
    // Through the indexes, against reading whole tables on the twin database
    // and against the forced-scan twin statement.
    expect_same(s.shape, fast, s.shape.sql, slow, s.shape.sql);
    expect_same(s.shape, fast, s.shape.sql, fast, s.forced);
    if (::testing::Test::HasFailure()) break;  // one divergence, not hundreds
  }
  expect_probes_agree(fast, slow);
}

}  // namespace
}  // namespace marlix::executor::testing
