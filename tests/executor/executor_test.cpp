// Statement dispatch, the statements answered by the executor itself, table
// lookup, catalog-change logging and the database directories, against a real
// log and transaction manager in a temporary directory.
#include "executor/executor.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "executor/database_dir.h"

namespace marlix::executor {
namespace {

namespace fs = std::filesystem;
using catalog::Value;
using sql::Expr;
using sql::Statement;

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the variable's current value before changing it, so the destructor can put it back; an
  // empty `value` removes the variable instead of setting it.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Restores the value seen at construction, or removes the variable if it was unset then.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Holds the pointer as given, so the string it names must outlive the object; the tests pass
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing X's in place, so the template must be a writable array rather
    // than a string literal.
    char tmpl[] = "/tmp/marlix-executor-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Each test gets a fresh log file in its own directory, a transaction manager writing to it, an
// empty catalog and one open transaction, `txn_`.
class ExecutorTest : public ::testing::Test {
 protected:
  // The log must exist before the transaction manager that writes to it, and the manager before
  // the transaction it begins.
  void SetUp() override {
    auto wal = wal::WalManager::open(dir_.path() + "/marlix.wal");
    ASSERT_TRUE(wal.ok());
    wal_ = wal.value();
    txns_ = txn::TransactionManager::create(wal_);
    catalog_ = catalog::Catalog::create();
    auto t = txns_->begin();
    ASSERT_TRUE(t.ok());
    txn_ = t.value();
  }

  // A new Executor on every call, all sharing the fixture's catalog, log and transaction manager.
  Executor executor() { return Executor(catalog_, nullptr, wal_, txns_); }

  // Every statement runs in the single transaction opened in SetUp, so `txn_.last_lsn` shows
  // whether any of them logged.
  Result<ResultSet> run(Statement s) { return executor().execute(std::move(s), txn_); }

  // Adds a one-column Int table straight through the catalog, so no statement runs through the
  // executor.
  void create_table(const std::string& name) {
    sql::CreateTableStmt ct;
    ct.name = name;
    sql::ColumnDef id;
    id.name = "id";
    id.data_type = sql::DataType::of(sql::DataType::Kind::Int);
    ct.columns.push_back(id);
    ASSERT_TRUE(catalog_->create_table(ct, {}).ok());
  }

  // Declared first, so it is built before and destroyed after the log and managers that keep files
  // in it; members die in reverse order.
  TempDir dir_;
  std::shared_ptr<wal::WalManager> wal_;
  std::shared_ptr<txn::TransactionManager> txns_;
  std::shared_ptr<catalog::Catalog> catalog_;
  txn::TxnHandle txn_;
};

// PRINT of 1 + 1 gives one column named output, one row holding 2, and a count of 0; a column
// reference fails because PRINT has no row to read.
TEST_F(ExecutorTest, PrintReturnsOneOutputRow) {
  auto r =
      run(Statement::Print{Expr::binary(Expr::integer(1), sql::BinaryOp::Add, Expr::integer(1))});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (ResultSet{{"output"}, {{Value::Int(2)}}, 0}));

