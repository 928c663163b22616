// Crash harness: a child process runs a seeded random workload of
// transactions (inserts, updates, deletes, table definitions, rollbacks,
// aborts, catalog saves) against one database directory and reports each
// transaction on a pipe: its changes and "commit" before it commits, "ack"
// once the commit returned. The parent kills it with SIGKILL at a random
// moment, reopens the database and checks it against its model: every
// acknowledged commit is there, nothing else is (the commit in flight may be
// either way, as a whole), the database opens, and every chain ends at its
// table's last page without loops. The same directory carries on through all
// rounds, so recovery also meets logs that earlier recoveries wrote to.
//
// Each kill is also a power cut in the middle of page writes: every page the
// round changed in the page file is torn at random, each 4 KiB half kept as
// the round found it, as the child last wrote it, or zeroed (the log keeps
// what was written; its synced part is all a commit relies on).
//
// MARLIX_CRASH_ROUNDS sets the number of rounds (make soak raises it) and
// MARLIX_CRASH_SEED the first seed.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/names.h"
#include "catalog/row_codec.h"
#include "common/temp_dir.h"
#include "recovery/child_report.h"
#include "recovery/database_open.h"
#include "recovery/mini_store.h"
#include "recovery/torn_pages.h"
#include "sql/ast.h"
#include "txn/undo_target.h"

namespace marlix::testing {

using marlix::test_util::TempDir;
namespace {

// A pool far smaller than the pages the runs touch, so that pages are
// evicted (written) between the log's syncs, as on a large database.
constexpr size_t kSmallPoolFrames = 256;

using catalog::Value;

// ---- rows: (id, payload); the payload names its version and has a length
// fixed by the id, so an update can always be made in place.
constexpr size_t kVersionWidth = 8;

size_t payload_length(int64_t id) { return 40 + static_cast<size_t>((id * 7919) % 1400); }

std::string payload(int64_t id, int64_t version) {
  std::string v = std::to_string(version);
  std::string out(kVersionWidth - v.size(), '0');
  out += v;
  out += std::string(payload_length(id), static_cast<char>('a' + (id + version) % 26));
  return out;
}

std::vector<uint8_t> encode(int64_t id, int64_t version) {
  return catalog::serialize_row({Value::Int(id), Value::Text(payload(id, version))});
}

// The (id, version) a stored row holds, or none when it is not one of ours.
std::optional<std::pair<int64_t, int64_t>> decode(const std::vector<uint8_t>& bytes) {
  auto row = catalog::deserialize_row(bytes);
  if (!row.ok() || row->size() != 2 || (*row)[0].kind() != catalog::ValueKind::Int ||
      (*row)[1].kind() != catalog::ValueKind::Text)
    return std::nullopt;
  const int64_t id = (*row)[0].as_int();
  const std::string& text = (*row)[1].as_text();
  if (text.size() < kVersionWidth) return std::nullopt;
  const int64_t version = std::stoll(text.substr(0, kVersionWidth));
  if (text != payload(id, version)) return std::nullopt;
  return std::pair{id, version};
}

// ---- the model: tables by name, rows by id.
struct TableModel {
  bool identity = false;
  size_t columns = 2;
  std::map<int64_t, int64_t> rows;  // id -> version
  bool operator==(const TableModel&) const = default;
};
using Model = std::map<std::string, TableModel>;

// One reported change; applying it to a model gives the state after it.
void apply(Model& m, const std::string& line) {
  std::istringstream in(line);
  std::string op, table;
  in >> op >> table;
  if (op == "create") {
    int ident = 0;
    in >> ident;
    m[table] = TableModel{ident != 0, 2, {}};
  } else if (op == "alter") {
    ++m[table].columns;
  } else if (op == "drop") {
    m.erase(table);
  } else if (op == "truncate") {
    m[table].rows.clear();
  } else {
    int64_t id = 0, version = 0;
    in >> id >> version;
    if (op == "delete")
      m[table].rows.erase(id);
    else
      m[table].rows[id] = version;  // insert or update
  }
}

std::string describe(const Model& m) {
  std::ostringstream out;
  for (const auto& [name, t] : m) {
    out << name << (t.identity ? "(identity)" : "") << " " << t.columns << " columns:";
    for (const auto& [id, v] : t.rows) out << " " << id << "@" << v;
    out << "\n";
  }
  return out.str();
}

// ---- the child.
sql::ColumnDef column(const std::string& name, sql::DataType::Kind kind,
                      std::optional<std::pair<int64_t, int64_t>> identity = std::nullopt) {
  sql::ColumnDef c;
  c.name = name;
  c.data_type = sql::DataType::of(kind);
  c.identity = identity;
  return c;
}

class Child {
 public:
  Child(int fd, uint64_t seed, int64_t first_id) : fd_(fd), rng_(seed), next_id_(first_id) {}

