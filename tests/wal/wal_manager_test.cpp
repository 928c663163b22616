// The log manager: opening and cutting a damaged tail, appending through the
// write buffer, durability, scans, I/O failure and a crash loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/bounded_fork.h"
#include "common/file_size_limit.h"
#include "common/temp_dir.h"
#include "wal/wal_manager.h"

namespace marlix::wal {
namespace {

using marlix::test_util::TempDir;
namespace fs = std::filesystem;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::shared_ptr<WalManager> open_ok(const std::string& path) {
  auto w = WalManager::open(path);
  EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error().to_string());
  return w.ok() ? *w : nullptr;
}

template <class T>
T ok(Result<T, WalError> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return std::move(r).value();
}

void ok(Result<void, WalError> r) { ASSERT_TRUE(r.ok()) << r.error().to_string(); }

// Where the records in the file end, as a scan reads them (the file itself is
// longer: zeros are set aside after the records).
Lsn written_end(WalManager& w) {
  Lsn end = 0;
  for (const LogRecord& r : ok(w.scan_from(0))) end = r.lsn + r.serialize().size();
  return end;
}

// The log file's bytes up to `end`, and whether all after it are zero.
Bytes log_bytes(const std::string& path, Lsn end) {
  Bytes b = read_file(path);
  EXPECT_GE(b.size(), end);
  EXPECT_TRUE(std::all_of(b.begin() + static_cast<long>(std::min<size_t>(end, b.size())), b.end(),
                          [](uint8_t x) { return x == 0; }))
      << "past the log's end only zeros";
  b.resize(std::min<size_t>(end, b.size()));
  return b;
}

// A log of a few transactions with every kind of record the manager writes.
// Returns the start of every record and, last, the end of the log.
std::vector<Lsn> write_sample_log(const std::string& path) {
  auto w = open_ok(path);
  const TxnId t1 = ok(w->begin_txn());
  const Lsn a = ok(w->log_insert(t1, 0, 3, 0, Bytes{1, 2, 3}));
  const Lsn b = ok(w->log_update(t1, a, 3, 0, Bytes{1, 2, 3}, Bytes{4, 5, 6}));
  ok(w->commit_txn(t1, b));
  const TxnId t2 = ok(w->begin_txn());
  const Lsn c = ok(w->log_delete(t2, 0, 3, 0, Bytes{4, 5, 6}));
  const Lsn d = ok(w->log_clr(t2, c, 3, 0, 0, ClrAction::reinsert({4, 5, 6})));
  const Lsn e = ok(w->log_catalog(t2, d, Bytes{'[', ']'}, Bytes{'[', '1', ']'}));
  ok(w->abort_txn(t2, e));
  ok(w->flush_to(w->next_lsn()));
  std::vector<Lsn> starts;
  for (const LogRecord& r : ok(w->scan_from(0))) starts.push_back(r.lsn);
  starts.push_back(w->next_lsn());
  return starts;
}

TEST(WalOpen, NewFileStartsEmpty) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  auto w = open_ok(path);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_read, fs::perms::owner_read);
  EXPECT_EQ(w->flushed_lsn(), 0u);
  EXPECT_EQ(w->next_lsn(), 0u);
  EXPECT_EQ(ok(w->begin_txn()), 1u);
  // The Begin record waits in the buffer until something flushes.
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_TRUE(ok(w->scan_from(0)).empty());
  ok(w->flush_to(0));
  const auto recs = ok(w->scan_from(0));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].lsn, 0u);
  EXPECT_EQ(recs[0].txn_id, 1u);
  EXPECT_EQ(recs[0].kind(), LogKind::Begin);
  EXPECT_EQ(w->flushed_lsn(), 25u);
}

TEST(WalOpen, ReopenContinuesTransactionIdsAndLsns) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  {
    auto w = open_ok(path);
    for (int i = 0; i < 5; ++i) {
      const TxnId t = ok(w->begin_txn());
      ok(w->commit_txn(t, 0));
    }
  }
  auto w = open_ok(path);
  EXPECT_EQ(w->next_lsn(), 10u * 25u);
  EXPECT_EQ(w->flushed_lsn(), 10u * 25u);
  EXPECT_EQ(ok(w->begin_txn()), 6u);
  EXPECT_EQ(ok(w->reserve_txn_id()), 7u);
  EXPECT_EQ(ok(w->log_begin(7)), 275u);
}