  r = run(Statement::Print{Expr::column("x")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "column 'x' not found");
}

TEST_F(ExecutorTest, RefusedAndUnknownStatementsChangeNothing) {
  const std::string login_msg = "server logins can only be managed through the MarlixSQL server";
  struct C {
    Statement stmt;
    std::string error;
  };
  std::vector<C> cases;
  cases.push_back({sql::CreateLoginStmt{"bob", "pw", false}, login_msg});
  cases.push_back({Statement::DropLogin{"bob", true}, login_msg});
  cases.push_back({sql::AlterLoginStmt{"bob", {sql::AlterLoginAction::Unlock{}}}, login_msg});
  // The argument would divide by zero, yet the error names the missing procedure, so the procedure
  // is looked up before any argument is evaluated.
  cases.push_back(
      {sql::ExecuteStmt{"dbo.sp_who",
                        {Expr::binary(Expr::integer(1), sql::BinaryOp::Div, Expr::integer(0))}},
       "stored procedure 'dbo.sp_who' is not defined"});
  // The log's next LSN is read before the loop; an unchanged value afterwards shows that no record
  // was written.
  const wal::Lsn end = wal_->next_lsn();
  for (C& c : cases) {
    auto r = run(std::move(c.stmt));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(wal_->next_lsn(), end);
  EXPECT_EQ(txn_.last_lsn, 0u);
}

TEST_F(ExecutorTest, EngineStatementsAreEmptyAndWriteNothing) {
  std::vector<Statement> stmts;
  stmts.push_back(Statement::BeginTransaction{});
  stmts.push_back(Statement::Commit{});
  stmts.push_back(Statement::Rollback{});
  stmts.push_back(Statement::Savepoint{});
  stmts.push_back(Statement::Use{"other"});
  stmts.push_back(
      Statement::Declare{"x", sql::DataType::of(sql::DataType::Kind::Int), Expr::integer(1)});
  stmts.push_back(sql::SetVarStmt{"x", Expr::integer(2)});
  // The IF holds a PRINT in its body, yet its result is still the empty ResultSet.
  stmts.push_back(Statement::If{Expr::boolean(true), {Statement::Print{Expr::integer(1)}}, {}});
  stmts.push_back(Statement::Block{});
  stmts.push_back(Statement::Empty{});
  const wal::Lsn end = wal_->next_lsn();
  for (Statement& s : stmts) {
    // Read before the move, since `s` is left moved-from.
    const size_t kind = s.kind();
    auto r = run(std::move(s));
    ASSERT_TRUE(r.ok()) << "kind " << kind << ": " << r.error();
    EXPECT_EQ(r.value(), ResultSet{}) << "kind " << kind;
  }
  EXPECT_EQ(wal_->next_lsn(), end);
  EXPECT_EQ(txn_.last_lsn, 0u);
}

TEST_F(ExecutorTest, ResolveTableTriesTheDefaultSchema) {
  create_table("dbo.t");
  create_table("Plain");
  const Executor ex = executor();
  struct C {
    const char* name;
    const char* found;  // stored name, or null for none
  };
  // A bare name matches either as written or under dbo, ignoring case, and the stored spelling
  // comes back; a name with another schema ("s.t") is not retried under dbo.
  const C cases[] = {
      {"t", "dbo.t"},     {"T", "dbo.t"},   {"dbo.t", "dbo.t"}, {"DBO.T", "dbo.t"},
      {"plain", "Plain"}, {"s.t", nullptr}, {"x", nullptr},
  };
  for (const C& c : cases) {
    auto t = ex.resolve_table(c.name);
    if (!c.found) {
      EXPECT_FALSE(t.has_value()) << c.name;
    } else {
      ASSERT_TRUE(t.has_value()) << c.name;
      EXPECT_EQ(t->name, c.found);
    }
  }
}

TEST_F(ExecutorTest, CatalogChangeRecordHoldsBeforeAndAfter) {
  Executor ex = executor();
  auto before = encode_catalog_snapshot(*catalog_);
  ASSERT_TRUE(before.ok());
  // An empty catalog encodes as an empty JSON-style list.
  EXPECT_EQ(std::string(before->begin(), before->end()), "[]");

  // A change without effect still writes a record, with equal images.
  ASSERT_TRUE(ex.log_catalog_change(txn_, *before).ok());
  create_table("t");
  // `*before` is the image from before the table existed; the after image comes from the catalog
  // as it stands now.
  ASSERT_TRUE(ex.log_catalog_change(txn_, *before).ok());
  // Flushed up to the last record so that scan_from reads both records back.
  ASSERT_TRUE(wal_->flush_to(txn_.last_lsn).ok());

  auto records = wal_->scan_from(0);
  ASSERT_TRUE(records.ok());
  std::vector<wal::LogRecord::CatalogChange> changes;
  // Records of other kinds are skipped; only the two catalog changes are kept.
  for (const auto& rec : records.value()) {
    if (const auto* c = std::get_if<wal::LogRecord::CatalogChange>(&rec.body))
      changes.push_back(*c);
  }
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].before, changes[0].after);
  EXPECT_EQ(changes[1].before, *before);
  auto after = encode_catalog_snapshot(*catalog_);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(changes[1].after, *after);
  EXPECT_NE(std::string(after->begin(), after->end()).find("\"t\""), std::string::npos);
}

TEST_F(ExecutorTest, SubqueryTransactionIsAlwaysEnded) {
  Executor ex = executor();
  // Opened first, so the subquery's transaction takes the next id, probe + 1.
  auto probe = txns_->begin();
  ASSERT_TRUE(probe.ok());
  sql::SelectStmt q;
  q.items.push_back(sql::SelectItem{sql::SelectItem::Wildcard{}});
  q.from = sql::TableRef{"nosuch", std::nullopt, {}};
  auto r = ex.eval_subquery(q);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "table 'nosuch' does not exist");
  // Ids are handed out in order: the subquery's was the next one.
  EXPECT_FALSE(txns_->is_open(probe->txn_id + 1));
}