  [[noreturn]] void run(const std::string& dir) {
    auto db = recovery::open_database(dir, {}, kSmallPoolFrames);
    if (!db.ok()) fail("open: " + db.error());
    db_ = &*db;
    MiniStore store(*db);
    store_ = &store;
    load_view();
    for (int64_t seq = 0; seq < 100000; ++seq) transaction(seq);
    ::_exit(0);
  }

 private:
  struct Row {
    StoredRow at;
    int64_t version;
  };
  struct TableView {
    bool identity = false;
    std::map<int64_t, Row> rows;
  };
  using View = std::map<std::string, TableView>;

  [[noreturn]] void fail(const std::string& why) {
    say("error " + why);
    ::_exit(3);
  }
  void say(const std::string& line) { ::marlix::testing::write_report_line(fd_, line); }
  template <class T>
  T check(Result<T> r, const char* what) {
    if (!r.ok()) fail(std::string(what) + ": " + r.error());
    return std::move(r).value();
  }
  void check(Status s, const char* what) {
    if (!s.ok()) fail(std::string(what) + ": " + s.error());
  }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  void load_view() {
    for (const std::string& key : db_->catalog->table_names()) {
      auto schema = db_->catalog->get_table(key);
      TableView t;
      t.identity = schema && !schema->columns.empty() && schema->columns[0].is_identity;
      for (StoredRow& r : check(store_->scan(key), "scan")) {
        auto idv = decode(r.bytes);
        if (!idv) fail("foreign row in " + key);
        t.rows[idv->first] = Row{std::move(r), idv->second};
      }
      view_[key] = std::move(t);
    }
  }

  std::string any_table() {
    auto it = view_.begin();
    std::advance(it, static_cast<long>(pick(view_.size())));
    return it->first;
  }