// A crash leaves the log cut anywhere: at the end of the file, or (with the
// zeros set aside after the records) followed by zeros. Either way the log
// ends at the last whole record, the zeros are no damage, and appends go on
// there; a torn record's bytes are cut.
TEST(WalOpen, TornTailIsCutAtEveryOffset) {
  TempDir dir;
  const std::string sample = dir.file("sample.wal");
  const std::vector<Lsn> starts = write_sample_log(sample);
  const Bytes full = log_bytes(sample, starts.back());
  const std::string path = dir.file("marlix.wal");
  for (bool zero_tail : {false, true}) {
    for (size_t len = 0; len <= full.size(); ++len) {
      SCOPED_TRACE((zero_tail ? "zeros after a cut at " : "cut at ") + std::to_string(len));
      Bytes b(full.begin(), full.begin() + static_cast<long>(len));
      if (zero_tail) b.resize(len + 3000, 0);
      write_file(path, b);
      auto w = open_ok(path);
      ASSERT_TRUE(w);
      // The log ends at the last record boundary at or before the cut.
      size_t whole = 0;
      while (whole + 1 < starts.size() && starts[whole + 1] <= len) ++whole;
      // Torn bytes are cut; zeros after the last record stay (also the zero
      // bytes a torn record may start with: they read as the same end).
      const bool only_zeros = std::all_of(b.begin() + static_cast<long>(starts[whole]), b.end(),
                                          [](uint8_t x) { return x == 0; });
      ASSERT_EQ(fs::file_size(path), only_zeros ? b.size() : starts[whole]);
      EXPECT_EQ(w->next_lsn(), starts[whole]);
      EXPECT_EQ(w->flushed_lsn(), starts[whole]);
      EXPECT_EQ(ok(w->scan_from(0)).size(), whole);
      EXPECT_EQ(log_bytes(path, starts[whole]),
                Bytes(full.begin(), full.begin() + static_cast<long>(starts[whole])));
      if (len % 17 != 0 && len != full.size()) continue;
      // Appends after the reopen continue at the valid end, and a third
      // opening reads them after the records before.
      const TxnId t = ok(w->begin_txn());
      ok(w->commit_txn(t, 0));
      w.reset();
      auto again = open_ok(path);
      const auto recs = ok(again->scan_from(0));
      ASSERT_EQ(recs.size(), whole + 2);
      EXPECT_EQ(recs[whole].lsn, starts[whole]);
      EXPECT_EQ(recs[whole + 1].kind(), LogKind::Commit);
      EXPECT_EQ(again->next_lsn(), starts[whole] + 50);
    }
  }
}

TEST(WalOpen, DamagedRecordCutsItAndEverythingAfter) {
  TempDir dir;
  const std::string sample = dir.file("sample.wal");
  const std::vector<Lsn> starts = write_sample_log(sample);
  const Bytes full = log_bytes(sample, starts.back());
  const std::string path = dir.file("marlix.wal");
  std::mt19937 rng(1234);
  for (size_t i = 0; i < full.size(); ++i) {
    Bytes b = full;
    b[i] ^= static_cast<uint8_t>(1u << (rng() % 8));
    write_file(path, b);
    size_t rec = 0;
    while (starts[rec + 1] <= i) ++rec;
    auto w = open_ok(path);
    ASSERT_TRUE(w);
    ASSERT_EQ(fs::file_size(path), starts[rec]) << "flipped byte " << i;
    const auto recs = ok(w->scan_from(0));
    ASSERT_EQ(recs.size(), rec);
    // Appending continues right where the valid log ends.
    EXPECT_EQ(ok(w->log_begin(99)), starts[rec]);
  }
}