// No DEFAULT gives an ok empty optional; 'a' concatenated with 1 gives the text "a1"; a column
// reference fails, its message prefixed with the column's name.
TEST(ColumnDefault, EvaluatedOnceOrAnError) {
  sql::ColumnDef c;
  c.name = "c";
  c.data_type = sql::DataType::of(sql::DataType::Kind::Varchar);
  auto none = column_default_value(c);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  c.default_expr = Expr::binary(Expr::text("a"), sql::BinaryOp::Concat, Expr::integer(1));
  auto v = column_default_value(c);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(**v, Value::Text("a1"));

  c.default_expr = Expr::column("other");
  auto bad = column_default_value(c);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid DEFAULT for column 'c': column 'other' not found");
}

// ---- database directories ------------------------------------------------

std::string passwd_home_dir() {
  struct passwd* pw = getpwuid(getuid());
  // Empty when the user has no entry or no home directory recorded.
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(DatabaseDir, RootFromEnvironment) {
  const std::string app = "Library/Application Support/MarlixSQL";
  {
    ScopedEnv root("MARLIXSQL_DATA_ROOT", "/d");
    ScopedEnv home("HOME", "/h");
    // The data root wins over HOME: "/d" with database "x" gives "/d/x".
    EXPECT_EQ(database_data_dir("x").value(), "/d/x");
  }
  {
    ScopedEnv root("MARLIXSQL_DATA_ROOT", std::nullopt);
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(database_data_dir("x").value(), "/h/" + app + "/x");
  }
  {
    // A root holding this byte is passed over, and HOME is used as if the root were unset.
    ScopedEnv root("MARLIXSQL_DATA_ROOT", std::string("/bad\xFF"));
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(database_data_dir("x").value(), "/h/" + app + "/x");
  }
  {
    // Without HOME the user's home from the password database, never /tmp.
    ScopedEnv root("MARLIXSQL_DATA_ROOT", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const std::string pw = passwd_home_dir();
    auto d = database_data_dir("x");
    // Which outcome is right depends on the machine: with no password entry there is no directory
    // at all.
    if (pw.empty()) {
      EXPECT_FALSE(d.ok());
    } else {
      ASSERT_TRUE(d.ok()) << d.error();
      EXPECT_EQ(d.value(), (fs::path(pw) / app / "x").string());
    }
  }
}

TEST(DatabaseDir, NamesThatAreNoPlainDirectoryNameAreRefused) {
  const std::string bad[] = {
      "",     "a/b",    "a\\b",    ".",          "..", std::string("a\0b", 3),
      "a\nb", "tab\tx", "del\x7F", "nel\xC2\x85"};
  for (const std::string& name : bad) {
    auto s = validate_database_name(name);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error(), "invalid database name '" + name + "'");
  }
  // Only "." and ".." exactly are refused; leading dots and "..." are ordinary names.
  for (const char* name : {"shop", "My Shop", "...", ".hidden", "caf\xC3\xA9", "a-b_c.d"})
    EXPECT_TRUE(validate_database_name(name).ok()) << name;
}

class DatabaseStatements : public ExecutorTest {
 protected:
  void SetUp() override {
    ExecutorTest::SetUp();
    // Neither directory exists yet; create makes them, and BadNamesTouchNothing checks that
    // refused names do not.
    root_ = roots_.path() + "/nested/data";  // parents are created on demand
    // Held in an optional so it can be set once `root_` is known and reset in TearDown, restoring
    // the variable before the next test.
    env_.emplace("MARLIXSQL_DATA_ROOT", root_);
  }
  void TearDown() override { env_.reset(); }

  Result<ResultSet> create(std::string name, bool if_not_exists = false) {
    return run(Statement::CreateDatabase{std::move(name), if_not_exists});
  }
  Result<ResultSet> drop(std::string name, bool if_exists = false) {
    return run(Statement::DropDatabase{std::move(name), if_exists});
  }
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing root sets `ec` and ends the loop at once, giving an empty list.
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    // Sorted, since directory order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir roots_;
  std::string root_;
  std::optional<ScopedEnv> env_;
};

TEST_F(DatabaseStatements, CreateAndDropLifecycle) {
  auto r = create("Shop");
  ASSERT_TRUE(r.ok()) << r.error();
  // A successful CREATE or DROP reports one affected row; the IF NOT EXISTS or IF EXISTS form that
  // does nothing returns the empty ResultSet.
  EXPECT_EQ(r.value(), (ResultSet{{}, {}, 1}));
  EXPECT_TRUE(fs::is_directory(root_ + "/Shop"));

  r = create("Shop");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database 'Shop' already exists");
  // Names are not case-sensitive, whatever the file system is.
  r = create("SHOP");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database 'SHOP' already exists");
  r = create("shop", true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), ResultSet{});
  EXPECT_EQ(entries(), std::vector<std::string>{"Shop"});
  // Lookup of an existing database matches "sHoP" to the stored "Shop" and gives the stored
  // spelling.
  EXPECT_EQ(database_data_dir("sHoP").value(), root_ + "/Shop");

  // Drop must remove a directory that still holds files.
  std::ofstream(root_ + "/Shop/marlix.db") << "pages";
  r = drop("shop");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (ResultSet{{}, {}, 1}));
  EXPECT_TRUE(entries().empty());

  r = drop("shop");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database 'shop' does not exist");
  r = drop("shop", true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), ResultSet{});
}

