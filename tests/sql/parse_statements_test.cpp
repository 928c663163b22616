// Query, data-change, definition and login statements: whole trees compared
// through their canonical text, exact error texts with positions, and the
// SQL the desktop application generates (backup scripts, login management).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/parser.h"
#include "tree_text.h"

namespace marlix::sql {
namespace {

using testing::tree_text;

// The statements of a batch as canonical texts joined by " ;; ", or the
// batch's error text.
std::string parsed(const std::string& sql) {
  // parse_batch reads the whole batch in one call. A failed result carries only an error string,
  // which is returned in place of any statement text, so error cases and success cases compare
  // through the same helper.
  auto r = parse_batch(sql);
  // On failure, nothing parsed before the error reaches the output; the last QueryErrors case
  // relies on this.
  if (!r.ok()) return r.error();
  std::string out;
  for (const Statement& s : r.value()) {
    // The separator goes only between statements, so a one-statement batch has none and an empty
    // batch yields an empty string.
    if (!out.empty()) out += " ;; ";
    // tree_text renders a statement tree in canonical form, so two inputs that build the same tree
    // give identical strings.
    out += tree_text(s);
  }
  return out;
}

// One input and its expected output, which is either the canonical text joined as in parsed or the
// exact error text.
struct Case {
  const char* sql;
  const char* want;
};

// EXPECT_EQ does not stop the test, so every failing case in a list is reported, each with its
// input SQL attached.
void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(parsed(c.sql), c.want) << "SQL: " << c.sql;
}

// Canonical text brackets every column reference, wraps each binary expression in parentheses,
// drops ASC, and prints plain JOIN as INNER JOIN and LEFT/FULL OUTER JOIN as LEFT/FULL JOIN.
// OFFSET ... FETCH becomes LIMIT ... OFFSET. When LIMIT and FETCH are both written, the later
// FETCH count replaces the LIMIT: "LIMIT 3 FETCH FIRST 7 ROWS ONLY" prints as "LIMIT 7". A
// three-part star "s.t.*" keeps only its last qualifier, "t.*".
TEST(ParseStatementsTest, Select) {
  check_all({
      {"SELECT DISTINCT TOP 5 a FROM t", "SELECT DISTINCT TOP 5 [a] FROM t"},
      {"SELECT * , t.* , a AS x, b y, c FROM t", "SELECT *, t.*, [a] AS x, [b] AS y, [c] FROM t"},
      // A keyword never becomes an alias without AS; with AS it is a lower-case name.
      {"SELECT a AS top, b AS [Order], s.t.* FROM t",
       "SELECT [a] AS top, [b] AS Order, t.* FROM t"},
      {"SELECT a FROM t LEFT OUTER JOIN u ON t.id = u.id CROSS JOIN v JOIN w ON 1 = 1 "
       "INNER JOIN x RIGHT JOIN y FULL OUTER JOIN z ON z.k = y.k",
       "SELECT [a] FROM t LEFT JOIN u ON ([t].[id] = [u].[id]) CROSS JOIN v INNER JOIN w ON (1 = "
       "1) "
       "INNER JOIN x RIGHT JOIN y FULL JOIN z ON ([z].[k] = [y].[k])"},
      {"SELECT a FROM dbo.t AS x WITH (NOLOCK)", "SELECT [a] FROM dbo.t AS x WITH (NOLOCK)"},
      {"SELECT a FROM [my db].dbo.t x WITH (nolock, readpast) JOIN u AS y WITH (tablock) ON 1 = 1",
       "SELECT [a] FROM my db.dbo.t AS x WITH (nolock, readpast) INNER JOIN u AS y WITH (tablock) "
       "ON (1 = 1)"},
      {"SELECT a FROM t WHERE a > 1 AND b IS NOT NULL GROUP BY a, b HAVING COUNT(*) > 1",
       "SELECT [a] FROM t WHERE (([a] > 1) AND ([b] IS NOT NULL)) GROUP BY [a], [b] HAVING "
       "(COUNT(*) > 1)"},
      {"SELECT a FROM t ORDER BY a DESC, b ASC, c",
       "SELECT [a] FROM t ORDER BY [a] DESC, [b], [c]"},
      {"SELECT a FROM t ORDER BY a OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY",
       "SELECT [a] FROM t ORDER BY [a] LIMIT 5 OFFSET 10"},
      {"SELECT a FROM t LIMIT 3 FETCH FIRST 7 ROWS ONLY", "SELECT [a] FROM t LIMIT 7"},
      {"SELECT a FROM t LIMIT 3 OFFSET 1 ROW", "SELECT [a] FROM t LIMIT 3 OFFSET 1"},
      {"SELECT a FROM t FETCH 2", "SELECT [a] FROM t LIMIT 2"},
      {"SELECT TOP 0 a FROM t", "SELECT TOP 0 [a] FROM t"},
      // No FROM: joins and clauses still read.
      {"SELECT 1 WHERE 1 = 0", "SELECT 1 WHERE (1 = 0)"},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id UNION SELECT 2)",
       "SELECT [a] FROM t WHERE EXISTS((SELECT 1 FROM u WHERE ([u].[id] = [t].[id]) UNION <SELECT "
       "2>))"},
      // Two statements without a separator.
      {"SELECT a FROM t SELECT b FROM u", "SELECT [a] FROM t ;; SELECT [b] FROM u"},
  });
}

// A variable row count is kept by name in the tree, beside the numeric field, and printed back
// with its "@" or "@@" prefix.
TEST(ParseStatementsTest, RowCountVariablesAreKeptByName) {
  check_all({
      {"SELECT TOP @n a FROM t ORDER BY a OFFSET @skip ROWS FETCH NEXT @take ROWS ONLY",
       "SELECT TOP @n [a] FROM t ORDER BY [a] LIMIT @take OFFSET @skip"},
      {"SELECT a FROM t LIMIT @n", "SELECT [a] FROM t LIMIT @n"},
      // FETCH replaces a LIMIT, whichever of the two is a variable.
      {"SELECT a FROM t LIMIT @n FETCH FIRST 7 ROWS ONLY", "SELECT [a] FROM t LIMIT 7"},
      {"SELECT a FROM t LIMIT 3 FETCH NEXT @@x ROWS", "SELECT [a] FROM t LIMIT @@x"},
  });
  // Both TOP and LIMIT are variables here, so the numeric optionals stay empty and only the
  // *_variable fields are set.
  auto r = parse_batch("SELECT TOP @n a FROM t LIMIT @m");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& s = r.value()[0].as<SelectStmt>();
  EXPECT_FALSE(s.top.has_value());
  // The stored name has no leading "@": "@n" is held as "n".
  EXPECT_EQ(s.top_variable, "n");
  EXPECT_FALSE(s.limit.has_value());
  EXPECT_EQ(s.limit_variable, "m");
  // With no OFFSET written, neither the numeric nor the variable form of the offset is set.
  EXPECT_FALSE(s.offset.has_value());
  EXPECT_FALSE(s.offset_variable.has_value());
}

