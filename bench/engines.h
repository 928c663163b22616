// The two engines the benchmark compares, behind one small interface: each
// runs SQL text against a file database in a temporary directory and commits
// durably. MarlixSQL parses every batch and runs each statement through the
// Executor in a transaction of its own (or in one shared transaction); SQLite
// prepares and steps every statement, in WAL mode with synchronous=FULL so
// that both engines sync their commits.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "recovery/database_open.h"
#include "txn/txn_handle.h"

namespace marlix::bench {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* name() const = 0;
  // Runs every statement of `sql`, each committed on its own; aborts the
  // process on any error (a benchmark of a failing statement means nothing).
  // Gives the number of result rows the last statement produced.
  virtual uint64_t run(const std::string& sql) = 0;
  // Runs every statement of `sql` inside one transaction, committed at the end.
  virtual void run_in_one_transaction(const std::string& sql) = 0;
  // Closes the database and opens it again, ready for the next statement.
  virtual void reopen() = 0;
};

class MarlixEngine : public Engine {
 public:
  explicit MarlixEngine(std::string dir);
  const char* name() const override { return "MarlixSQL"; }
  uint64_t run(const std::string& sql) override;
  void run_in_one_transaction(const std::string& sql) override;
  void reopen() override;

 private:
  uint64_t execute_all(const std::string& sql, txn::TxnHandle* shared);
  void open();

  std::string dir_;
  std::optional<recovery::OpenDatabase> db_;
};

class SqliteEngine : public Engine {
 public:
  explicit SqliteEngine(std::string dir);
  ~SqliteEngine() override;
  const char* name() const override { return "SQLite"; }
  uint64_t run(const std::string& sql) override;
  void run_in_one_transaction(const std::string& sql) override;
  void reopen() override;

 private:
  void open();
  void close();

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace marlix::bench