// A flipped byte followed by a page-image note whose page LSN lies at or past
// it: the log was synced past the damage, so it is not a torn tail. The
// opening fails naming the page and leaves the file as it was; a note that
// names an LSN before the damage proves nothing, and the tail is cut.
TEST(WalOpen, DamageBeforeASyncIsRefusedNotCut) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  Lsn insert_at = 0, page_lsn = 0, early_lsn = 0;
  {
    auto w = open_ok(path);
    const TxnId t = ok(w->begin_txn());
    early_lsn = ok(w->log_insert(t, 0, 5, 0, Bytes(40, 7)));
    insert_at = ok(w->log_insert(t, early_lsn, 5, 1, Bytes(40, 8)));
    page_lsn = ok(w->log_update(t, insert_at, 5, 1, Bytes(40, 8), Bytes(40, 9)));
    ok(w->commit_txn(t, page_lsn));
  }
  const Bytes synced = read_file(path);
  struct Case {
    const char* name;
    Lsn noted_lsn;  // page LSN of the note appended after the damage
    bool refused;
  };
  for (const Case& c : {Case{"note past the damage", page_lsn, true},
                        Case{"note at the damaged record", insert_at, true},
                        Case{"note before the damage", early_lsn, false}}) {
    SCOPED_TRACE(c.name);
    write_file(path, synced);
    Lsn log_end = 0;
    {
      auto w = open_ok(path);
      ok(w->log_page_image(5, c.noted_lsn, 0x1234abcd));
      ok(w->flush_to(w->next_lsn()));
      log_end = w->next_lsn();
    }
    Bytes damaged = read_file(path);
    // Zeros set aside follow the note: they are not the damage's tail either.
    ASSERT_GT(damaged.size(), log_end);
    damaged[insert_at + 30] ^= 0x10;  // inside the second insert's payload
    write_file(path, damaged);
    auto w = WalManager::open(path);
    if (!c.refused) {
      ASSERT_TRUE(w.ok()) << w.error().to_string();
      EXPECT_EQ(fs::file_size(path), insert_at);
      continue;
    }
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().kind(), WalError::Kind::CorruptRecord);
    EXPECT_NE(w.error().text().find("page 5 "), std::string::npos) << w.error().text();
    EXPECT_NE(w.error().text().find("damaged at byte " + std::to_string(insert_at)),
              std::string::npos)
        << w.error().text();
    EXPECT_EQ(read_file(path), damaged);
  }
}

TEST(WalOpen, OversizedLengthFieldIsADamagedTailNotAnAllocation) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  const std::vector<Lsn> starts = write_sample_log(path);
  Bytes b = read_file(path);
  // A header claiming a payload of almost 4 GiB after the last record.
  Bytes hdr(25, 0);
  hdr[16] = 9;
  hdr[17] = hdr[18] = hdr[19] = hdr[20] = 0xFF;
  b.insert(b.end(), hdr.begin(), hdr.end());
  write_file(path, b);
  auto w = open_ok(path);
  EXPECT_EQ(fs::file_size(path), starts.back());
}

TEST(WalScan, ReadsOnlyWhatWasWrittenAndNeverCuts) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  auto w = open_ok(path);
  const TxnId t = ok(w->begin_txn());
  const Lsn a = ok(w->log_insert(t, 0, 1, 0, Bytes(10, 7)));
  ok(w->flush_to(a));
  const Lsn end_written = w->next_lsn();
  // Buffered: not in the file, so not seen.
  ok(w->log_insert(t, a, 1, 1, Bytes(10, 8)));
  EXPECT_EQ(ok(w->scan_from(0)).size(), 2u);
  EXPECT_TRUE(ok(w->scan_from(end_written)).empty());
  EXPECT_TRUE(ok(w->scan_from(end_written + 1000)).empty());

  // Bytes beyond what this manager wrote (as a record being written would
  // look) are neither read nor cut.
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "\x01\x02\x03", 3, static_cast<off_t>(end_written)), 3);
    ::close(fd);
  }
  const Bytes with_junk = read_file(path);
  EXPECT_EQ(ok(w->scan_from(0)).size(), 2u);
  EXPECT_EQ(read_file(path), with_junk);

  // A damaged record inside the written part ends a normal scan without a cut.
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    const uint8_t junk = 0x5A;
    ASSERT_EQ(::pwrite(fd, &junk, 1, static_cast<off_t>(a + 3)), 1);
    ::close(fd);
  }
  const auto recs = ok(w->scan_from(0));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind(), LogKind::Begin);
  EXPECT_EQ(fs::file_size(path), with_junk.size());
  // Only the cutting scan changes the file, and it moves the append position.
  EXPECT_EQ(ok(w->scan_and_cut_from(0)).size(), 1u);
  EXPECT_EQ(fs::file_size(path), a);
  EXPECT_EQ(w->next_lsn(), a);
  EXPECT_EQ(w->flushed_lsn(), a);
}