  void transaction(int64_t seq) {
    txn::TxnHandle h = check(db_->txn_manager->begin(), "begin");
    const View before_view = view_;
    const std::vector<catalog::TableSchema> before_catalog = db_->catalog->snapshot();
    std::vector<std::string> changes;
    std::vector<std::string> redefined;
    bool only_inserts = true;

    const size_t ops = 1 + pick(6);
    for (size_t i = 0; i < ops; ++i) {
      const size_t what = pick(100);
      if (view_.empty() || what < 8) {
        if (view_.size() < 5) {
          create_table(h, changes, redefined);
          only_inserts = false;
        }
      } else if (what < 11) {
        const std::string t = any_table();
        check(store_->define(h, [&] { return db_->catalog->drop_table(t, false); }), "drop");
        view_.erase(t);
        changes.push_back("drop " + t);
        redefined.push_back(t);
        only_inserts = false;
      } else if (what < 14) {
        const std::string t = any_table();
        check(store_->define(h, [&] { return db_->catalog->truncate_table(t); }), "truncate");
        view_[t].rows.clear();
        changes.push_back("truncate " + t);
        redefined.push_back(t);
        only_inserts = false;
      } else if (what < 17) {
        const std::string t = any_table();
        catalog::ColumnInfo c;
        c.name = "c" + std::to_string(next_id_++);  // unique across rounds
        c.data_type = sql::DataType::of(sql::DataType::Kind::Int);
        check(store_->define(h, [&] { return db_->catalog->add_column(t, c); }), "alter");
        changes.push_back("alter " + t);
        redefined.push_back(t);
        only_inserts = false;
      } else if (what < 60) {
        insert(h, any_table(), changes);
      } else {
        const std::string t = any_table();
        TableView& tv = view_[t];
        if (tv.rows.empty()) continue;
        auto it = tv.rows.begin();
        std::advance(it, static_cast<long>(pick(tv.rows.size())));
        only_inserts = false;
        if (what < 80) {
          const int64_t v = it->second.version + 1;
          const std::vector<uint8_t> after = encode(it->first, v);
          check(store_->update(h, it->second.at, after), "update");
          it->second.at.bytes = after;
          it->second.version = v;
          changes.push_back("update " + t + " " + std::to_string(it->first) + " " +
                            std::to_string(v));
        } else {
          check(store_->remove(h, it->second.at), "delete");
          changes.push_back("delete " + t + " " + std::to_string(it->first) + " 0");
          tv.rows.erase(it);
        }
      }
    }

    const size_t end = pick(100);
    if (end < 72) {
      say("begin " + std::to_string(seq));
      for (const std::string& c : changes) say(c);
      say("commit " + std::to_string(seq));
      check(db_->txn_manager->commit(h.txn_id, h.last_lsn), "commit");
      say("ack " + std::to_string(seq));
      if (chance(35)) {
        (void)db_->catalog->save_to_file(db_->catalog_path);
        auto f = db_->pool->flush_all();
        if (!f.ok()) fail("flush: " + f.error().to_string());
      }
    } else if (end < 90 || !only_inserts) {
      txn::PoolUndoTarget<storage::BufferPool> undo(*db_->pool);
      check(db_->txn_manager->rollback(h.txn_id, h.last_lsn, undo), "rollback");
      if (!redefined.empty()) db_->catalog->restore_tables(before_catalog, redefined);
      view_ = before_view;
    } else {
      // Ended without undo, as a failed single statement is: its rows stay in
      // their pages until the next recovery takes them out, so nothing here
      // touches them again.
      check(db_->txn_manager->abort(h.txn_id, h.last_lsn), "abort");
      view_ = before_view;
    }
  }

  void create_table(txn::TxnHandle& h, std::vector<std::string>& changes,
                    std::vector<std::string>& redefined) {
    std::string name;
    for (int i = 0; i < 8; ++i) {
      name = "t" + std::to_string(pick(8));
      if (!view_.count(name)) break;
    }
    if (view_.count(name)) return;
    const bool identity = chance(40);
    sql::CreateTableStmt stmt;
    stmt.name = name;
    stmt.columns.push_back(
        column("id", sql::DataType::Kind::BigInt,
               identity ? std::optional(std::pair<int64_t, int64_t>{1, 1}) : std::nullopt));
    stmt.columns.push_back(column("v", sql::DataType::Kind::Text));
    check(store_->define(h, [&] { return db_->catalog->create_table(stmt, {}); }), "create");
    view_[name] = TableView{identity, {}};
    changes.push_back("create " + name + (identity ? " 1" : " 0"));
    redefined.push_back(name);
  }

  void insert(txn::TxnHandle& h, const std::string& t, std::vector<std::string>& changes) {
    TableView& tv = view_[t];
    int64_t id = next_id_++;
    if (tv.identity) {
      auto next = db_->catalog->next_identity_and_advance(t);
      if (!next) fail("no identity value for " + t);
      id = *next;
      if (tv.rows.count(id)) fail("identity value " + std::to_string(id) + " handed out twice");
    }
    store_->set_link_first(chance(50));
    StoredRow at = check(store_->insert(h, t, encode(id, 0)), "insert");
    tv.rows[id] = Row{std::move(at), 0};
    changes.push_back("insert " + t + " " + std::to_string(id) + " 0");
  }

  int fd_;
  std::mt19937_64 rng_;
  int64_t next_id_;
  const recovery::OpenDatabase* db_ = nullptr;
  MiniStore* store_ = nullptr;
  View view_;
};

// ---- the parent.
struct Report {
  std::vector<std::vector<std::string>> acked;        // changes of each acknowledged commit
  std::optional<std::vector<std::string>> in_flight;  // "commit" sent, no "ack" seen
  std::optional<std::string> child_error;
};

Report parse(const std::string& text) {
  Report rep;
  std::vector<std::string> current;
  bool committing = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("error ", 0) == 0) {
      rep.child_error = line;
    } else if (line.rfind("begin ", 0) == 0) {
      current.clear();
      committing = false;
    } else if (line.rfind("commit ", 0) == 0) {
      committing = true;
    } else if (line.rfind("ack ", 0) == 0) {
      rep.acked.push_back(current);
      current.clear();
      committing = false;
    } else {
      current.push_back(line);
    }
  }
  if (committing) rep.in_flight = current;
  return rep;
}