// A chain of UNION, INTERSECT and EXCEPT becomes a flat list on the first block. Each right-hand
// block prints in angle brackets, and the trailing ORDER BY and LIMIT print after the whole chain.
TEST(ParseStatementsTest, SetOperationsChainToTheLeft) {
  check_all({
      {"SELECT 1 UNION ALL SELECT 2 UNION SELECT 3",
       "SELECT 1 UNION ALL <SELECT 2> UNION <SELECT 3>"},
      {"SELECT a FROM t INTERSECT SELECT a FROM u EXCEPT SELECT a FROM v ORDER BY a DESC LIMIT 2 "
       "OFFSET 1",
       "SELECT [a] FROM t INTERSECT <SELECT [a] FROM u> EXCEPT <SELECT [a] FROM v> "
       "ORDER BY [a] DESC LIMIT 2 OFFSET 1"},
      // TOP belongs to its own block.
      {"SELECT TOP 1 a FROM t UNION SELECT TOP 2 b FROM u",
       "SELECT TOP 1 [a] FROM t UNION <SELECT TOP 2 [b] FROM u>"},
      {"SELECT DISTINCT a FROM t WHERE a > 0 GROUP BY a HAVING a < 9 UNION ALL SELECT b FROM u",
       "SELECT DISTINCT [a] FROM t WHERE ([a] > 0) GROUP BY [a] HAVING ([a] < 9) UNION ALL <SELECT "
       "[b] FROM u>"},
  });
  // The trailing clauses sit on the first block; right-hand blocks hold none.
  auto r = parse_batch("SELECT 1 UNION SELECT 2 EXCEPT SELECT 3 ORDER BY 1 LIMIT 5");
  // ASSERT stops the test on failure, so value()[0] is only read from a successful parse.
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& s = r.value()[0].as<SelectStmt>();
  // The two operators sit side by side on the head query rather than nesting, and in written
  // order: Union first, Except second.
  ASSERT_EQ(s.set_ops.size(), 2u);
  EXPECT_EQ(s.set_ops[0].kind, SetOpKind::Union);
  EXPECT_EQ(s.set_ops[1].kind, SetOpKind::Except);
  EXPECT_EQ(s.order_by.size(), 1u);
  EXPECT_EQ(s.limit, 5u);
  // Every right-hand block is a bare query: no chain of its own, no ordering and no limit, because
  // these belong to the head.
  for (const SetOp& op : s.set_ops) {
    EXPECT_TRUE(op.query->set_ops.empty());
    EXPECT_TRUE(op.query->order_by.empty());
    EXPECT_FALSE(op.query->limit.has_value());
  }
}

// Twenty thousand operators in one statement must parse into one list of that length, with the
// trailing ORDER BY still attached to the head.
TEST(ParseStatementsTest, LongSetOperationChainStaysFlat) {
  // A chain is read in a loop and held in one list, so its length is not
  // bounded by the nesting limit or the stack.
  std::string sql = "SELECT 0";
  // This builds "SELECT 0 UNION ALL SELECT 1 ... UNION ALL SELECT 20000", 20001 blocks in all.
  for (int i = 1; i <= 20000; ++i) sql += " UNION ALL SELECT " + std::to_string(i);
  auto r = parse_batch(sql + " ORDER BY 1");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& s = r.value()[0].as<SelectStmt>();
  // The head is "SELECT 0", so 20001 blocks give 20000 entries, and the last entry's query is the
  // block "SELECT 20000".
  ASSERT_EQ(s.set_ops.size(), 20000u);
  EXPECT_EQ(tree_text(*s.set_ops.back().query), "SELECT 20000");
  EXPECT_EQ(s.order_by.size(), 1u);
}

// Depth counts EXISTS subqueries. A depth of 30 must parse, while 500 or more must fail with an
// error, not by running out of stack.
TEST(ParseStatementsTest, NestedSubqueriesAreBounded) {
  // Subqueries nest through EXISTS; the parser refuses depth, never crashes.
  auto query = [](int levels) {
    std::string sql = "SELECT a FROM t WHERE ";
    for (int i = 0; i < levels; ++i) sql += "EXISTS (SELECT b FROM u WHERE ";
    sql += "1 = 1";
    return sql + std::string(levels, ')');
  };
  // 30 levels are accepted, so the nesting limit lies above 30.
  auto shallow = parse_batch(query(30));
  ASSERT_TRUE(shallow.ok()) << shallow.error();
  // The third input hides 2000 levels inside a CTE that is then moved under INSERT, so the limit
  // must also hold on that path.
  for (const std::string& sql : {query(500), query(20000),
                                 "WITH c AS (" + query(2000) + ") INSERT INTO t SELECT a FROM c"}) {
    auto deep = parse_batch(sql);
    ASSERT_FALSE(deep.ok());
    // Only the message fragment is checked, not its position, because the offending column differs
    // between the three inputs.
    EXPECT_NE(deep.error().find("nesting too deep"), std::string::npos) << deep.error();
  }
}

// A CTE list prints before the query it belongs to, column lists included. A list written before
// INSERT ... SELECT is moved onto the source query and placed ahead of the source query's own
// list, so "c" precedes "d".
TEST(ParseStatementsTest, CommonTableExpressions) {
  check_all({
      {"WITH c (x, y) AS (SELECT 1, 2) SELECT x FROM c",
       "WITH c (x, y) AS (SELECT 1, 2) SELECT [x] FROM c"},
      {"WITH a AS (SELECT 1 AS v), b (w) AS (SELECT v FROM a) SELECT w FROM b",
       "WITH a AS (SELECT 1 AS v), b (w) AS (SELECT [v] FROM a) SELECT [w] FROM b"},
      {"WITH c AS (SELECT 1 UNION SELECT 2 ORDER BY 1) SELECT * FROM c",
       "WITH c AS (SELECT 1 UNION <SELECT 2> ORDER BY 1) SELECT * FROM c"},
      {"WITH c AS (SELECT 1) SELECT * FROM c UNION SELECT 2",
       "WITH c AS (SELECT 1) SELECT * FROM c UNION <SELECT 2>"},
      // Before INSERT ... SELECT the list becomes the source query's own,
      // ahead of any list the source query has itself.
      {"WITH c AS (SELECT 1 AS a) INSERT INTO t (a) SELECT a FROM c",
       "INSERT INTO t (a) WITH c AS (SELECT 1 AS a) SELECT [a] FROM c"},
      {"WITH c AS (SELECT 1 AS a) INSERT INTO t WITH d AS (SELECT 2 AS a) SELECT a FROM d",
       "INSERT INTO t WITH c AS (SELECT 1 AS a), d AS (SELECT 2 AS a) SELECT [a] FROM d"},
  });
}