// A scan reads through the log's own descriptor: it needs no name for the
// file (a rollback scans on every call, and opening the file each time cost
// more than the few records it reads).
TEST(WalScan, ReadsThroughTheOpenLogNotItsName) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  auto w = open_ok(path);
  const TxnId t = ok(w->begin_txn());
  const Lsn a = ok(w->log_insert(t, 0, 1, 0, Bytes(10, 7)));
  ok(w->flush_to(a));
  fs::rename(path, dir.file("elsewhere"));
  ok(w->log_insert(t, a, 1, 1, Bytes(10, 8)));
  ok(w->write_out());
  const auto recs = ok(w->scan_from(0));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2].prev_lsn, a);
  std::vector<Lsn> seen;
  ok(w->scan_each_with_unwritten_from(a, [&](LogRecord&& r) { seen.push_back(r.lsn); }));
  EXPECT_EQ(seen, (std::vector<Lsn>{a, recs[2].lsn}));
}

// Reading one record by its LSN, and the narrowed scans over a checked log,
// give exactly the records of a full scan: every kind, records longer than
// the scan's read window among them.
TEST(WalScan, ReadAtAndNarrowedScansMatchTheFullScan) {
  TempDir dir;
  auto w = open_ok(dir.file("marlix.wal"));
  const TxnId t = ok(w->begin_txn());
  Lsn prev = ok(w->log_insert(t, 0, 1, 0, Bytes(10, 7)));
  prev = ok(w->log_update(t, prev, 1, 0, Bytes(10, 7), Bytes(10, 8)));
  ok(w->log_page_image(1, prev, 1234));
  prev = ok(w->log_catalog(t, prev, Bytes(3 << 20, 'b'), Bytes(5, 'a')));  // past a window
  prev = ok(w->log_clr(t, prev, 1, 0, 0, ClrAction::restore(Bytes(10, 7))));
  prev = ok(w->log_page_link(t, prev, kNoPageLink, 1, Bytes{'t'}));
  prev = ok(w->log_delete(t, prev, 1, 0, Bytes(10, 7)));
  ok(w->commit_txn(t, prev));
  const auto all = ok(w->scan_from(0));
  ASSERT_EQ(all.size(), 9u);

  for (const LogRecord& r : all) {
    auto one = ok(w->read_at(r.lsn));
    ASSERT_TRUE(one.has_value()) << r.lsn;
    EXPECT_EQ(*one, r);
    EXPECT_FALSE(ok(w->read_at(r.lsn, r.lsn + 1)).has_value()) << "cut short by the end";
  }
  EXPECT_FALSE(ok(w->read_at(all[1].lsn + 1)).has_value());  // inside a record
  EXPECT_FALSE(ok(w->read_at(w->next_lsn())).has_value());

  for (KindSet kinds : {kAllKinds, kPageChangeKinds}) {
    std::vector<LogRecord> want, got;
    for (const LogRecord& r : all)
      if (kinds >> static_cast<uint8_t>(r.kind()) & 1) want.push_back(r);
    ok(w->scan_each_from(
        0, [&](LogRecord&& r) { got.push_back(std::move(r)); }, std::nullopt,
        CheckedRead{kinds, true}));
    EXPECT_EQ(got, want);
  }
  // Without row images: the same records with their row images empty.
  std::vector<LogRecord> want = all, got;
  for (LogRecord& r : want) {
    if (auto* x = std::get_if<LogRecord::Insert>(&r.body)) x->row.clear();
    if (auto* x = std::get_if<LogRecord::Delete>(&r.body)) x->row.clear();
    if (auto* x = std::get_if<LogRecord::Update>(&r.body)) x->before.clear(), x->after.clear();
    if (auto* x = std::get_if<LogRecord::Clr>(&r.body)) x->action.data.clear();
  }
  ok(w->scan_each_from(
      0, [&](LogRecord&& r) { got.push_back(std::move(r)); }, std::nullopt,
      CheckedRead{kAllKinds, true, false}));
  EXPECT_EQ(got, want);
}