// Runs one child until it has acknowledged `acks` commits (then waits a
// little more) and kills it; returns every whole line it wrote.
std::string run_and_kill(const std::string& dir, uint64_t seed, int64_t first_id, int acks,
                         int extra_us, int* status) {
  std::string out;
  int seen = 0;
  auto on_line = [&](std::string_view line) {
    out.append(line).push_back('\n');
    if (line.starts_with("ack ")) ++seen;
  };
  if (!::marlix::testing::run_child_and_kill([&](int fd) { Child(fd, seed, first_id).run(dir); },
                                             [&] { return seen >= acks; }, extra_us, on_line,
                                             status))
    return "error pipe";
  return out;
}

// What the reopened database holds, in model form; an error text when it
// cannot be read or breaks an invariant.
Result<Model> read_database(const std::string& dir) {
  auto db = recovery::open_database(dir, {}, kSmallPoolFrames);
  if (!db.ok()) return err("open: " + db.error());
  MiniStore store(*db);
  Model m;
  for (const std::string& key : db->catalog->table_names()) {
    auto schema = db->catalog->get_table(key);
    TableModel t;
    t.identity = schema && !schema->columns.empty() && schema->columns[0].is_identity;
    t.columns = schema ? schema->columns.size() : 0;
    auto rows = store.scan(key);
    if (!rows.ok()) return err(rows.error());
    int64_t largest = 0;
    for (const StoredRow& r : *rows) {
      auto idv = decode(r.bytes);
      if (!idv) return err("table " + key + " holds a row that is not one of ours");
      if (!t.rows.emplace(idv->first, idv->second).second)
        return err("table " + key + " holds id " + std::to_string(idv->first) + " twice");
      largest = std::max(largest, idv->first);
    }
    if (t.identity && !t.rows.empty() &&
        !(schema->identity_next && *schema->identity_next > largest))
      return err("identity counter of " + key + " would hand out a stored value again");
    m[key] = std::move(t);
  }
  return m;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(CrashHarness, AcknowledgedCommitsSurviveKillsAndNothingElseDoes) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const int rounds = env_int("MARLIX_CRASH_ROUNDS", 8);
  const uint64_t seed0 = static_cast<uint64_t>(env_int("MARLIX_CRASH_SEED", 20261212));
  std::mt19937_64 rng(seed0);
  Model model;
  for (int round = 0; round < rounds; ++round) {
    const uint64_t seed = rng();
    const int acks = static_cast<int>(rng() % 40);
    const int extra_us = static_cast<int>(rng() % 4000);
    SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed) + " acks " +
                 std::to_string(acks) + " extra " + std::to_string(extra_us));
    int status = 0;
    const std::filesystem::path page_file = dir.path() / recovery::kPageFileName;
    const std::vector<uint8_t> pages_before = read_bytes(page_file);
    const std::string out =
        run_and_kill(dir.path(), seed, (round + 1) * int64_t{1000000}, acks, extra_us, &status);
    tear_changed_pages(page_file, pages_before, rng);
    const Report rep = parse(out);
    ASSERT_FALSE(rep.child_error) << *rep.child_error;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the workload ended on its own, status " << status;

    for (const auto& changes : rep.acked)
      for (const std::string& c : changes) apply(model, c);
    auto got = read_database(dir.path());
    ASSERT_TRUE(got.ok()) << got.error();
    if (*got == model) continue;
    ASSERT_TRUE(rep.in_flight) << "database:\n" << describe(*got) << "model:\n" << describe(model);
    Model with = model;
    for (const std::string& c : *rep.in_flight) apply(with, c);
    ASSERT_EQ(*got, with) << "database:\n"
                          << describe(*got) << "model with the commit in flight:\n"
                          << describe(with);
    model = std::move(with);
  }
}