// In canonical text, a negative literal is parenthesised as "(-1)", TRUNCATE TABLE and MERGE INTO
// lose their optional words, and bracketed table names lose their brackets. SET targets in UPDATE
// and MERGE print as bare column names, so "tgt.v" and "x.b" become "v" and "b". WHEN NOT MATCHED
// BY TARGET prints as WHEN NOT MATCHED.
TEST(ParseStatementsTest, DataChanges) {
  check_all({
      {"INSERT INTO t (a, b) VALUES (1, 2), (3, 4)", "INSERT INTO t (a, b) VALUES (1, 2), (3, 4)"},
      {"INSERT INTO dbo.t VALUES (-1, 'x', NULL, 2.5)",
       "INSERT INTO dbo.t VALUES ((-1), 'x', NULL, 2.5)"},
      {"INSERT INTO t SELECT * FROM u", "INSERT INTO t SELECT * FROM u"},
      {"INSERT INTO t (a) SELECT a FROM u UNION SELECT 1 ORDER BY a",
       "INSERT INTO t (a) SELECT [a] FROM u UNION <SELECT 1> ORDER BY [a]"},
      {"INSERT INTO t WITH c AS (SELECT 1 AS a) SELECT a FROM c",
       "INSERT INTO t WITH c AS (SELECT 1 AS a) SELECT [a] FROM c"},
      {"UPDATE t SET a = 1, b = b + 1 WHERE id = 2",
       "UPDATE t SET a = 1, b = ([b] + 1) WHERE ([id] = 2)"},
      {"UPDATE [dbo].[t] SET [a] = NULL", "UPDATE dbo.t SET a = NULL"},
      {"DELETE FROM dbo.t WHERE id = 1", "DELETE FROM dbo.t WHERE ([id] = 1)"},
      {"DELETE FROM t", "DELETE FROM t"},
      {"TRUNCATE TABLE dbo.t", "TRUNCATE dbo.t"},
      {"TRUNCATE dbo.t", "TRUNCATE dbo.t"},
      {"MERGE INTO t AS tgt USING s ON tgt.id = s.id WHEN MATCHED AND s.del = 1 THEN DELETE "
       "WHEN MATCHED THEN UPDATE SET tgt.v = s.v WHEN NOT MATCHED BY TARGET THEN INSERT (id, v) "
       "VALUES (s.id, s.v)",
       "MERGE t AS tgt USING s ON ([tgt].[id] = [s].[id]) WHEN MATCHED AND ([s].[del] = 1) THEN "
       "DELETE "
       "WHEN MATCHED THEN UPDATE SET v = [s].[v] WHEN NOT MATCHED THEN INSERT (id, v) "
       "VALUES ([s].[id], [s].[v])"},
      {"MERGE t USING dbo.s AS src WITH (HOLDLOCK) ON t.id = src.id "
       "WHEN NOT MATCHED AND src.v > 0 THEN INSERT VALUES (src.id)",
       "MERGE t USING dbo.s AS src WITH (HOLDLOCK) ON ([t].[id] = [src].[id]) "
       "WHEN NOT MATCHED AND ([src].[v] > 0) THEN INSERT VALUES ([src].[id])"},
      {"MERGE t x USING s ON 1 = 1 WHEN MATCHED THEN UPDATE SET a = 1, x.b = 2",
       "MERGE t AS x USING s ON (1 = 1) WHEN MATCHED THEN UPDATE SET a = 1, b = 2"},
  });
}

// Column options go before " | " and table constraints after it. PRIMARY KEY, IDENTITY and
// AUTO_INCREMENT each imply NOT NULL, but a later NULL clears it, as with "b" and "h". A bare
// IDENTITY becomes IDENTITY(1, 1). Ordering, clustering and a PRIMARY KEY constraint's name are
// dropped, while a FOREIGN KEY's name is kept. A column REFERENCES becomes a table-level FOREIGN
// KEY printed with ON DELETE before ON UPDATE. A trailing comma and WITH options are read over. A
// keyword can serve as a column name only in brackets.
TEST(ParseStatementsTest, CreateTable) {
  check_all({
      {"CREATE TABLE IF NOT EXISTS dbo.t (id INT IDENTITY(1,1) PRIMARY KEY, name NVARCHAR(MAX) NOT "
       "NULL, "
       "price DECIMAL(10,2) DEFAULT 0, CONSTRAINT ck CHECK (price >= 0))",
       "CREATE TABLE IF NOT EXISTS dbo.t (id Int NOT NULL PRIMARY KEY IDENTITY(1, 1), "
       "name NVarchar(MAX) NOT NULL, price Numeric { precision: 10, scale: 2 } DEFAULT 0 | "
       "CONSTRAINT ck CHECK ([price] >= 0))"},
      // Options apply in written order; the last DEFAULT and CHECK win.
      {"CREATE TABLE t (a INT NULL PRIMARY KEY, b INT PRIMARY KEY NULL, "
       "c INT UNIQUE NOT NULL DEFAULT 1 DEFAULT 2 CHECK (c > 0) CHECK (c < 9), d INT IDENTITY, "
       "e BIGINT AUTO_INCREMENT, f INT IDENTITY(100, 5), g INT CONSTRAINT df DEFAULT 0 SPARSE "
       "CLUSTERED rowguidcol Persisted masked hidden NONCLUSTERED, h INT NOT NULL NULL)",
       "CREATE TABLE t (a Int NOT NULL PRIMARY KEY, b Int PRIMARY KEY, "
       "c Int NOT NULL UNIQUE DEFAULT 2 CHECK ([c] < 9), d Int NOT NULL IDENTITY(1, 1), "
       "e BigInt NOT NULL IDENTITY(1, 1), f Int NOT NULL IDENTITY(100, 5), g Int DEFAULT 0, h "
       "Int)"},
      {"CREATE TABLE t (a INT, b INT, CONSTRAINT pk PRIMARY KEY CLUSTERED (a ASC, b DESC), "
       "UNIQUE NONCLUSTERED (b), FOREIGN KEY (a) REFERENCES p (id) ON DELETE CASCADE ON UPDATE NO "
       "ACTION, "
       "CONSTRAINT fk2 FOREIGN KEY (a, b) REFERENCES dbo.q ON DELETE SET NULL, CHECK (a < b), "
       "FOREIGN KEY (b) REFERENCES r ON UPDATE SET DEFAULT, FOREIGN KEY (b) REFERENCES r ON DELETE "
       "RESTRICT,)",
       "CREATE TABLE t (a Int, b Int | PRIMARY KEY (a, b), UNIQUE (b), "
       "FOREIGN KEY (a) REFERENCES p (id) ON DELETE CASCADE ON UPDATE NO ACTION, "
       "CONSTRAINT fk2 FOREIGN KEY (a, b) REFERENCES dbo.q ON DELETE SET NULL, CHECK ([a] < [b]), "
       "FOREIGN KEY (b) REFERENCES r ON UPDATE SET DEFAULT, FOREIGN KEY (b) REFERENCES r ON DELETE "
       "RESTRICT)"},
      // A column's REFERENCES makes the same foreign key as the table-level form.
      {"CREATE TABLE c (id INT PRIMARY KEY, pid INT NOT NULL REFERENCES dbo.p (id) ON UPDATE "
       "CASCADE "
       "ON DELETE SET NULL, qid INT CONSTRAINT fk_q REFERENCES q UNIQUE, CHECK (id > 0))",
       "CREATE TABLE c (id Int NOT NULL PRIMARY KEY, pid Int NOT NULL, qid Int UNIQUE | "
       "FOREIGN KEY (pid) REFERENCES dbo.p (id) ON DELETE SET NULL ON UPDATE CASCADE, "
       "CONSTRAINT fk_q FOREIGN KEY (qid) REFERENCES q, CHECK ([id] > 0))"},
      {"CREATE TABLE t (a INT) WITH (DATA_COMPRESSION = PAGE, X = (1))", "CREATE TABLE t (a Int)"},
      {"CREATE TABLE t (a INT,)", "CREATE TABLE t (a Int)"},
      {"CREATE TABLE t ()", "CREATE TABLE t ()"},
      {"CREATE TABLE t ([date] DATE, [key] INT, key2 INT)",
       "CREATE TABLE t (date Date, key Int, key2 Int)"},
  });
}

