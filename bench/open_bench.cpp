// What opening a database costs as its log grows: time and peak memory of
// recovery::open_database (with the index rebuild) after N committed
// transactions, the way a long-running server leaves them.
//
//   open_bench make DIR N      a table of 1,000 rows with an index on id, then
//                              N autocommit UPDATEs of one row each; the pool
//                              is flushed after every commit, as the server
//                              does; closes cleanly.
//   open_bench losers DIR K    opens DIR, leaves K transactions open with a
//                              change each and a few committed ones after
//                              them, makes the log durable and ends the
//                              process without flushing (as a kill -9 would).
//   open_bench open DIR        opens DIR once and prints one JSON line:
//                              seconds, VmHWM in MiB, log bytes, rows, sum.
//   open_bench cache DIR FRAMES RUNS SQL
//                              opens DIR as the server does, with a pool of
//                              FRAMES frames, then runs the statement SQL
//                              RUNS times; prints one JSON line: the
//                              opening's seconds and pages read from the
//                              page file, then each run's milliseconds,
//                              pages and bytes read (the process's rchar).
//
// bench/open_bench.py drives it. Generate on a tmpfs: every commit syncs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/row_codec.h"
#include "executor/executor.h"
#include "recovery/database_open.h"
#include "sql/parser.h"

namespace {

using namespace marlix;

constexpr int kRows = 1000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "open_bench: %s\n", what.c_str());
  std::exit(1);
}

long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      long kib = 0;
      status >> kib;
      return kib;
    }
    std::string rest;
    std::getline(status, rest);
  }
  return -1;
}

// What the process has read through read(2) and its kin so far.
long long rchar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

recovery::OpenDatabase open_dir(const std::string& dir,
                                size_t frames = storage::default_pool_frames()) {
  auto rebuild = [](const recovery::OpenDatabase& d) {
    return executor::Executor(d.catalog, d.pool, d.wal, d.txn_manager)
        .rebuild_indexes(d.saved_index_roots, d.file_pages);
  };
  auto opened = recovery::open_database(dir, rebuild, frames);
  if (!opened.ok()) die("open " + dir + ": " + opened.error());
  return std::move(*opened);
}

// Runs each statement of `sql` as its own transaction; `flush` flushes the
// pool after each commit, as the server does.
std::vector<catalog::Row> run(recovery::OpenDatabase& db, const std::string& sql,
                              bool flush = true) {
  auto stmts = sql::parse_batch(sql);
  if (!stmts.ok()) die(stmts.error());
  executor::Executor ex(db.catalog, db.pool, db.wal, db.txn_manager);
  std::vector<catalog::Row> rows;
  for (sql::Statement& stmt : *stmts) {
    auto t = db.txn_manager->begin();
    if (!t.ok()) die(t.error());
    txn::TxnHandle txn = *t;
    auto r = ex.execute(std::move(stmt), txn);
    if (!r.ok()) die(r.error());
    rows = std::move(r->rows);
    auto c = db.txn_manager->commit(txn.txn_id, txn.last_lsn);
    if (!c.ok()) die(c.error());
    if (flush) (void)db.pool->flush_all();
  }
  return rows;
}

std::string update_of(long i) {
  return "UPDATE acc SET bal = bal + 1 WHERE id = " + std::to_string(i % kRows) + ";";
}

void make(const std::string& dir, long n) {
  std::filesystem::create_directories(dir);
  auto db = open_dir(dir);
  run(db, "CREATE TABLE acc (id INT NOT NULL, bal INT NOT NULL, name VARCHAR(20));");
  run(db, "CREATE INDEX ix_acc_id ON acc (id);");
  std::string ins = "INSERT INTO acc VALUES ";
  for (int i = 0; i < kRows; ++i)
    ins += (i ? ", (" : "(") + std::to_string(i) + ", 0, 'account " + std::to_string(i) + "')";
  run(db, ins + ";");
  // Statements go 500 to a batch, as a client sending many per request.
  for (long i = 0; i < n;) {
    std::string batch;
    for (int k = 0; k < 500 && i < n; ++k, ++i) batch += update_of(i);
    run(db, batch);
  }
}

void losers(const std::string& dir, long k) {
  auto db = open_dir(dir);
  executor::Executor ex(db.catalog, db.pool, db.wal, db.txn_manager);
  if (k > kRows / 2) die("at most 500 losers");
  for (long i = 0; i < k; ++i) {
    auto t = db.txn_manager->begin();
    if (!t.ok()) die(t.error());
    txn::TxnHandle txn = *t;
    // Rows no committed update here touches: the engine's row locks are the
    // server's, not the executor's.
    auto stmts = sql::parse_batch(
        "UPDATE acc SET bal = bal - 1000000 WHERE id = " + std::to_string(kRows / 2 + i) + ";");
    if (!stmts.ok()) die(stmts.error());
    auto r = ex.execute(std::move((*stmts)[0]), txn);
    if (!r.ok()) die(r.error());
    // Committed work after each open one, without the pool's flush.
    run(db, update_of(i), false);
  }
  (void)db.wal->flush_to(db.wal->next_lsn());
  std::_Exit(0);  // no flush of the pool, no catalog save: a kill -9
}

void open_once(const std::string& dir) {
  const auto log_bytes = std::filesystem::file_size(std::filesystem::path(dir) / "marlix.wal");
  const auto t0 = std::chrono::steady_clock::now();
  auto db = open_dir(dir);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long hwm = status_kib("VmHWM:");
  auto rows = run(db, "SELECT COUNT(*), SUM(bal) FROM acc;", false);
  std::printf(
      "{\"seconds\": %.3f, \"vmhwm_mib\": %.1f, \"log_bytes\": %llu, \"rows\": %s, "
      "\"sum\": %s}\n",
      secs, hwm / 1024.0, static_cast<unsigned long long>(log_bytes),
      rows.at(0).at(0).to_string().c_str(), rows.at(0).at(1).to_string().c_str());
}

void cache(const std::string& dir, size_t frames, int runs, const std::string& sql) {
  auto t0 = std::chrono::steady_clock::now();
  auto db = open_dir(dir, frames);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string out = "{\"open_seconds\": " + std::to_string(secs) +
                    ", \"open_pages_read\": " + std::to_string(db.pool->pages_read()) +
                    ", \"runs\": [";
  for (int i = 0; i < runs; ++i) {
    const auto pages = db.pool->pages_read();
    const long long bytes = rchar();
    t0 = std::chrono::steady_clock::now();
    run(db, sql, false);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    out += std::string(i ? ", " : "") + "{\"ms\": " + std::to_string(ms) +
           ", \"pages_read\": " + std::to_string(db.pool->pages_read() - pages) +
           ", \"bytes_read\": " + std::to_string(rchar() - bytes) + "}";
  }
  std::printf("%s]}\n", out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: open_bench make|losers|open DIR [N] | cache DIR FRAMES RUNS SQL");
  const std::string cmd = argv[1], dir = argv[2];
  if (cmd == "make" && argc == 4) {
    make(dir, std::atol(argv[3]));
  } else if (cmd == "losers" && argc == 4) {
    losers(dir, std::atol(argv[3]));
  } else if (cmd == "open") {
    open_once(dir);
  } else if (cmd == "cache" && argc == 6) {
    cache(dir, static_cast<size_t>(std::atol(argv[3])), std::atoi(argv[4]), argv[5]);
  } else {
    die("usage: open_bench make|losers|open DIR [N] | cache DIR FRAMES RUNS SQL");
  }
  std::fflush(stdout);
  std::_Exit(0);  // the process's own memory is not what is measured
}