// ---- undo cut short: a rollback, and recovery's undo, ended midway by a
// power cut or a kill.

namespace fs = std::filesystem;

// A pool far smaller than the pages one transaction touches: its rollback
// and recovery's undo write pages out (after syncing the log up to them)
// while they run.
constexpr size_t kTinyPoolFrames = 16;

// Table u of an opened database, id -> version; an error text when the
// database does not open or holds a foreign row.
Result<std::map<int64_t, int64_t>> rows_of(const recovery::OpenDatabase& db) {
  MiniStore store(db);
  MARLIX_ASSIGN_OR_RETURN(rows, store.scan("u"));
  std::map<int64_t, int64_t> out;
  for (const StoredRow& r : rows) {
    auto idv = decode(r.bytes);
    if (!idv) return err("a row that is not one of ours");
    if (!out.emplace(idv->first, idv->second).second) return err("an id twice");
  }
  return out;
}

// Copies the database in `from` to `to` as a crash leaves it now: the page
// file as written, and the log up to `log_end` (its durable end for a power
// cut, all that was written for a kill).
void copy_database(const fs::path& from, const fs::path& to, uint64_t log_end) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path name = entry.path().filename();
    if (name == recovery::kLogFileName) continue;
    fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing);
  }
  std::vector<uint8_t> log = read_bytes(from / recovery::kLogFileName);
  log.resize(std::min<size_t>(log.size(), static_cast<size_t>(log_end)));
  std::ofstream out(to / recovery::kLogFileName, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
}

// Passes each undo to the pool; before the calls named in `cut_at`, copies
// the database as a power cut would leave it at that moment.
class CutDuringUndo final : public txn::UndoTarget {
 public:
  CutDuringUndo(const recovery::OpenDatabase& db, fs::path dir, fs::path copies,
                std::set<int> cut_at)
      : db_(db),
        pool_(*db.pool),
        dir_(std::move(dir)),
        copies_(std::move(copies)),
        cut_at_(std::move(cut_at)) {}

  Result<void> recover_insert(wal::Lsn lsn, wal::PageId page, wal::SlotId slot,
                              const wal::Bytes& row) override {
    cut_now();
    return pool_.recover_insert(lsn, page, slot, row);
  }
  Result<void> recover_update(wal::Lsn lsn, wal::PageId page, wal::SlotId slot,
                              const wal::Bytes& image) override {
    cut_now();
    return pool_.recover_update(lsn, page, slot, image);
  }
  Result<void> recover_delete(wal::Lsn lsn, wal::PageId page, wal::SlotId slot) override {
    cut_now();
    return pool_.recover_delete(lsn, page, slot);
  }

  std::vector<fs::path> cuts;

 private:
  void cut_now() {
    if (cut_at_.count(calls_++) == 0) return;
    cuts.push_back(copies_ / ("cut" + std::to_string(calls_)));
    copy_database(dir_, cuts.back(), db_.wal->flushed_lsn());
  }

  const recovery::OpenDatabase& db_;
  txn::PoolUndoTarget<storage::BufferPool> pool_;
  const fs::path dir_, copies_;
  const std::set<int> cut_at_;
  int calls_ = 0;
};

// Opens `dir` in a child that is killed `extra_us` after it starts; false
// when the child reported an error.
bool open_and_kill(const fs::path& dir, int extra_us, std::string* error) {
  bool started = false;
  int status = 0;
  const bool ran = run_child_and_kill(
      [&](int fd) {
        write_report_line(fd, "opening");
        auto db = recovery::open_database(dir.string(), {}, kTinyPoolFrames);
        write_report_line(fd, db.ok() ? std::string("opened") : "error " + db.error());
        ::_exit(0);
      },
      [&] { return started; }, extra_us,
      [&](std::string_view line) {
        if (line == "opening") started = true;
        if (line.starts_with("error ")) *error = std::string(line);
      },
      &status);
  return ran && error->empty();
}

