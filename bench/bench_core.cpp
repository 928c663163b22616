// The database core against SQLite, side by side in one process on the same
// data: seven cases, each run for both engines. After the runs it prints a
// table with each case's time per engine, the ratio MarlixSQL/SQLite and the
// peak resident memory of the process during the case.
//
// Peak memory: the kernel's high-water mark of resident memory is reset
// before each case (after its data is loaded, with freed heap handed back)
// and read after it; the table shows how far it rose above the resident
// memory at the case's start, that is the memory the case itself needed.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engines.h"

namespace marlix::bench {
namespace {

constexpr int kBigRows = 100'000;
constexpr int kSmallRows = 10'000;
constexpr int kMillion = 1'000'000;
constexpr int kGroups = 1'000;
constexpr int kChunk = 1'000;  // rows per loading INSERT

enum class Kind { Marlix, Sqlite };

// --- memory ----------------------------------------------------------------

// A field of /proc/self/status in MiB ("VmHWM:", "VmRSS:"), or -1.
double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    std::string rest;
    std::getline(status, rest);
  }
  return -1;
}

double g_rss_at_start = 0;
double g_run_peak = 0;  // the high-water marks before each reset, combined

double run_peak_mib() { return std::max(g_run_peak, status_mib("VmHWM:")); }

// Hands freed heap back to the system and resets the kernel's resident
// high-water mark, so that the peak read at the end belongs to the case.
void reset_peak_memory() {
  g_run_peak = run_peak_mib();
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  g_rss_at_start = status_mib("VmRSS:");
}

// How far the resident memory rose above its level at the case's start.
double peak_growth_mib() { return status_mib("VmHWM:") - g_rss_at_start; }

// --- data ------------------------------------------------------------------

int64_t v_of(int64_t i) { return (i * 7919) % 100'003; }

// INSERT statements of kChunk rows each for rows [from, to) of `row(i)`.
std::string chunked_inserts(const std::string& table, int from, int to,
                            const std::function<std::string(int)>& row) {
  std::string out;
  for (int i = from; i < to; ++i) {
    if ((i - from) % kChunk == 0) {
      if (i != from) out += ";\n";
      out += "INSERT INTO " + table + " VALUES ";
    } else {
      out += ", ";
    }
    out += '(';
    out += row(i);
    out += ')';
  }
  out += ";\n";
  return out;
}

void load(Engine& e, const std::string& table, int rows,
          const std::function<std::string(int)>& row) {
  constexpr int kPerTransaction = 100'000;
  for (int from = 0; from < rows; from += kPerTransaction) {
    const int to = std::min(rows, from + kPerTransaction);
    e.run_in_one_transaction(chunked_inserts(table, from, to, row));
  }
}

// One engine on its own temporary directory.
struct Db {
  TempDir dir;
  std::unique_ptr<Engine> engine;
  explicit Db(Kind k) {
    if (k == Kind::Marlix) {
      engine = std::make_unique<MarlixEngine>(dir.path());
    } else {
      engine = std::make_unique<SqliteEngine>(dir.path());
    }
  }
};

// Scratch databases for the insert cases.
Engine& scratch(Kind k) {
  static std::map<Kind, std::unique_ptr<Db>> dbs;
  auto& db = dbs[k];
  if (!db) db = std::make_unique<Db>(k);
  return *db->engine;
}

// big: 100,000 rows (id, sid, v) and small: 10,000 rows (id, name), both
// with an index on id; every big row refers to one small row by sid.
Engine& keyed(Kind k) {
  static std::map<Kind, std::unique_ptr<Db>> dbs;
  auto& db = dbs[k];
  if (db) return *db->engine;
  db = std::make_unique<Db>(k);
  Engine& e = *db->engine;
  e.run(
      "CREATE TABLE big (id INT PRIMARY KEY, sid INT, v INT);"
      "CREATE TABLE small (id INT PRIMARY KEY, name VARCHAR(20));");
  load(e, "big", kBigRows, [](int i) {
    return std::to_string(i) + ", " + std::to_string(i % kSmallRows) + ", " +
           std::to_string(v_of(i));
  });
  load(e, "small", kSmallRows,
       [](int i) { return std::to_string(i) + ", 'name" + std::to_string(i) + "'"; });
  e.run("CREATE INDEX big_id ON big (id); CREATE INDEX small_id ON small (id);");
  return e;
}

// m: 1,000,000 rows (id, g, v) with 1,000 groups g and an index on id.
Engine& million(Kind k) {
  static std::map<Kind, std::unique_ptr<Db>> dbs;
  auto& db = dbs[k];
  if (db) return *db->engine;
  db = std::make_unique<Db>(k);
  Engine& e = *db->engine;
  e.run("CREATE TABLE m (id INT, g INT, v INT);");
  load(e, "m", kMillion, [](int i) {
    return std::to_string(i) + ", " + std::to_string(i % kGroups) + ", " + std::to_string(v_of(i));
  });
  e.run("CREATE INDEX m_id ON m (id);");
  return e;
}

// --- cases -------------------------------------------------------------------

void finish(benchmark::State& state, uint64_t items) {
  state.counters["peak_MiB"] = peak_growth_mib();
  state.SetItemsProcessed(static_cast<int64_t>(items));
}

void bulk_insert(benchmark::State& state, Kind k) {
  Engine& e = scratch(k);
  static int table_no = 0;
  reset_peak_memory();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string table = "bulk" + std::to_string(++table_no);
    e.run("CREATE TABLE " + table + " (id INT, v INT, name VARCHAR(20));");
    std::string text;
    for (int i = 0; i < kBigRows; ++i) {
      text += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " +
              std::to_string(v_of(i)) + ", 'n" + std::to_string(i) + "');\n";
    }
    state.ResumeTiming();
    e.run_in_one_transaction(text);
  }
  finish(state, state.iterations() * kBigRows);
}