// Type words map to canonical kinds with defaults: NUMERIC is precision 18 and scale 0, CHAR and
// BINARY length 1, VARCHAR and NVARCHAR 255, DATETIME2 and DATETIMEOFFSET precision 7. A size of 0
// means MAX, REAL reads as Float, and FLOAT drops its written precision.
TEST(ParseStatementsTest, DataTypeWords) {
  // One spelling of a type as written in SQL, and its canonical printed form.
  struct TypeCase {
    const char* words;
    const char* want;
  };
  const TypeCase cases[] = {
      {"INT", "Int"},
      {"integer", "Int"},
      {"BIGINT", "BigInt"},
      {"SMALLINT", "SmallInt"},
      {"TINYINT", "TinyInt"},
      {"BIT", "Bit"},
      {"FLOAT", "Float"},
      {"FLOAT(53)", "Float"},
      {"FLOAT()", "Float"},
      {"REAL", "Float"},
      {"DOUBLE", "Double"},
      {"DOUBLE PRECISION", "Double"},
      {"NUMERIC", "Numeric { precision: 18, scale: 0 }"},
      {"DECIMAL(10)", "Numeric { precision: 10, scale: 0 }"},
      {"DECIMAL(10, 2)", "Numeric { precision: 10, scale: 2 }"},
      {"DECIMAL(255, 255)", "Numeric { precision: 255, scale: 255 }"},
      {"MONEY", "Money"},
      {"SMALLMONEY", "SmallMoney"},
      {"CHAR", "Char(1)"},
      {"CHAR(10)", "Char(10)"},
      {"VARCHAR", "Varchar(255)"},
      {"VARCHAR(max)", "Varchar(MAX)"},
      {"varchar(MAX)", "Varchar(MAX)"},
      {"VARCHAR(0)", "Varchar(MAX)"},
      {"VARCHAR(4294967295)", "Varchar(4294967295)"},
      {"NCHAR", "NChar(1)"},
      {"NVARCHAR", "NVarchar(255)"},
      {"NVARCHAR(4000)", "NVarchar(4000)"},
      {"BINARY", "Binary(1)"},
      {"VARBINARY", "VarBinary(1)"},
      {"VARBINARY(MAX)", "VarBinary(MAX)"},
      {"TEXT", "Text"},
      {"NTEXT", "NText"},
      {"IMAGE", "Image"},
      {"XML", "Xml"},
      {"DATE", "Date"},
      {"TIME", "Time"},
      {"SMALLDATETIME", "SmallDateTime"},
      {"DATETIME", "DateTime"},
      {"DATETIME2", "DateTime2 { precision: 7 }"},
      {"DATETIME2(3)", "DateTime2 { precision: 3 }"},
      {"DATETIMEOFFSET", "DateTimeOffset { precision: 7 }"},
      {"DATETIMEOFFSET(0)", "DateTimeOffset { precision: 0 }"},
      {"TIMESTAMP", "Timestamp"},
      {"UNIQUEIDENTIFIER", "UniqueIdentifier"},
      {"BOOLEAN", "Boolean"},
      {"BOOL", "Boolean"},
  };
  // Each spelling is wrapped as the only column of a table and as a DECLARE, and both wrappers
  // must print back unchanged apart from the type.
  for (const TypeCase& c : cases) {
    EXPECT_EQ(parsed(std::string("CREATE TABLE t (c ") + c.words + ")"),
              std::string("CREATE TABLE t (c ") + c.want + ")")
        << c.words;
    // The same words serve CAST and DECLARE.
    EXPECT_EQ(parsed(std::string("DECLARE @v ") + c.words), std::string("DECLARE @v ") + c.want)
        << c.words;
  }
}

// Loops over every DataType kind, prints it with to_string, lower-cases the text, and parses it
// back as a column type. Matching DataType values, not text, are required.
TEST(ParseStatementsTest, ListedColumnTypesReadBack) {
  // Column listings (and so backup scripts) show a type as its lower-cased
  // text form; every form without braces must read back as the same type.
  using DK = DataType::Kind;
  // Each integer from 0 up to kKindCount is cast to a kind, so adding a kind brings it into this
  // test without editing it.
  for (int k = 0; k < DataType::kKindCount; ++k) {
    auto kind = static_cast<DK>(k);
    // These three kinds print with braces, as in "Numeric { precision: 10, scale: 2 }", which is
    // not SQL and cannot be read back.
    if (kind == DK::Numeric || kind == DK::DateTime2 || kind == DK::DateTimeOffset) continue;
    DataType t = DataType::of(kind);
    // Sized kinds are given length 50, so Varchar prints as "Varchar(50)" and is parsed as
    // "varchar(50)".
    if (t.has_length()) t = DataType::sized(kind, 50);
    std::string text = t.to_string();
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Real has no spelling of its own on input: "real" parses as Float, so Float is the expected
    // type.
    DataType want = kind == DK::Real ? DataType::of(DK::Float) : t;
    // The column name is bracketed, as in backup scripts.
    auto r = parse_batch("CREATE TABLE t ([c] " + text + ")");
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r.value()[0].as<CreateTableStmt>().columns[0].data_type, want) << text;
  }
}