TEST(UndoCutShort, PowerCutsAndKillsInRollbackAndRecoveryKeepExactlyTheCommittedRows) {
  constexpr int kRows = 400;
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const fs::path dir = fs::path(tmp.path()) / "db";
  fs::create_directories(dir);
  std::mt19937_64 rng(static_cast<uint64_t>(env_int("MARLIX_CRASH_SEED", 20261212)));
  std::map<int64_t, int64_t> committed;
  std::vector<uint8_t> base_pages;
  std::vector<fs::path> cuts;
  fs::path unended;  // the changes whole in the log, neither committed nor undone
  {
    auto db = recovery::open_database(dir.string(), {}, kTinyPoolFrames);
    ASSERT_TRUE(db.ok()) << db.error();
    MiniStore store(*db);
    txn::TxnHandle h = *db->txn_manager->begin();
    sql::CreateTableStmt stmt;
    stmt.name = "u";
    stmt.columns.push_back(column("id", sql::DataType::Kind::BigInt));
    stmt.columns.push_back(column("v", sql::DataType::Kind::Text));
    ASSERT_TRUE(store.define(h, [&] { return db->catalog->create_table(stmt, {}); }).ok());
    std::vector<StoredRow> stored;
    for (int64_t id = 0; id < kRows; ++id) {
      auto r = store.insert(h, "u", encode(id, 0));
      ASSERT_TRUE(r.ok()) << r.error();
      stored.push_back(*r);
      committed[id] = 0;
    }
    ASSERT_TRUE(db->txn_manager->commit(h.txn_id, h.last_lsn).ok());
    ASSERT_TRUE(db->catalog->save_to_file(db->catalog_path).ok());
    ASSERT_TRUE(db->pool->flush_all().ok());
    base_pages = read_bytes(dir / recovery::kPageFileName);

    // One transaction changes every row, and adds as many again.
    txn::TxnHandle t = *db->txn_manager->begin();
    for (int64_t id = 0; id < kRows; ++id) {
      const StoredRow& r = stored[static_cast<size_t>(id)];
      ASSERT_TRUE((id % 3 == 0 ? store.remove(t, r) : store.update(t, r, encode(id, 1))).ok());
      ASSERT_TRUE(store.insert(t, "u", encode(kRows + id, 0)).ok());
    }
    // As a kill leaves it: every record written, none synced by a commit.
    ASSERT_TRUE(db->wal->write_out().ok());
    unended = fs::path(tmp.path()) / "unended";
    copy_database(dir, unended, db->wal->next_lsn());

    const int undos = 2 * kRows;
    CutDuringUndo undo(*db, dir, tmp.path(), {1, undos / 10, undos / 2, undos - 1});
    ASSERT_TRUE(db->txn_manager->rollback(t.txn_id, t.last_lsn, undo).ok());
    cuts = undo.cuts;
    ASSERT_EQ(cuts.size(), 4u);
  }
  // Recovery of the unended transaction killed at random moments, twice.
  for (int kill = 0; kill < 2; ++kill) {
    std::string error;
    const std::vector<uint8_t> before = read_bytes(unended / recovery::kPageFileName);
    EXPECT_TRUE(open_and_kill(unended, static_cast<int>(rng() % 60000), &error)) << error;
    tear_changed_pages(unended / recovery::kPageFileName, before, rng);
  }
  cuts.push_back(unended);
  cuts.push_back(dir);  // the rollback that ended

  for (const fs::path& cut : cuts) {
    SCOPED_TRACE(cut.filename().string());
    if (cut != unended && cut != dir)
      tear_changed_pages(cut / recovery::kPageFileName, base_pages, rng);
    wal::Lsn log_end = 0;
    {
      auto db = recovery::open_database(cut.string(), {}, kTinyPoolFrames);
      ASSERT_TRUE(db.ok()) << db.error();
      auto rows = rows_of(*db);
      ASSERT_TRUE(rows.ok()) << rows.error();
      EXPECT_EQ(*rows, committed);
      log_end = db->wal->next_lsn();
    }
    // A second recovery finds nothing left to do: it writes nothing.
    auto again = recovery::open_database(cut.string(), {}, kTinyPoolFrames);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->wal->next_lsn(), log_end);
    auto rows = rows_of(*again);
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(*rows, committed);
  }
}

}  // namespace
}  // namespace marlix::testing
