// The index rebuild at opening takes back the pages of the trees it replaces,
// so a database opened again and again keeps its page file's size; and a
// kill or power cut in the middle of such a rebuild (a pool far smaller than
// the trees, so that reused pages reach the file while it runs, then every
// page the run changed torn at random) leaves a database that opens with
// every committed row and indexes holding exactly the rows' entries.
//
// MARLIX_CRASH_SEED sets the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/temp_dir.h"
#include "executor/executor.h"
#include "executor/row_store.h"
#include "recovery/child_report.h"
#include "recovery/database_open.h"
#include "recovery/sql_database.h"
#include "recovery/torn_pages.h"
#include "sql/parser.h"
#include "storage/btree.h"

namespace marlix::testing {
namespace {

namespace fs = std::filesystem;
using marlix::test_util::TempDir;

constexpr size_t kTinyPoolFrames = 16;

Result<recovery::OpenDatabase> open(const fs::path& dir,
                                    size_t frames = storage::default_pool_frames()) {
  return recovery::open_database(dir.string(), rebuild, frames);
}

// Every table's rows as (table, rendered values), sorted; and whether every
// index holds exactly the entries of its table's rows ("" when so).
std::pair<std::vector<std::string>, std::string> contents(const recovery::OpenDatabase& db) {
  const executor::RowStore store(db.catalog, db.pool, db.txn_manager);
  auto order = [](const storage::LeafEntry& a, const storage::LeafEntry& b) {
    return std::tie(a.key, a.page_id, a.slot) < std::tie(b.key, b.page_id, b.slot);
  };
  std::vector<std::string> rows;
  std::string mismatches;
  for (const std::string& name : db.catalog->table_names()) {
    auto schema = db.catalog->get_table(name);
    auto scanned = store.sequential_scan_raw(schema->name);
    if (!scanned.ok()) return {{}, name + ": " + scanned.error()};
    for (const auto& r : *scanned) {
      std::string text = name + ":";
      for (const catalog::Value& v : r.values) text += " " + v.to_string();
      rows.push_back(text);
    }
    for (const catalog::IndexInfo& idx : schema->indexes) {
      const size_t col = *schema->col_index(idx.column);
      std::vector<storage::LeafEntry> want;
      for (const auto& r : *scanned)
        if (auto key = executor::index_key(r.values, col))
          want.push_back({*key, r.location.page_id, r.location.slot});
      auto got =
          storage::BTree(db.pool, idx.root_page_id)
              .range_scan(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
      if (!got.ok()) {
        mismatches += idx.name + ": " + got.error() + "\n";
        continue;
      }
      std::sort(want.begin(), want.end(), order);
      std::sort(got->begin(), got->end(), order);
      if (*got != want) mismatches += idx.name + " disagrees with its rows\n";
    }
  }
  std::sort(rows.begin(), rows.end());
  return {rows, mismatches};
}

class RebuildReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = fs::path(tmp_.path()) / "db";
    fs::create_directories(dir_);
    auto db = open(dir_);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(run(*db,
                    "CREATE TABLE t (id INT, v INT, pad VARCHAR(30));"
                    "CREATE INDEX t_id ON t (id); CREATE INDEX t_v ON t (v);"
                    "CREATE TABLE u (id INT); CREATE INDEX u_id ON u (id)")
                    .ok());
    for (int from = 0; from < 4000; from += 500) {
      std::string values;
      for (int i = from; i < from + 500; ++i)
        values += std::string(i > from ? ", " : "") + "(" + std::to_string(i * 7919 % 4000) + ", " +
                  std::to_string(i % 97) + ", 'p" + std::to_string(i) + "')";
      ASSERT_TRUE(run(*db, "INSERT INTO t VALUES " + values).ok());
    }
    ASSERT_TRUE(run(*db, "INSERT INTO u SELECT id FROM t WHERE id < 1500").ok());
    expected_ = contents(*db);
    ASSERT_EQ(expected_.second, "");
  }

  uintmax_t page_file_size() const { return fs::file_size(dir_ / recovery::kPageFileName); }

  TempDir tmp_;
  fs::path dir_;
  std::pair<std::vector<std::string>, std::string> expected_;
};

TEST_F(RebuildReuse, OpeningAgainAndAgainKeepsTheFileSize) {
  uintmax_t first = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("opening " + std::to_string(round));
    auto db = open(dir_, round % 2 ? kTinyPoolFrames : storage::default_pool_frames());
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(contents(*db), expected_);
    if (round == 0) first = page_file_size();
    // Every tree's pages were taken back: not one page more.
    EXPECT_EQ(page_file_size(), first);
  }
}

TEST_F(RebuildReuse, KillsAndPowerCutsInTheRebuildLoseNothing) {
  std::mt19937_64 rng(static_cast<uint64_t>(std::atoi(std::getenv("MARLIX_CRASH_SEED") ?: "7")));
  uintmax_t clean_size = 0;
  {
    auto db = open(dir_);
    ASSERT_TRUE(db.ok()) << db.error();
    clean_size = page_file_size();
  }
  int cut_short = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<uint8_t> before = read_bytes(dir_ / recovery::kPageFileName);
    bool opening = false;
    bool opened = false;
    int status = 0;
    ASSERT_TRUE(run_child_and_kill(
        [&](int fd) {
          write_report_line(fd, "opening");
          auto db = open(dir_, kTinyPoolFrames);
          write_report_line(fd, db.ok() ? "opened" : "error " + db.error());
          ::_exit(0);
        },
        [&] { return opening; }, static_cast<int>(rng() % 40000),
        [&](std::string_view line) {
          if (line == "opening") opening = true;
          if (line == "opened") opened = true;
          EXPECT_FALSE(line.starts_with("error ")) << line;
        },
        &status));
    if (!opened) ++cut_short;
    tear_changed_pages(dir_ / recovery::kPageFileName, before, rng);
    auto db = open(dir_, kTinyPoolFrames);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(contents(*db), expected_);
  }
  EXPECT_GT(cut_short, 0);
  // Pages a cut rebuild left out of every tree are lost to later ones, but
  // no more than the trees hold.
  EXPECT_LT(page_file_size(), clean_size * 2);
}

}  // namespace
}  // namespace marlix::testing