// ADD, DROP and ALTER print with an explicit COLUMN when no constraint follows. CLUSTERED and
// NONCLUSTERED on an index, and COLLATE on a database, are read and dropped. Keywords match in any
// letter case.
TEST(ParseStatementsTest, AlterTableIndexesDatabases) {
  check_all({
      {"ALTER TABLE t ADD c INT", "ALTER TABLE t ADD COLUMN c Int"},
      {"ALTER TABLE t ADD COLUMN c VARCHAR(10) NOT NULL DEFAULT 'x'",
       "ALTER TABLE t ADD COLUMN c Varchar(10) NOT NULL DEFAULT 'x'"},
      {"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (c) REFERENCES u (id)",
       "ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (c) REFERENCES u (id)"},
      {"ALTER TABLE t ADD CHECK (c > 0)", "ALTER TABLE t ADD CHECK ([c] > 0)"},
      {"ALTER TABLE t ADD PRIMARY KEY (a)", "ALTER TABLE t ADD PRIMARY KEY (a)"},
      {"ALTER TABLE t ADD UNIQUE (a, b)", "ALTER TABLE t ADD UNIQUE (a, b)"},
      {"ALTER TABLE t DROP c", "ALTER TABLE t DROP COLUMN c"},
      {"ALTER TABLE t DROP COLUMN c", "ALTER TABLE t DROP COLUMN c"},
      {"ALTER TABLE t DROP CONSTRAINT ck", "ALTER TABLE t DROP CONSTRAINT ck"},
      {"ALTER TABLE dbo.t ALTER COLUMN c BIGINT NOT NULL",
       "ALTER TABLE dbo.t ALTER COLUMN c BigInt NOT NULL"},
      {"ALTER TABLE t ALTER c TEXT", "ALTER TABLE t ALTER COLUMN c Text"},
      {"CREATE UNIQUE INDEX ix ON t (a DESC, b)", "CREATE UNIQUE INDEX ix ON t (a)"},
      {"CREATE INDEX IF NOT EXISTS ix ON dbo.t (a ASC)",
       "CREATE INDEX IF NOT EXISTS ix ON dbo.t (a)"},
      {"CREATE UNIQUE CLUSTERED INDEX ix ON t (a)", "CREATE UNIQUE INDEX ix ON t (a)"},
      {"CREATE UNIQUE NONCLUSTERED INDEX ix ON t (a)", "CREATE UNIQUE INDEX ix ON t (a)"},
      {"DROP INDEX IF EXISTS ix ON t", "DROP INDEX IF EXISTS ix ON t"},
      {"DROP INDEX ix ON dbo.t", "DROP INDEX ix ON dbo.t"},
      {"DROP TABLE IF EXISTS dbo.t", "DROP TABLE IF EXISTS dbo.t"},
      {"DROP TABLE t", "DROP TABLE t"},
      {"CREATE DATABASE shop", "CREATE DATABASE shop"},
      {"create database if not exists [my shop] COLLATE Latin1_General",
       "CREATE DATABASE IF NOT EXISTS my shop"},
      {"DROP DATABASE IF EXISTS shop", "DROP DATABASE IF EXISTS shop"},
      {"Drop Database [Shop]; SELECT 1", "DROP DATABASE Shop ;; SELECT 1"},
      {"USE db; SELECT 1", "USE db ;; SELECT 1"},
      {"use [Shop]", "USE Shop"},
  });
}

// Options after a statement's known part are read over until a token that can begin a statement,
// or a semicolon, newline or GO. The new statement is then parsed in full, not consumed as an
// option.
TEST(ParseStatementsTest, OptionsReadOverNeverSwallowAStatement) {
  check_all({
      {"CREATE DATABASE x COLLATE Latin1_General_CI_AS ON PRIMARY (NAME = x_dat)",
       "CREATE DATABASE x"},
      {"CREATE USER app WITH PASSWORD = 'x', DEFAULT_DATABASE = d, CHECK_POLICY = OFF",
       "CREATE LOGIN app PASSWORD 'x'"},
      {"ALTER LOGIN app ENABLE WITH NOTHING", "ALTER LOGIN app ENABLE"},
      // A statement after the options, without a separator, is the next statement.
      {"USE db SELECT 1", "USE db ;; SELECT 1"},
      {"USE db\nSELECT 1", "USE db ;; SELECT 1"},
      {"CREATE DATABASE shop\nUSE shop\nCREATE TABLE t (a INT)\nINSERT INTO t VALUES (1)",
       "CREATE DATABASE shop ;; USE shop ;; CREATE TABLE t (a Int) ;; INSERT INTO t VALUES (1)"},
      {"DROP DATABASE IF EXISTS x\nDELETE FROM t", "DROP DATABASE IF EXISTS x ;; DELETE FROM t"},
      {"ALTER LOGIN app DISABLE DROP LOGIN b", "ALTER LOGIN app DISABLE ;; DROP LOGIN b"},
      {"DROP LOGIN a\nCREATE LOGIN b WITH PASSWORD = 'p' UPDATE t SET a = 1",
       "DROP LOGIN a ;; CREATE LOGIN b PASSWORD 'p' ;; UPDATE t SET a = 1"},
      {"USE db SET @x = 1", "USE db ;; SET @x = 1"},
      {"USE db WITH c AS (SELECT 1 AS a) SELECT a FROM c",
       "USE db ;; WITH c AS (SELECT 1 AS a) SELECT [a] FROM c"},
      {"USE db BEGIN TRANSACTION", "USE db ;; BEGIN TRANSACTION"},
      {"USE db GO SELECT 1", "USE db ;; SELECT 1"},
  });
}

// CREATE, ALTER and DROP USER are read as the LOGIN forms. A password prints with its N prefix
// removed and doubled quotes undone. A role prints the same whether or not it is quoted. Options
// after PASSWORD, such as CHECK_POLICY or DEFAULT_DATABASE, are read and dropped.
TEST(ParseStatementsTest, Logins) {
  check_all({
      {"CREATE LOGIN app WITH PASSWORD = 'Secret#2024abc'",
       "CREATE LOGIN app PASSWORD 'Secret#2024abc'"},
      {"CREATE USER app WITH PASSWORD = 'x', DEFAULT_DATABASE = d",
       "CREATE LOGIN app PASSWORD 'x'"},
      {"CREATE LOGIN IF NOT EXISTS dbo.app WITH PASSWORD = N'p''w'",
       "CREATE LOGIN IF NOT EXISTS dbo.app PASSWORD 'p'w'"},
      {"ALTER LOGIN app ENABLE", "ALTER LOGIN app ENABLE"},
      {"ALTER USER app disable", "ALTER LOGIN app DISABLE"},
      {"ALTER LOGIN app UNLOCK", "ALTER LOGIN app UNLOCK"},
      {"ALTER LOGIN app ROLE = admin", "ALTER LOGIN app ROLE admin"},
      {"ALTER LOGIN app ROLE = 'admin'", "ALTER LOGIN app ROLE admin"},
      {"ALTER LOGIN dbo.app WITH PASSWORD = 'n'", "ALTER LOGIN dbo.app PASSWORD 'n'"},
      // What may end the password: the statement, a next option, or a block.
      {"ALTER LOGIN app WITH PASSWORD = 'n';", "ALTER LOGIN app PASSWORD 'n'"},
      {"ALTER LOGIN app WITH PASSWORD = 'n', CHECK_POLICY = OFF", "ALTER LOGIN app PASSWORD 'n'"},
      {"ALTER LOGIN app WITH PASSWORD = 'n'\nGO", "ALTER LOGIN app PASSWORD 'n'"},
      {"ALTER LOGIN app WITH PASSWORD = 'n' SELECT 1", "ALTER LOGIN app PASSWORD 'n' ;; SELECT 1"},
      {"DROP LOGIN IF EXISTS app", "DROP LOGIN IF EXISTS app"},
      // The whole name, as CREATE and ALTER read it.
      {"DROP LOGIN dbo.app", "DROP LOGIN dbo.app"},
      {"DROP USER [a]]b]", "DROP LOGIN a]b"},
  });
}