TEST(WalAppend, WriteBufferBoundaries) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  auto w = open_ok(path);
  // A catalog record with blobs of len and 0 bytes is 33 + len bytes long.
  auto catalog_of_size = [&](size_t total) {
    return ok(w->log_catalog(1, 0, Bytes(total - 33, 'x'), Bytes{}));
  };
  const Lsn first = ok(w->log_begin(1));
  // Fills the buffer exactly: it is written out at once.
  catalog_of_size(kWalBufferSize - 25);
  EXPECT_EQ(written_end(*w), kWalBufferSize);
  EXPECT_EQ(ok(w->scan_from(0)).size(), 2u);
  EXPECT_EQ(w->flushed_lsn(), 0u);  // written, not synced

  // A small record is buffered; a record that does not fit pushes it out first.
  const Lsn small = catalog_of_size(100);
  EXPECT_EQ(written_end(*w), kWalBufferSize);
  const Lsn big = catalog_of_size(kWalBufferSize - 50);
  EXPECT_EQ(written_end(*w), kWalBufferSize + 100);
  // A record of 4 MiB or more goes straight to the file.
  const Lsn huge = catalog_of_size(kWalBufferSize + 10);
  EXPECT_EQ(written_end(*w), 3 * kWalBufferSize + 60);
  const auto recs = ok(w->scan_from(0));
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[0].lsn, first);
  EXPECT_EQ(recs[2].lsn, small);
  EXPECT_EQ(recs[3].lsn, big);
  EXPECT_EQ(recs[4].lsn, huge);
  EXPECT_EQ(w->next_lsn(), 3 * kWalBufferSize + 60);
}

TEST(WalFlush, CommitIsDurableAndFlushCoversEverythingAppended) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  auto w = open_ok(path);
  const TxnId a = ok(w->begin_txn());
  const Lsn a_commit = ok(w->commit_txn(a, 0));
  EXPECT_EQ(w->flushed_lsn(), a_commit + 25);
  // B's Commit record starts exactly at flushed_lsn: it is not yet durable and
  // commit must still write and sync it.
  const Lsn b_commit = ok(w->commit_txn(2, 0));
  EXPECT_EQ(b_commit, a_commit + 25);
  EXPECT_EQ(w->flushed_lsn(), b_commit + 25);
  EXPECT_EQ(written_end(*w), b_commit + 25);

  // flush_to of an earlier LSN makes every appended record durable.
  const Lsn x = ok(w->log_insert(3, 0, 1, 1, Bytes{1}));
  ok(w->log_insert(3, x, 1, 2, Bytes{2}));
  ok(w->flush_to(x));
  EXPECT_EQ(w->flushed_lsn(), w->next_lsn());
  EXPECT_EQ(written_end(*w), w->next_lsn());
  // Abort is appended but not flushed.
  ok(w->abort_txn(3, x));
  EXPECT_LT(w->flushed_lsn(), w->next_lsn());
}