TEST_F(DatabaseStatements, AnyEntryCountsAsExisting) {
  fs::create_directories(root_);
  // Any entry with a matching name blocks CREATE, a plain file included.
  std::ofstream(root_ + "/file") << "x";
  auto r = create("FILE");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database 'FILE' already exists");
  // A symbolic link is removed itself; its target is left alone.
  fs::create_directories(roots_.path() + "/outside");
  std::ofstream(roots_.path() + "/outside/keep") << "x";
  fs::create_directory_symlink(roots_.path() + "/outside", root_ + "/link");
  ASSERT_TRUE(drop("link").ok());
  EXPECT_TRUE(fs::exists(roots_.path() + "/outside/keep"));
}

TEST_F(DatabaseStatements, BadNamesTouchNothing) {
  for (const char* name : {"a/b", "a\\b", ".", "..", ""}) {
    auto r = create(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), std::string("invalid database name '") + name + "'");
    // With IF EXISTS a bad name still fails rather than being ignored.
    r = drop(name, true);
    ASSERT_FALSE(r.ok()) << name;
  }
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(DatabaseStatements, CreateFailureCarriesTheSystemText) {
  fs::create_directories(roots_.path() + "/nested");
  // A file occupies the root's path, so making the database directory fails; rfind at 0 checks
  // that the message starts with the prefix, the system's text following it.
  std::ofstream(root_) << "a file where the root should be";
  auto r = create("x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to create database 'x': ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace marlix::executor