// Errors read "parse error at line:column: message", both counted from 1. In "SELECT TOP (5)", for
// example, "(" is at column 12. A clause word left after a complete statement, such as ORDER or
// GROUP, fails as "expected statement", because the parser is then looking for the next statement.
// CTE names compare without regard to letter case, non-ASCII letters included, and the error
// quotes the name as the CTE list wrote it.
TEST(ParseStatementsTest, QueryErrors) {
  check_all({
      {"SELECT TOP (5) a FROM t", "parse error at 1:12: expected row count, got LParen"},
      {"SELECT a FROM t ORDER", "parse error at 1:17: expected statement, got Order"},
      {"SELECT a FROM t GROUP a", "parse error at 1:17: expected statement, got Group"},
      {"SELECT a FROM t, u", "parse error at 1:16: expected statement, got Comma"},
      {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
       "parse error at 1:28: ORDER BY, LIMIT, OFFSET and FETCH must follow the last query of a set "
       "operation"},
      {"SELECT 1 UNION SELECT 2 LIMIT 1 EXCEPT SELECT 3",
       "parse error at 1:33: ORDER BY, LIMIT, OFFSET and FETCH must follow the last query of a set "
       "operation"},
      {"SELECT 1 UNION (SELECT 2)", "parse error at 1:16: expected Select, got LParen"},
      {"SELECT a FROM t JOIN", "parse error at 1:21: expected identifier, got Eof"},
      {"SELECT a FROM t LEFT u", "parse error at 1:22: expected Join, got Ident(\"u\")"},
      {"SELECT a FROM t WITH NOLOCK",
       "parse error at 1:22: expected LParen, got Ident(\"NOLOCK\")"},
      {"SELECT a\nFROM t\nWHERE", "parse error at 3:6: unexpected token in expression: Eof"},
      {"WITH c AS (SELECT 1) MERGE INTO t USING c ON 1 = 1 WHEN MATCHED THEN DELETE",
       "parse error at 1:22: expected SELECT/INSERT/UPDATE/DELETE after WITH, got Merge"},
      // A CTE list is never dropped where the statement cannot hold it.
      {"WITH c AS (SELECT 1 AS a) UPDATE t SET a = 1",
       "parse error at 1:27: common table expressions cannot be used with UPDATE"},
      {"WITH c AS (SELECT 1 AS a) DELETE FROM t",
       "parse error at 1:27: common table expressions cannot be used with DELETE"},
      {"WITH c AS (SELECT 1 AS a) INSERT INTO t VALUES (1)",
       "parse error at 1:27: common table expressions cannot be used with INSERT ... VALUES"},
      {"WITH c AS (SELECT 1 AS a) INSERT INTO C SELECT a FROM c",
       "parse error at 1:27: cannot insert into common table expression 'c'"},
      {"WITH [Été] AS (SELECT 1 AS a) INSERT INTO [éTÉ] SELECT a FROM [Été]",
       "parse error at 1:33: cannot insert into common table expression 'Été'"},
      {"INSERT INTO c WITH C AS (SELECT 1 AS a) SELECT a FROM c",
       "parse error at 1:1: cannot insert into common table expression 'C'"},
      {"WITH c (left) AS (SELECT 1) SELECT 1", "parse error at 1:8: expected As, got LParen"},
      {"WITH c AS SELECT 1", "parse error at 1:11: expected LParen, got Select"},
      {"INSERT INTO t DEFAULT VALUES", "parse error at 1:15: expected Values, got Default"},
      {"INSERT INTO t (SELECT 1)", "parse error at 1:15: expected Values, got LParen"},
      {"INSERT t VALUES (1)", "parse error at 1:8: expected Into, got Ident(\"t\")"},
      {"INSERT INTO t WITH c AS (SELECT 1) VALUES (1)",
       "parse error at 1:36: expected Select, got Values"},
      {"UPDATE t SET t.a = 1", "parse error at 1:15: expected Eq, got Dot"},
      {"UPDATE t a = 1", "parse error at 1:10: expected Set, got Ident(\"a\")"},
      {"DELETE t WHERE id = 1", "parse error at 1:8: expected From, got Ident(\"t\")"},
      {"MERGE INTO t USING s ON t.id = s.id",
       "parse error at 1:36: MERGE requires at least one WHEN clause"},
      {"MERGE t USING s ON 1 = 1 WHEN NOT MATCHED BY SOURCE THEN DELETE",
       "parse error at 1:46: WHEN NOT MATCHED BY SOURCE is not supported"},
      {"MERGE t USING s ON 1 = 1 WHEN MATCHED THEN INSERT VALUES (1)",
       "parse error at 1:44: expected UPDATE or DELETE after WHEN MATCHED THEN, got Insert"},
      {"MERGE t USING s ON 1 = 1 WHEN FOO",
       "parse error at 1:31: expected MATCHED or NOT MATCHED after WHEN, got Ident(\"FOO\")"},
      {"MERGE t USING s ON 1 = 1 WHEN NOT MATCHED THEN UPDATE SET a = 1",
       "parse error at 1:48: expected Insert, got Update"},
      {"MERGE t s ON 1 = 1 WHEN MATCHED THEN DELETE",
       "parse error at 1:11: expected Using, got On"},
      // The first error ends the batch: nothing before it is returned.
      {"SELECT 1; INSERT t VALUES (1)", "parse error at 1:18: expected Into, got Ident(\"t\")"},
  });
}