TEST(WalFlush, ConcurrentCommitsAllSurviveReopen) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  constexpr int kThreads = 4, kCommits = 40;
  {
    auto w = open_ok(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&w] {
        for (int i = 0; i < kCommits; ++i) {
          auto id = w->begin_txn();
          ASSERT_TRUE(id.ok());
          auto lsn = w->log_insert(*id, 0, 1, static_cast<SlotId>(i), Bytes(i + 1, 1));
          ASSERT_TRUE(lsn.ok());
          auto commit = w->commit_txn(*id, *lsn);
          ASSERT_TRUE(commit.ok());
          // Whichever thread ran the sync, this commit is durable on return.
          ASSERT_GT(w->flushed_lsn(), *commit);
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  const Lsn size_before = fs::file_size(path);
  auto w = open_ok(path);
  EXPECT_EQ(fs::file_size(path), size_before);
  std::set<TxnId> committed;
  Lsn expect_lsn = 0;
  for (const LogRecord& r : ok(w->scan_from(0))) {
    EXPECT_EQ(r.lsn, expect_lsn);
    expect_lsn += r.serialize().size();
    if (r.kind() == LogKind::Commit) {
      committed.insert(r.txn_id);
    }
  }
  EXPECT_EQ(committed.size(), size_t{kThreads * kCommits});
  EXPECT_EQ(ok(w->begin_txn()), TxnId{kThreads * kCommits + 1});
}

TEST(WalFailure, WriteFailurePoisonsTheLog) {
  // Every write to this device fails with "no space left".
  if (::access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto w = open_ok("/dev/full");
  ASSERT_TRUE(w);
  const Lsn a = ok(w->log_insert(1, 0, 1, 0, Bytes{1}));  // only buffered
  auto f = w->flush_to(a);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().kind(), WalError::Kind::Io);
  EXPECT_EQ(w->flushed_lsn(), 0u);
  // From now on nothing is appended or flushed, and no sync is retried.
  EXPECT_FALSE(w->log_insert(1, a, 1, 1, Bytes{2}).ok());
  EXPECT_FALSE(w->begin_txn().ok());
  auto c = w->commit_txn(1, a);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().to_string().rfind("WAL I/O: ", 0), 0u);
  EXPECT_FALSE(w->flush_to(0).ok());
  EXPECT_EQ(w->flushed_lsn(), 0u);
  // A transaction that only reads still gets an id; its Begin would fail.
  auto id = w->reserve_txn_id();
  ASSERT_TRUE(id.ok());
  EXPECT_FALSE(w->log_begin(*id).ok());
}

TEST(WalFailure, AFailedSyncFailsEveryWaitingCommit) {
  if (::access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto w = open_ok("/dev/full");
  ASSERT_TRUE(w);
  // Commits waiting behind the failing write are woken and fail too: none
  // hangs and none is reported durable.
  constexpr int kThreads = 8;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, &succeeded, t] {
      auto lsn = w->log_insert(static_cast<TxnId>(t + 1), 0, 1, 0, Bytes{1});
      if (lsn.ok() && w->flush_to(*lsn).ok()) ++succeeded;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(succeeded.load(), 0);
  EXPECT_EQ(w->flushed_lsn(), 0u);
  EXPECT_TRUE(w->failure());
}

// A write that fails part-way, as on a full disk, may already have put whole
// records in the file, Commit records of other transactions among them. A
// commit answered with the failure must not come back at the next opening:
// the file ends at its durable end again before the failure is returned,
// while the records cut stay readable for the in-memory undo. The commits
// durable before the failure stay.
TEST(WalFailure, AFailedWriteCutsTheLogBackToItsDurableEnd) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  auto w = open_ok(path);
  ASSERT_TRUE(w);
  const Lsn kept = ok(w->commit_txn(ok(w->begin_txn()), 0));
  const Lsn durable = w->flushed_lsn();
  const uint64_t length = fs::file_size(path);  // the reserve the next writes fill
  ASSERT_GT(length, durable);
  // Transaction A commits whole well below the limit; B's records run past it.
  const TxnId a = ok(w->begin_txn());
  const Lsn a_row = ok(w->log_insert(a, 0, 1, 0, Bytes(100, 0xA)));
  const Lsn a_commit = ok(w->log_commit(a, a_row));
  const TxnId b = ok(w->begin_txn());
  Lsn b_last = 0;
  while (w->next_lsn() < length + 4096)
    b_last = ok(w->log_insert(b, b_last, 2, 0, Bytes(1000, 0xB)));
  const Lsn b_commit = ok(w->log_commit(b, b_last));
  auto failed = test_util::with_file_size_limit(length, [&] { return w->flush_to(a_commit); });
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(w->failure());
  EXPECT_EQ(w->flushed_lsn(), durable);
  EXPECT_EQ(fs::file_size(path), durable);
  ok(w->settle_failure());
  // The in-memory undo still reads both transactions to their Commit records.
  std::set<Lsn> readable;
  ok(w->scan_each_with_unwritten_from(0, [&](LogRecord&& r) { readable.insert(r.lsn); }));
  EXPECT_TRUE(readable.count(kept) && readable.count(a_commit) && readable.count(b_commit));
  w.reset();
  auto again = open_ok(path);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->tail_cut_at_open()) << "nothing torn is left to cut";
  std::set<TxnId> committed;
  for (const LogRecord& r : ok(again->scan_from(0)))
    if (r.kind() == LogKind::Commit) committed.insert(r.txn_id);
  EXPECT_EQ(committed, std::set<TxnId>{1});
}