void autocommit_inserts(benchmark::State& state, Kind k) {
  constexpr int kRows = 10'000;
  Engine& e = scratch(k);
  static int table_no = 0;
  reset_peak_memory();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string table = "auto" + std::to_string(++table_no);
    e.run("CREATE TABLE " + table + " (id INT, v INT);");
    std::vector<std::string> stmts;
    for (int i = 0; i < kRows; ++i) {
      stmts.push_back("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " +
                      std::to_string(v_of(i)) + ");");
    }
    state.ResumeTiming();
    for (const std::string& s : stmts) e.run(s);  // one commit, one sync each
  }
  finish(state, state.iterations() * kRows);
}

void point_lookups(benchmark::State& state, Kind k) {
  Engine& e = keyed(k);
  std::vector<std::string> queries;
  for (int i = 0; i < 1024; ++i) {
    queries.push_back("SELECT v FROM big WHERE id = " +
                      std::to_string((static_cast<int64_t>(i) * 7919) % kBigRows) + ";");
  }
  reset_peak_memory();
  std::size_t n = 0;
  for (auto _ : state) {
    if (e.run(queries[n++ % queries.size()]) != 1) state.SkipWithError("lookup missed");
  }
  finish(state, state.iterations());
}

void scan_filter_aggregate(benchmark::State& state, Kind k) {
  Engine& e = million(k);
  reset_peak_memory();
  for (auto _ : state) {
    if (e.run("SELECT COUNT(*), SUM(v) FROM m WHERE v % 10 = 3;") != 1)
      state.SkipWithError("no aggregate row");
  }
  finish(state, state.iterations() * kMillion);
}

void indexed_join(benchmark::State& state, Kind k) {
  Engine& e = keyed(k);
  reset_peak_memory();
  for (auto _ : state) {
    if (e.run("SELECT big.id, small.name FROM big JOIN small ON big.sid = small.id;") != kBigRows)
      state.SkipWithError("wrong join size");
  }
  finish(state, state.iterations() * kBigRows);
}

void group_by(benchmark::State& state, Kind k) {
  Engine& e = million(k);
  reset_peak_memory();
  for (auto _ : state) {
    if (e.run("SELECT g, COUNT(*), SUM(v) FROM m GROUP BY g;") != kGroups)
      state.SkipWithError("wrong group count");
  }
  finish(state, state.iterations() * kMillion);
}

void reopen(benchmark::State& state, Kind k) {
  Engine& e = million(k);
  reset_peak_memory();
  for (auto _ : state) {
    e.reopen();
    // The first statement after opening: both engines must reach the data.
    if (e.run("SELECT v FROM m WHERE id = 500000;") != 1) state.SkipWithError("row missing");
  }
  finish(state, state.iterations());
}

struct Case {
  const char* name;
  void (*fn)(benchmark::State&, Kind);
  int iterations;  // 0: let the library choose
};

const Case kCases[] = {
    {"bulk_insert_100k_one_txn", bulk_insert, 3},
    {"autocommit_insert_10k", autocommit_inserts, 1},
    {"point_lookup_indexed", point_lookups, 0},
    {"scan_filter_aggregate_1m", scan_filter_aggregate, 3},
    {"join_100k_x_10k_indexed", indexed_join, 3},
    {"group_by_1m_1000_groups", group_by, 3},
    {"reopen_1m_rows", reopen, 3},
};

// Keeps each run's time per iteration and peak memory for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Entry {
    double seconds = 0;
    double peak_mib = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      Entry& e = results[r.run_name.function_name];
      e.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      auto it = r.counters.find("peak_MiB");
      if (it != r.counters.end()) e.peak_mib = it->second.value;
    }
  }
  std::map<std::string, Entry> results;
};

std::string human(double seconds) {
  char buf[32];
  if (seconds >= 1) {
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  } else if (seconds >= 1e-3) {
    std::snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f us", seconds * 1e6);
  }
  return buf;
}

void print_summary(const SummaryReporter& rep) {
  std::printf(
      "\n| case | MarlixSQL | SQLite | ratio MarlixSQL/SQLite | peak growth MiB "
      "MarlixSQL | peak growth MiB SQLite |\n|---|---|---|---|---|---|\n");
  for (const Case& c : kCases) {
    auto m = rep.results.find(std::string(c.name) + "/MarlixSQL");
    auto s = rep.results.find(std::string(c.name) + "/SQLite");
    if (m == rep.results.end() || s == rep.results.end()) continue;
    std::printf("| %s | %s | %s | %.1f | %.0f | %.0f |\n", c.name, human(m->second.seconds).c_str(),
                human(s->second.seconds).c_str(), m->second.seconds / s->second.seconds,
                m->second.peak_mib, s->second.peak_mib);
  }
  std::printf("\nPeak resident memory of the whole run: %.0f MiB\n", run_peak_mib());
}

}  // namespace
}  // namespace marlix::bench

int main(int argc, char** argv) {
  using marlix::bench::Kind;
  for (const auto& c : marlix::bench::kCases) {
    for (Kind k : {Kind::Marlix, Kind::Sqlite}) {
      const std::string name = std::string(c.name) + (k == Kind::Marlix ? "/MarlixSQL" : "/SQLite");
      auto* b = benchmark::RegisterBenchmark(name.c_str(), c.fn, k);
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (c.iterations > 0) b->Iterations(c.iterations);
    }
  }
  benchmark::Initialize(&argc, argv);
  marlix::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  marlix::bench::print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