// Sizes are range-checked before any narrowing. A length may be at most 4294967295, the largest
// 32-bit unsigned value, and precision and scale at most 255. TIME takes no precision, an IDENTITY
// increment cannot be negative, and a keyword column name without brackets is refused. A
// table-level FOREIGN KEY reads ON DELETE before ON UPDATE, so the reverse order fails at the
// second ON.
TEST(ParseStatementsTest, DefinitionErrors) {
  check_all({
      {"CREATE TABLE t (c VARCHAR(x))",
       "parse error at 1:27: expected size or MAX, got Ident(\"x\")"},
      // Oversized numbers are refused, never cut to their low bits.
      {"CREATE TABLE t (c VARCHAR(4294967296))",
       "parse error at 1:27: length 4294967296 is out of range (at most 4294967295)"},
      {"CREATE TABLE t (c NVARCHAR(99999999999))",
       "parse error at 1:28: length 99999999999 is out of range (at most 4294967295)"},
      {"CREATE TABLE t (c DECIMAL(256))",
       "parse error at 1:27: precision 256 is out of range (at most 255)"},
      {"CREATE TABLE t (c NUMERIC(10, 300))",
       "parse error at 1:31: scale 300 is out of range (at most 255)"},
      {"CREATE TABLE t (c DATETIME2(256))",
       "parse error at 1:29: precision 256 is out of range (at most 255)"},
      {"CREATE TABLE t (c DECIMAL(x))", "parse error at 1:28: expected integer, got Ident(\"x\")"},
      {"CREATE TABLE t (c STRING)",
       "parse error at 1:19: expected data type, got Ident(\"STRING\")"},
      {"CREATE TABLE t (c TIME(7))", "parse error at 1:23: expected RParen, got LParen"},
      {"CREATE TABLE t (date INT)", "parse error at 1:17: expected identifier, got Date"},
      {"CREATE TABLE t (a INT IDENTITY(1, -1))",
       "parse error at 1:36: expected integer, got Minus"},
      {"CREATE TABLE t (a INT NOT 5)", "parse error at 1:27: expected Null, got IntLit(5)"},
      {"CREATE TABLE t (a INT PRIMARY)", "parse error at 1:30: expected Key, got RParen"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES p (id) ON DELETE SET 5)",
       "parse error at 1:72: expected NULL or DEFAULT after SET, got IntLit(5)"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES p (id) ON DELETE NO CASCADE)",
       "parse error at 1:71: expected ACTION after NO"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES p ON DELETE FOO)",
       "parse error at 1:63: expected CASCADE/SET NULL/SET DEFAULT/RESTRICT/NO ACTION, got "
       "Ident(\"FOO\")"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES p ON UPDATE CASCADE ON DELETE CASCADE)",
       "parse error at 1:71: expected RParen, got On"},
      {"CREATE TABLE t (a INT REFERENCES p ON INSERT CASCADE)",
       "parse error at 1:39: expected DELETE or UPDATE after ON, got Insert"},
      {"CREATE TABLE t (a INT, CONSTRAINT c FOO (a))",
       "parse error at 1:37: expected PRIMARY/UNIQUE/FOREIGN/CHECK, got Ident(\"FOO\")"},
      {"CREATE TABLE t (a INT", "parse error at 1:22: expected RParen, got Eof"},
      {"CREATE TABLE t a INT", "parse error at 1:16: expected LParen, got Ident(\"a\")"},
      {"CREATE CLUSTERED INDEX ix ON t (a)",
       "parse error at 1:8: expected Table, got Ident(\"CLUSTERED\")"},
      {"CREATE TABLE IF EXISTS t (a INT)", "parse error at 1:17: expected Not, got Exists"},
      {"ALTER TABLE t RENAME c",
       "parse error at 1:15: expected ADD, DROP, or ALTER in ALTER TABLE, got Ident(\"RENAME\")"},
      // A column's foreign key has no place in ALTER TABLE's tree: refused, not dropped.
      {"ALTER TABLE t ADD c INT REFERENCES u (id)",
       "parse error at 1:25: column REFERENCES is only supported in CREATE TABLE; add a FOREIGN "
       "KEY "
       "constraint instead"},
      {"ALTER TABLE t ALTER COLUMN c INT REFERENCES u",
       "parse error at 1:34: column REFERENCES is only supported in CREATE TABLE; add a FOREIGN "
       "KEY "
       "constraint instead"},
      {"ALTER TABLE t ADD c INT, d INT", "parse error at 1:24: expected statement, got Comma"},
      {"ALTER TABLE t ADD CONSTRAINT ck",
       "parse error at 1:32: expected PRIMARY/UNIQUE/FOREIGN/CHECK, got Eof"},
      {"DROP INDEX t.ix", "parse error at 1:13: expected On, got Dot"},
      {"DROP INDEX IF NOT EXISTS ix ON t", "parse error at 1:15: expected Exists, got Not"},
      {"DROP TABLE a, b", "parse error at 1:13: expected statement, got Comma"},
      {"CREATE INDEX ix ON t (a, 1)", "parse error at 1:26: expected identifier, got IntLit(1)"},
  });
}

// A password must follow "WITH PASSWORD =" as exactly one string literal. Anything after it that
// is not a comma-separated option, a statement end or a new statement fails at that token's
// column. These password errors name only the token's kind (Plus, StrLit, Ident), where other
// errors, such as those for a role, show its text too.
TEST(ParseStatementsTest, LoginErrors) {
  check_all({
      {"CREATE LOGIN app FROM WINDOWS",
       "parse error at 1:18: expected WITH PASSWORD = 'secret', got From"},
      {"CREATE LOGIN app WITH PASSWORD 'x'", "parse error at 1:32: expected Eq, got StrLit(\"x\")"},
      // PASSWORD without WITH is refused, whatever follows it.
      {"CREATE LOGIN app PASSWORD = 'x'",
       "parse error at 1:18: expected WITH PASSWORD = 'secret', got Ident(\"PASSWORD\")"},
      {"ALTER LOGIN app PASSWORD 'x'",
       "parse error at 1:17: expected WITH PASSWORD = 'secret', got Ident(\"PASSWORD\")"},
      {"CREATE LOGIN app WITH ROLE = 'x'",
       "parse error at 1:23: expected PASSWORD, got Ident(\"ROLE\")"},
      {"CREATE LOGIN app WITH PASSWORD = secret",
       "parse error at 1:40: expected password string literal, got Ident(\"secret\")"},
      // The password is one literal: nothing of an expression is read over
      // as options, and the error never quotes what follows it.
      {"CREATE LOGIN k2 WITH PASSWORD = 'Secret#12345' + 'zzz'",
       "parse error at 1:48: the password must be one string literal, not an expression; got "
       "Plus after it"},
      {"ALTER LOGIN k2 WITH PASSWORD = 'Secret#12345' + 'zzz'",
       "parse error at 1:47: the password must be one string literal, not an expression; got "
       "Plus after it"},
      {"CREATE LOGIN k2 WITH PASSWORD = 'Secret#12345' 'zzz'",
       "parse error at 1:48: the password must be one string literal, not an expression; got "
       "StrLit after it"},
      {"CREATE LOGIN k2 WITH PASSWORD = 'Secret#12345' || 'zzz'",
       "parse error at 1:48: the password must be one string literal, not an expression; got "
       "Concat after it"},
      {"ALTER LOGIN k2 WITH PASSWORD = N'Secret#12345' COLLATE Latin1_General_CS_AS",
       "parse error at 1:48: the password must be one string literal, not an expression; got "
       "Ident after it"},
      {"CREATE LOGIN k2 WITH PASSWORD = 'Secret#12345', 'zzz'",
       "parse error at 1:47: the password must be one string literal, not an expression; got "
       "Comma after it"},
      // HASHED would store the hash as the password.
      {"CREATE LOGIN k2 WITH PASSWORD = 'ab12' HASHED",
       "parse error at 1:40: the password must be one string literal, not an expression; got "
       "Ident after it"},
      {"ALTER LOGIN app ROLE = 5",
       "parse error at 1:25: expected role string literal or identifier, got IntLit(5)"},
      {"ALTER LOGIN app RENAME",
       "parse error at 1:17: expected WITH PASSWORD, ENABLE, DISABLE, or UNLOCK, got "
       "Ident(\"RENAME\")"},
      {"DROP LOGIN", "parse error at 1:11: expected identifier, got Eof"},
      // Role and permission commands are recognised by the server before
      // parsing; they are not statements of this grammar.
      {"ALTER DATABASE [sales] GRANT SELECT ON [orders] TO [alice]",
       "parse error at 1:7: expected Table, got Ident(\"DATABASE\")"},
  });
}