// Opening says where it cut a damaged or torn tail and how much; a log that
// ends cleanly, or in the zeros set aside after it, reports no cut.
TEST(WalOpen, TailCutIsReportedOnlyForDamage) {
  TempDir dir;
  const std::string sample = dir.file("sample.wal");
  const std::vector<Lsn> starts = write_sample_log(sample);
  const Bytes full = log_bytes(sample, starts.back());
  const std::string path = dir.file("marlix.wal");
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::pair<uint64_t, uint64_t>> cut;  // offset, bytes
  };
  Bytes flipped = full;
  flipped[starts[2] + 30] ^= 0x10;
  Bytes zeros = full;
  zeros.resize(full.size() + 5000, 0);
  const std::vector<Case> cases = {
      {"clean end", full, std::nullopt},
      {"zeros after the end", zeros, std::nullopt},
      {"torn last record", Bytes(full.begin(), full.end() - 3),
       std::pair<uint64_t, uint64_t>{starts[starts.size() - 2],
                                     full.size() - 3 - starts[starts.size() - 2]}},
      {"damaged third record", flipped,
       std::pair<uint64_t, uint64_t>{starts[2], full.size() - starts[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.bytes);
    auto w = open_ok(path);
    ASSERT_TRUE(w);
    const auto cut = w->tail_cut_at_open();
    ASSERT_EQ(cut.has_value(), c.cut.has_value());
    if (cut) {
      EXPECT_EQ(std::make_pair(cut->offset, cut->bytes), *c.cut);
    }
  }
}

TEST(WalOpen, UnopenablePathIsAnIoError) {
  auto w = WalManager::open("/nonexistent-dir-for-marlix/x/marlix.wal");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind(), WalError::Kind::Io);
  EXPECT_EQ(w.error().to_string().rfind("WAL I/O: ", 0), 0u);
}

// A child commits in a loop and reports each commit after commit_txn returns;
// it is killed at a seeded point. Every reported commit must survive reopen.
TEST(WalCrash, KilledCommitLoopKeepsEveryReportedCommit) {
  TempDir dir;
  const std::string path = dir.file("marlix.wal");
  std::mt19937 rng(20261212);
  std::set<TxnId> reported;
  for (int round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int kill_after = 5 + static_cast<int>(rng() % 60);
    const pid_t pid = test_util::fork_bounded_child();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      auto w = WalManager::open(path);
      if (!w.ok()) ::_exit(2);
      for (int i = 0; i < 100000; ++i) {
        auto id = (*w)->begin_txn();
        if (!id.ok()) ::_exit(3);
        auto lsn = (*w)->log_insert(*id, 0, 7, 1, Bytes(static_cast<size_t>(i % 300), 0x42));
        if (!lsn.ok() || !(*w)->commit_txn(*id, *lsn).ok()) ::_exit(4);
        const TxnId done = *id;
        if (::write(fds[1], &done, sizeof done) != sizeof done) ::_exit(5);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    int seen = 0;
    TxnId id;
    while (seen < kill_after && ::read(fds[0], &id, sizeof id) == sizeof id) {
      reported.insert(id);
      ++seen;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Reports already in the pipe were sent after their commit returned.
    while (::read(fds[0], &id, sizeof id) == sizeof id) reported.insert(id);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended early with " << WEXITSTATUS(status);
    ASSERT_EQ(seen, kill_after);

    auto w = open_ok(path);
    ASSERT_TRUE(w);
    std::set<TxnId> committed;
    for (const LogRecord& r : ok(w->scan_from(0)))
      if (r.kind() == LogKind::Commit) committed.insert(r.txn_id);
    for (TxnId t : reported) EXPECT_TRUE(committed.count(t)) << "lost commit of txn " << t;
  }
}

}  // namespace
}  // namespace marlix::wal