// A backup script as the application writes it: header comments, the
// database statements, and per table a drop, a create over several lines and
// one INSERT per row (names with "]" doubled, texts with "'" doubled).
TEST(ParseStatementsTest, BackupScriptParses) {
  // The script covers header comment lines, statements split over lines, names with doubled "]",
  // quoted texts with doubled quotes or embedded newlines, an exponent literal, a quoted 'NULL'
  // that stays text, nvarchar(0) read as NVarchar(MAX), and a CREATE TABLE with no columns.
  const std::string script =
      "-- MarlixSQL development database export\n"
      "-- Format: marlixsql-sql-backup-v1\n"
      "-- Database: shop\n"
      "-- Created: 2025-03-01T09:15:00Z\n"
      "-- This backup contains table definitions and row INSERT statements.\n"
      "\n"
      "CREATE DATABASE [shop];\n"
      "USE [shop];\n"
      "\n"
      "DROP TABLE IF EXISTS [items];\n"
      "CREATE TABLE [items] (\n"
      "    [id] Int NOT NULL PRIMARY KEY,\n"
      "    [name] Text\n"
      ");\n"
      "INSERT INTO [items] ([id], [name]) VALUES (1, 'Tea');\n"
      "INSERT INTO [items] ([id], [name]) VALUES (2, 'O''Neil');\n"
      "INSERT INTO [items] ([id], [name]) VALUES (3, NULL);\n"
      "\n"
      "DROP TABLE IF EXISTS [odd]]name];\n"
      "CREATE TABLE [odd]]name] (\n"
      "    [a] int NOT NULL,\n"
      "    [b] varchar(50) NOT NULL,\n"
      "    [c] nvarchar(0),\n"
      "    [d] datetime,\n"
      "    PRIMARY KEY ([a], [b])\n"
      ");\n"
      "INSERT INTO [odd]]name] ([a], [b], [c], [d]) VALUES (42, 'x', 'line one\n"
      "line two', '2025-03-01 09:15:00');\n"
      "INSERT INTO [odd]]name] ([a], [b], [c], [d]) VALUES (-1.5e3, 1, 0, 'NULL');\n"
      "\n"
      "DROP TABLE IF EXISTS [empty];\n"
      "CREATE TABLE [empty] (\n"
      "\n"
      ");\n"
      "\n";
  // The script must parse as one batch, or the error is shown and the test stops.
  auto r = parse_batch(script);
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> got;
  // Collecting one text per statement lets a failure show which statement differs.
  for (const Statement& s : r.value()) got.push_back(tree_text(s));
  // Header comments produce no statements. "-1.5e3" prints as "(-1500.0)", and 'NULL' stays a
  // string, unlike the bare NULL in the items table.
  const std::vector<std::string> want = {
      "CREATE DATABASE shop",
      "USE shop",
      "DROP TABLE IF EXISTS items",
      "CREATE TABLE items (id Int NOT NULL PRIMARY KEY, name Text)",
      "INSERT INTO items (id, name) VALUES (1, 'Tea')",
      "INSERT INTO items (id, name) VALUES (2, 'O'Neil')",
      "INSERT INTO items (id, name) VALUES (3, NULL)",
      "DROP TABLE IF EXISTS odd]name",
      "CREATE TABLE odd]name (a Int NOT NULL, b Varchar(50) NOT NULL, c NVarchar(MAX), d DateTime "
      "| "
      "PRIMARY KEY (a, b))",
      "INSERT INTO odd]name (a, b, c, d) VALUES (42, 'x', 'line one\nline two', '2025-03-01 "
      "09:15:00')",
      "INSERT INTO odd]name (a, b, c, d) VALUES ((-1500.0), 1, 0, 'NULL')",
      "DROP TABLE IF EXISTS empty",
      "CREATE TABLE empty ()",
  };
  // One vector comparison checks both the count and the order of the statements.
  EXPECT_EQ(got, want);
}

// The same script after a restore rewrote its head, with the query tab's USE
// in front.
TEST(ParseStatementsTest, RestoreScriptParses) {
  // Comment lines may fall between statements, and USE may repeat. Names containing a space are
  // bracketed in the input and unbracketed in canonical text.
  const std::string script =
      "USE [shop_copy];\n"
      "-- MarlixSQL restore generated by the macOS app\n"
      "CREATE DATABASE [shop_copy];\n"
      "USE [shop_copy];\n"
      "\n"
      "DROP TABLE IF EXISTS [c];\n"
      "DROP TABLE IF EXISTS [a b];\n"
      "\n"
      "-- MarlixSQL development database export\n"
      "CREATE TABLE [a b] (\n"
      "    [id] bigint NOT NULL PRIMARY KEY\n"
      ");\n"
      "INSERT INTO [a b] ([id]) VALUES (7);\n";
  // The whole batch is compared as one joined string, so a missing or extra statement changes the
  // count of " ;; " separators.
  EXPECT_EQ(
      parsed(script),
      "USE shop_copy ;; CREATE DATABASE shop_copy ;; USE shop_copy ;; DROP TABLE IF EXISTS c ;; "
      "DROP TABLE IF EXISTS a b ;; CREATE TABLE a b (id BigInt NOT NULL PRIMARY KEY) ;; "
      "INSERT INTO a b (id) VALUES (7)");
}

// The login statements the application sends, one request each, with names
// in brackets ("]" doubled) and passwords in quotes ("'" doubled).
TEST(ParseStatementsTest, ApplicationLoginStatementsParse) {
  check_all({
      {"CREATE LOGIN [a]]b] WITH PASSWORD = 'It''s-a-Secret1'",
       "CREATE LOGIN a]b PASSWORD 'It's-a-Secret1'"},
      {"CREATE LOGIN [x] WITH PASSWORD = 'Semi;colon--Dash1/*'",
       "CREATE LOGIN x PASSWORD 'Semi;colon--Dash1/*'"},
      {"ALTER LOGIN [a]]b] WITH PASSWORD = 'N3w!Password'",
       "ALTER LOGIN a]b PASSWORD 'N3w!Password'"},
      {"ALTER LOGIN [alice] ENABLE", "ALTER LOGIN alice ENABLE"},
      {"ALTER LOGIN [alice] DISABLE", "ALTER LOGIN alice DISABLE"},
      {"ALTER LOGIN [alice] UNLOCK", "ALTER LOGIN alice UNLOCK"},
      {"ALTER LOGIN [a]]b] ROLE = 'read_only'", "ALTER LOGIN a]b ROLE read_only"},
      {"ALTER LOGIN [ops] ROLE = 'security_admin'", "ALTER LOGIN ops ROLE security_admin"},
      {"DROP LOGIN [a]]b]", "DROP LOGIN a]b"},
      {"DROP LOGIN [dbo.app]", "DROP LOGIN dbo.app"},
      {"DROP LOGIN [with space]", "DROP LOGIN with space"},
  });
}

}  // namespace
}  // namespace marlix::sql
