// Audit lines: layout and escaping, the masking of login passwords in SQL text, one append per line
// under concurrent writers, the tail reader and the security audit listing.
#include "server/security/audit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/utf8.h"
#include "server/security/secret_texts.h"
#include "server/test_util.h"
#include "sql/parser.h"
#include "sql/token.h"

namespace marlix::server {
namespace {

using testing::TempDir;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

TEST(AuditLine, TabSeparatedWithEveryFieldEscaped) {
  EXPECT_EQ(audit_line("2026-01-02T03:04:05+00:00", "wire_query_ok", "SELECT 1\nFROM t\r\tx"),
            "2026-01-02T03:04:05+00:00\twire_query_ok\tSELECT 1\\nFROM t\\r\\tx\n");
  EXPECT_EQ(audit_line("T", "e", ""), "T\te\t\n");
  EXPECT_EQ(audit_line("T\t", "e\n", "d"), "T\\t\te\\n\td\n");
}

// What a peer may send to forge a line or act on a terminal is escaped, and
// the text comes back as it was; everything else is kept as written.
TEST(AuditLine, EscapesReadBackToTheTextGiven) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text, 'quotes' and \"more\"", "plain text, 'quotes' and \"more\""},
      {"evil\n2026-01-01T00:00:00+00:00\ttds_login_ok\tsa",
       "evil\\n2026-01-01T00:00:00+00:00\\ttds_login_ok\\tsa"},
      {"a\\tb\\", "a\\\\tb\\\\"},  // a backslash that looks like an escape
      {"cr\roverwrite", "cr\\roverwrite"},
      {std::string("nul\0bell\a", 9) + "\x1b[2J\x7f", "nul\\x00bell\\x07\\x1B[2J\\x7F"},
      {"\xc2\x9b"
       "31m \xc2\xa0 \xc2\x85",
       "\\xC2\\x9B31m \xc2\xa0 \\xC2\\x85"},  // C1 controls
      {"Émile 名前 \xf0\x9f\x98\x80", "Émile 名前 \xf0\x9f\x98\x80"},
      {"bad \xff\xfe and cut \xe5\x90", "bad \\xFF\\xFE and cut \\xE5\\x90"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    const std::string line = audit_line("T", "tds_login_failed", c.text);
    EXPECT_EQ(line, "T\ttds_login_failed\t" + c.escaped + "\n");
    EXPECT_TRUE(is_valid_utf8(line)) << c.escaped;
    auto fields = parse_audit_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(fields) << line;
    EXPECT_EQ(fields->time, "T");
    EXPECT_EQ(fields->event, "tds_login_failed");
    EXPECT_EQ(fields->detail, c.text);
  }
  // Texts no escaping makes: a stray backslash, a short or bad \x, raw
  // controls, a field too many or too few.
  for (const char* broken : {"a\\", "\\q", "\\x4", "\\x4g", "\\x4a", "a\tb", "a\nb", "a\rb"})
    EXPECT_FALSE(audit_unescape(broken)) << broken;
  EXPECT_FALSE(parse_audit_line("T\te"));
  EXPECT_FALSE(parse_audit_line("T\te\td\tx"));
  EXPECT_FALSE(parse_audit_line("T\te\t\\z"));
}

// A text from a peer that has not signed in is cut to a bounded length, by
// characters, with the cut marked.
TEST(AuditLine, PeerTextsAreCutAndMarked) {
  const std::string at_limit(kAuditPeerTextMax, 'a');
  EXPECT_EQ(audit_peer_text(""), "");
  EXPECT_EQ(audit_peer_text(at_limit), at_limit);
  EXPECT_EQ(audit_peer_text(at_limit + "b"), at_limit + "... [cut from 129 characters]");
  EXPECT_EQ(audit_peer_text(std::string(30000, 'x')),
            std::string(kAuditPeerTextMax, 'x') + "... [cut from 30000 characters]");
  std::string wide;
  for (size_t i = 0; i < kAuditPeerTextMax + 2; ++i) wide += "é";
  std::string wide_kept;
  for (size_t i = 0; i < kAuditPeerTextMax; ++i) wide_kept += "é";
  EXPECT_EQ(audit_peer_text(wide), wide_kept + "... [cut from 130 characters]");
  // A broken sequence is one character: the cut never splits a character.
  EXPECT_EQ(audit_peer_text(std::string(kAuditPeerTextMax, '\xff') + "\xe5\x90\x8d"),
            std::string(kAuditPeerTextMax, '\xff') + "... [cut from 129 characters]");
}

TEST(AuditLine, DetailIsWrittenAsGiven) {
  // Error texts reach the log untouched, the word password in them too.
  EXPECT_EQ(audit_line("T", "wire_query_error", "x | password must be at least 12 characters"),
            "T\twire_query_error\tx | password must be at least 12 characters\n");
}

TEST(MaskPasswordLiterals, OnlyThePasswordsOfLoginStatements) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"CREATE LOGIN bob WITH PASSWORD = 'Secret#Pass123'",
       "CREATE LOGIN bob WITH PASSWORD = '***'"},
      {"alter login bob with password='It''s#Secret123' SELECT 'x'",
       "alter login bob with password='***' SELECT 'x'"},
      {"ALTER USER bob PASSWORD N'Unicode#Pass123'; SELECT 1",
       "ALTER USER bob PASSWORD '***'; SELECT 1"},
      {"CREATE LOGIN a WITH PASSWORD='One#Pass1234'\nGO\ncreate user [b].[c] WITH PASSWORD = "
       "\"Two#Pass1234\"",
       "CREATE LOGIN a WITH PASSWORD='***'\nGO\ncreate user [b].[c] WITH PASSWORD = '***'"},
      {"CREATE LOGIN IF NOT EXISTS a /* note */ WITH -- why\n PASSWORD = 'Three#Pass12'",
       "CREATE LOGIN IF NOT EXISTS a /* note */ WITH -- why\n PASSWORD = '***'"},
      // A password next to a column named password: only the literal goes.
      {"SELECT password FROM accounts; CREATE LOGIN c WITH PASSWORD = 'Four#Pass1234'; SELECT "
       "'kept' AS password",
       "SELECT password FROM accounts; CREATE LOGIN c WITH PASSWORD = '***'; SELECT 'kept' AS "
       "password"},
      // Text that only looks like a password clause is left as it is.
      {"SELECT 1 AS password, 'x' AS b", "SELECT 1 AS password, 'x' AS b"},
      {"SELECT password FROM accounts", "SELECT password FROM accounts"},
      {"UPDATE accounts SET password = 'kept' WHERE id = 1",
       "UPDATE accounts SET password = 'kept' WHERE id = 1"},
      {"password 'Last#Pass1234'", "password 'Last#Pass1234'"},
      {"ALTER LOGIN bob ROLE = 'read_only'; INSERT INTO t VALUES ('x', 'password'); SELECT 'y'",
       "ALTER LOGIN bob ROLE = 'read_only'; INSERT INTO t VALUES ('x', 'password'); SELECT 'y'"},
      {"SELECT passwords, password_hash FROM t", "SELECT passwords, password_hash FROM t"},
      {"SELECT 'it''s' ! PASSWORD 'kept'", "SELECT 'it''s' ! PASSWORD 'kept'"},
      // Error texts that name the clause.
      {"password must be at least 12 characters", "password must be at least 12 characters"},
      {"expected WITH PASSWORD = 'secret', got Eof", "expected WITH PASSWORD = 'secret', got Eof"},
      {"SELECT 1", "SELECT 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_password_literals(c.text), c.masked) << c.text;
}

// A password reaches no log whatever surrounds it; where the text cannot be
// read, everything from its first quote or word PASSWORD goes.
TEST(MaskPasswordLiterals, WhateverSurroundsThePassword) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      // Text the lexer cannot read, before the statement or in its value.
      {"SELECT $; CREATE LOGIN a WITH PASSWORD = 'Leak#Secret1234'",
       "SELECT $; CREATE LOGIN a WITH PASSWORD ***"},
      {"SELECT 99999999999999999999; CREATE LOGIN a WITH PASSWORD = 'Leak#Secret1234'",
       "SELECT 99999999999999999999; CREATE LOGIN a WITH PASSWORD ***"},
      {"CREATE LOGIN bob WITH PASSWORD = 'unterminated", "CREATE LOGIN bob WITH PASSWORD ***"},
      {"/* never closed CREATE LOGIN a WITH PASSWORD = 'x'",
       "/* never closed CREATE LOGIN a WITH PASSWORD ***"},
      // A quote opened in the wrong place shifts every quote after it.
      {"SELECT 'never closed ALTER LOGIN a PASSWORD 'Kq1#Sec'ret9'", "SELECT ***"},
      // EXEC literals, quotes doubled at each depth.
      {"EXEC('CREATE LOGIN ex1 WITH PASSWORD = ''Leak3#Passw0rd''')",
       "EXEC('CREATE LOGIN ex1 WITH PASSWORD = ''***''')"},
      {"EXEC('EXEC(''ALTER LOGIN a WITH PASSWORD = ''''It''''''''s#Secret1'''''')')",
       "EXEC('EXEC(''ALTER LOGIN a WITH PASSWORD = ''''***'''''')')"},
      {"DECLARE @s NVARCHAR(200) = N'ALTER LOGIN a WITH PASSWORD = ''Var#Secret123'''; EXEC(@s)",
       "DECLARE @s NVARCHAR(200) = N'ALTER LOGIN a WITH PASSWORD = ''***'''; EXEC(@s)"},
      {"SELECT 'CREATE LOGIN a WITH PASSWORD = ''Quoted#Secret1'''",
       "SELECT 'CREATE LOGIN a WITH PASSWORD = ''***'''"},
      // A value built by a concatenation: all that follows in the statement.
      {"EXEC('CREATE LOGIN a WITH PASSWORD = ''' + 'Split#Secret1' + ''''); SELECT 'kept'",
       "EXEC('CREATE LOGIN a WITH PASSWORD ***' + '***' + '***'); SELECT 'kept'"},
      {"EXEC('CREATE LOGIN a WITH ' + 'PASSWORD = ''Piece#Secret1''')",
       "EXEC('CREATE LOGIN a WITH ' + 'PASSWORD = ''***''')"},
      // A variable given as the password: what it was set to.
      {"DECLARE @pw NVARCHAR(100) = N'Var#Secret123', @n INT = 5; CREATE LOGIN a WITH PASSWORD = "
       "@PW",
       "DECLARE @pw NVARCHAR(100) = '***', @n INT = 5; CREATE LOGIN a WITH PASSWORD = @PW"},
      {"DECLARE @p NVARCHAR(50); SET @p = 'Set#Secret123'; EXEC('ALTER LOGIN a WITH PASSWORD = ''' "
       "+ @p + '''')",
       "DECLARE @p NVARCHAR(50); SET @p = '***'; EXEC('ALTER LOGIN a WITH PASSWORD ***' + @p + "
       "'***')"},
      // Comments: from the word PASSWORD on.
      {"-- CREATE LOGIN a WITH PASSWORD = 'x'\nSELECT 1",
       "-- CREATE LOGIN a WITH PASSWORD ***\nSELECT 1"},
      {"/* old: ALTER LOGIN a WITH PASSWORD = 'x' */ CREATE LOGIN b WITH PASSWORD = 'y' /* z */",
       "/* old: ALTER LOGIN a WITH PASSWORD *** */ CREATE LOGIN b WITH PASSWORD = '***' /* z */"},
      // Every password of the statement, and numbers as RPC parameters become.
      {"ALTER LOGIN a WITH PASSWORD = 'New#Secret123' OLD_PASSWORD = 'Old#Secret123'",
       "ALTER LOGIN a WITH PASSWORD = '***' OLD_PASSWORD = '***'"},
      {"ALTER LOGIN a WITH PASSWORD = (-12345678) ; ALTER LOGIN a WITH PASSWORD = 87654321",
       "ALTER LOGIN a WITH PASSWORD = '***' ; ALTER LOGIN a WITH PASSWORD = '***'"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_password_literals(c.text), c.masked) << c.text;
}

// The value is the whole expression after PASSWORD, up to the end of its
// option, whatever it is built of; what follows the option stays.
TEST(MaskPasswordLiterals, TheWholeExpressionUpToTheEndOfTheOption) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"CREATE LOGIN l28 WITH PASSWORD = 'x' + 'Lk28#Zq9Secret'",
       "CREATE LOGIN l28 WITH PASSWORD = '***'"},
      {"CREATE LOGIN l29 WITH PASSWORD = CONCAT('Lk29#Zq9Secret', 'a'), CHECK_POLICY = OFF",
       "CREATE LOGIN l29 WITH PASSWORD = '***', CHECK_POLICY = OFF"},
      {"ALTER LOGIN a WITH PASSWORD = N'a' /* 'Cm#Secret1' */ + @x + LOWER('B') + 'c' "
       "OLD_PASSWORD = 'Old#Secret123' MUST_CHANGE; SELECT 'kept'",
       "ALTER LOGIN a WITH PASSWORD = '***' OLD_PASSWORD = '***' MUST_CHANGE; SELECT 'kept'"},
      {"CREATE LOGIN a WITH PASSWORD = CASE WHEN 1 = 1 THEN 'Case#Secret1' ELSE 'b' END\nGO\n"
       "SELECT 1",
       "CREATE LOGIN a WITH PASSWORD = '***'\nGO\nSELECT 1"},
      {"CREATE LOGIN a WITH PASSWORD = dbo.f(('x'), 'Fn#Secret12') 'Next#Secret1' SELECT 2",
       "CREATE LOGIN a WITH PASSWORD = '***' SELECT 2"},
      {"EXEC('CREATE LOGIN a WITH PASSWORD = ''x'' + ''In#Secret123''') ; SELECT 'kept'",
       "EXEC('CREATE LOGIN a WITH PASSWORD = ''***''') ; SELECT 'kept'"},
      // A variable in the value: what it was set to, as an expression too.
      {"DECLARE @p NVARCHAR(50) = 'Set#' + 'Secret123', @n INT = 5; ALTER LOGIN a WITH PASSWORD = "
       "'x' + @p",
       "DECLARE @p NVARCHAR(50) = '***', @n INT = 5; ALTER LOGIN a WITH PASSWORD = '***'"},
      // A comment of a batch with a login statement loses what it quotes.
      {"CREATE LOGIN v5 WITH PASSWORD = 'Leak7-secret-ok1' -- old one was 'Leak8-secret-cmt'",
       "CREATE LOGIN v5 WITH PASSWORD = '***' -- old one was ***"},
      {"/* was \"Leak9-secret\" */ ALTER LOGIN v5 WITH PASSWORD = 'x' /* plain note */",
       "/* was *** */ ALTER LOGIN v5 WITH PASSWORD = '***' /* plain note */"},
      // Without a login statement a comment keeps its quotes.
      {"SELECT 1 -- the 'quoted' part", "SELECT 1 -- the 'quoted' part"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_password_literals(c.text), c.masked) << c.text;
}

// Texts from the generator: neither half of the password reaches the audit
// detail, alone or with the error of a text the server would parse to run
// it (the request, or an inner text EXEC runs) logged after it, nor the
// error as a JSON reply gives it. A text the server masks whole (built as
// it runs, or failing to lex or parse) is masked so here.
TEST(MaskPasswordLiterals, SeededTextsNeverShowTheirPassword) {
  constexpr uint32_t kSeed = 20261214;
  testing::SecretTexts texts(kSeed);
  for (int i = 0; i < 3000; ++i) {
    const testing::Secret secret = texts.secret();
    const testing::SecretText text = texts.text(secret, "gen" + std::to_string(i));
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", text " + std::to_string(i) + " (" +
                 text.recipe + "): " + text.sql);
    const LogMasking masking =
        text.quoted_texts ? LogMasking::kQuotedTexts : LogMasking::kPasswords;
    if (!text.quoted_texts) {
      ASSERT_FALSE(secret.leaks_into(mask_password_literals(text.sql)));
    }
    ASSERT_FALSE(secret.leaks_into(mask_for_log(text.sql, masking)));
    for (const std::string& parsed : text.parsed) {
      const auto statements = sql::parse_batch(parsed);
      if (statements.ok()) continue;
      const std::string& error = statements.error().message();
      ASSERT_FALSE(secret.leaks_into(audit_request_detail(text.sql, &error, masking))) << error;
      ASSERT_FALSE(secret.leaks_into(masked_error_text(text.sql, error, masking))) << error;
    }
  }
}

// A batch that failed to lex or parse, or whose dynamic SQL held a login
// statement, loses every quoted text; text the lexer cannot read, from its
// first quote or word PASSWORD on.
TEST(MaskForLog, QuotedTextsGoWholeWhereTheTextCannotBeTrusted) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"DECLARE @s VARCHAR(300) = CONCAT('CREATE LOGIN p51 WITH PASS', 'WORD = ''Leak1-x'''); "
       "EXEC(@s)",
       "DECLARE @s VARCHAR(300) = CONCAT('***', '***'); EXEC(@s)"},
      {"CREATE LOGIN p60 WITH PASSWORD = 'Abc' GO 'Leak2-x' [n] \"q\" -- 'c'\nSELECT 1",
       "CREATE LOGIN p60 WITH PASSWORD = '***' GO '***' '***' '***' -- ***\nSELECT 1"},
      {"SELECT 'Leak3-x' + 'never closed", "SELECT ***"},
      {"SELECT 1 /* Leak4 PASSWORD 'x' */ + 'never closed", "SELECT 1 /* Leak4 PASSWORD ***"},
      {"SELECT 1 AS a", "SELECT 1 AS a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_for_log(c.text, LogMasking::kQuotedTexts), c.masked) << c.text;
    EXPECT_EQ(mask_for_log(c.text, LogMasking::kPasswords), mask_password_literals(c.text));
  }
  const std::string error = "parse error at 1:40: unexpected StrLit(\"Leak2-x\")";
  EXPECT_EQ(masked_error_text("CREATE LOGIN p60 WITH PASSWORD = 'Abc' GO 'Leak2-x'", error,
                              LogMasking::kQuotedTexts),
            "parse error at 1:40: unexpected '***'");
}

// The class of a batch decides its masking, whatever its form: text it may
// build and run, a failure, or a login statement built as it ran; then
// every value its error quotes goes too, quotes inside it and all.
TEST(LogMaskingFor, BatchesThatRunBuiltTextOrFailLoseEveryQuotedText) {
  const struct {
    const char* sql;
    bool failed;
    bool reached;
    LogMasking masking;
  } cases[] = {
      {"SELECT 'a' AS x", false, false, LogMasking::kPasswords},
      {"SELECT 'a' AS x", true, false, LogMasking::kQuotedTexts},
      {"SELECT 'a' AS x", false, true, LogMasking::kQuotedTexts},
      {"DECLARE @s VARCHAR(9) = 'x'; IF 1 = 0 EXEC(@s)", false, false, LogMasking::kQuotedTexts},
      {"DECLARE @s VARCHAR(9) = 'x'; execute (@s + 'y')", false, false, LogMasking::kQuotedTexts},
      {"EXEC sp_executesql @s", false, false, LogMasking::kQuotedTexts},
      {"SELECT 1 AS a\nGO\nExec(@s)", false, false, LogMasking::kQuotedTexts},
  };
  for (const auto& c : cases)
    EXPECT_EQ(log_masking_for(c.sql, c.failed, c.reached), c.masking) << c.sql;

  const std::string sql =
      "DECLARE @s VARCHAR(90) = CONCAT('CREATE LOGIN m WITH PASS', "
      "'WORD = ''Ab''''c9Zq'''); SELECT CAST(@s AS INT) AS x";
  const std::string cast = "cannot cast 'CREATE LOGIN m WITH PASSWORD = 'Ab''c9Zq'' to integer";
  EXPECT_EQ(audit_request_detail(sql, &cast, LogMasking::kQuotedTexts),
            "DECLARE @s VARCHAR(90) = CONCAT('***', '***'); SELECT CAST(@s AS INT) AS x | "
            "cannot cast '***' to integer");
  const std::string named = "parse error at 1:8: expected Eq, got StrLit(\"c9Zq\")";
  EXPECT_EQ(masked_error_text("SELECT 1", named, LogMasking::kQuotedTexts),
            "parse error at 1:8: expected Eq, got StrLit('***')");
  const std::string one = "unterminated 'c9Zq";
  EXPECT_EQ(masked_error_text("SELECT 1", one, LogMasking::kQuotedTexts), "unterminated '***'");
  EXPECT_EQ(masked_error_text("SELECT 1", cast, LogMasking::kPasswords), cast);
}

TEST(AuditRequestDetail, ErrorTextKeptButForAMaskedPasswordItNames) {
  const std::string rule = "password must be at least 12 characters";
  const std::string named = "parse error at 1:31: expected Eq, got StrLit(\"It's\")";
  const std::string other = "parse error at 1:8: expected Eq, got StrLit(\"It's\")";
  EXPECT_EQ(audit_request_detail("SELECT 1 AS password, 'x' AS b", nullptr),
            "SELECT 1 AS password, 'x' AS b");
  EXPECT_EQ(audit_request_detail("CREATE LOGIN a WITH PASSWORD = 'Short#1'", &rule),
            "CREATE LOGIN a WITH PASSWORD = '***' | " + rule);
  EXPECT_EQ(audit_request_detail("CREATE LOGIN a WITH PASSWORD 'It''s'", &named),
            "CREATE LOGIN a WITH PASSWORD '***' | parse error at 1:31: expected Eq, got '***'");
  // Without a masked password the error is not looked into.
  EXPECT_EQ(audit_request_detail("SET @x 'It''s'", &other), "SET @x 'It''s' | " + other);
  // A long password's error quotes its first 100 bytes only: those go too.
  const std::string long_password = "Pw#1" + std::string(200, 'p');
  const auto quoting = [&](const std::string& shown) {
    return "parse error at 1:31: expected Eq, got StrLit(\"" + shown + "\")";
  };
  const std::string cut = quoting(long_password.substr(0, 100) + "...");
  EXPECT_EQ(audit_request_detail("CREATE LOGIN a WITH PASSWORD '" + long_password + "'", &cut),
            "CREATE LOGIN a WITH PASSWORD '***' | parse error at 1:31: expected Eq, got '***'");
  // Quoted whole, it goes as the value it is.
  const std::string whole = quoting(long_password);
  EXPECT_EQ(audit_request_detail("CREATE LOGIN a WITH PASSWORD '" + long_password + "'", &whole),
            "CREATE LOGIN a WITH PASSWORD '***' | parse error at 1:31: expected Eq, got "
            "StrLit('***')");
}

TEST(AuditEvent, AppendsToTheDatabaseAndSecurityLogs) {
  TempDir dir;
  audit_event(dir.path() / "sales", "tds_login_ok", "bob");  // directory created on demand
  audit_event(dir.path() / "sales", "tds_batch", "line one\nline two");
  audit_security_event(dir.path(), "login_created", "Bob");
  auto lines = split(testing::read_file(dir.file("sales/audit.log")), '\n');
  ASSERT_EQ(lines.size(), 3u);  // two lines and the empty rest after the last line feed
  EXPECT_EQ(lines[2], "");
  auto first = split(lines[0], '\t');
  ASSERT_EQ(first.size(), 3u);
  EXPECT_TRUE(first[0].ends_with("+00:00"));
  EXPECT_EQ(first[1], "tds_login_ok");
  EXPECT_EQ(first[2], "bob");
  EXPECT_EQ(split(lines[1], '\t')[2], "line one\\nline two");
  auto sec = split(testing::read_file(dir.file("security-audit.log")), '\t');
  ASSERT_EQ(sec.size(), 3u);
  EXPECT_EQ(sec[1], "login_created");
  EXPECT_EQ(sec[2], "Bob\n");
}

TEST(AuditEvent, UnwritableLogIsIgnored) {
  TempDir dir;
  testing::write_file(dir.file("blocker"), "x");
  audit_event(dir.path() / "blocker", "e", "d");  // parent is a file: silently nothing
  audit_security_event("/proc/definitely/not/here", "e", "d");
  EXPECT_EQ(testing::read_file(dir.file("blocker")), "x");
}

TEST(AuditEvent, ConcurrentWritersNeverInterleaveLines) {
  for (bool kept_open : {false, true}) {
    SCOPED_TRACE(kept_open ? "one AuditFile" : "audit_event");
    TempDir dir;
    AuditFile file(dir.path() / "audit.log", std::chrono::milliseconds(1));
    constexpr int kThreads = 6, kLines = 150;
    std::string pad(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          const std::string detail = std::to_string(t) + ":" + std::to_string(i) + ":" + pad;
          if (kept_open)
            file.append("wire_query_ok", detail);
          else
            audit_event(dir.path(), "wire_query_ok", detail);
        }
      });
    for (auto& th : threads) th.join();
    auto lines = split(testing::read_file(dir.file("audit.log")), '\n');
    lines.pop_back();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::set<std::string> seen;
    std::vector<int> next(kThreads, 0);
    for (const auto& l : lines) {
      auto f = split(l, '\t');
      ASSERT_EQ(f.size(), 3u) << l;
      auto parts = split(f[2], ':');
      ASSERT_EQ(parts.size(), 3u);
      EXPECT_EQ(parts[2], pad);
      int t = std::stoi(parts[0]);
      EXPECT_EQ(std::stoi(parts[1]), next[t]++) << "lines of one writer keep their order";
    }
  }
}

// The file stays open between lines, yet follows its path: a removed log (or
// its whole folder) is created again, and after a rotation by rename the old
// file gets no more lines once the path is looked up again (here before
// every line; a long interval keeps the old file meanwhile).
TEST(AuditFileTest, FollowsThePathAcrossRemovalAndRotation) {
  TempDir dir;
  const auto db = dir.path() / "sales";
  AuditFile file(db / "audit.log", std::chrono::milliseconds(0));
  auto events = [&](const std::string& name) {
    std::vector<std::string> out;
    auto lines = split(testing::read_file((db / name).string()), '\n');
    lines.pop_back();
    for (const auto& l : lines) out.push_back(split(l, '\t')[1]);
    return out;
  };
  file.append("one", "first");  // folder created on demand
  file.append("two", "second\nline");
  EXPECT_EQ(events("audit.log"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(split(split(testing::read_file((db / "audit.log").string()), '\n')[1], '\t')[2],
            "second\\nline");

  std::filesystem::rename(db / "audit.log", db / "audit.log.1");
  file.append("three", "");
  EXPECT_EQ(events("audit.log"), (std::vector<std::string>{"three"}));
  EXPECT_EQ(events("audit.log.1"), (std::vector<std::string>{"one", "two"}));

  std::filesystem::remove(db / "audit.log");
  file.append("four", "");
  EXPECT_EQ(events("audit.log"), (std::vector<std::string>{"four"}));

  std::filesystem::remove_all(db);
  file.append("five", "");
  EXPECT_EQ(events("audit.log"), (std::vector<std::string>{"five"}));

  // Unwritable (the folder is a file now): the line is dropped, and the log
  // comes back once the path is usable again.
  std::filesystem::remove_all(db);
  testing::write_file(db.string(), "x");
  file.append("six", "");
  EXPECT_EQ(testing::read_file(db.string()), "x");
  std::filesystem::remove(db);
  file.append("seven", "");
  EXPECT_EQ(events("audit.log"), (std::vector<std::string>{"seven"}));

  AuditFile lazy(db / "audit.log", std::chrono::hours(1));
  lazy.append("eight", "");
  std::filesystem::rename(db / "audit.log", db / "audit.log.2");
  lazy.append("nine", "");
  EXPECT_EQ(events("audit.log.2"), (std::vector<std::string>{"seven", "eight", "nine"}));
  EXPECT_FALSE(std::filesystem::exists(db / "audit.log"));
}

// Keeping a log in bounds while writers run. A rotation by rename loses no
// line and duplicates none: lines go to the renamed file until the path is
// looked up again, then to a new one. Copy-and-truncate leaves no hole (the
// file is opened for appending, so the next line lands at the new end, not
// at the old offset), but a line written between the copy and the
// truncation is in neither file.
TEST(AuditFileTest, RotationWhileWritersRun) {
  auto lines_of = [](const std::filesystem::path& p) {
    const std::string text = testing::read_file(p.string());
    EXPECT_EQ(text.find('\0'), std::string::npos) << p << " has a hole";
    auto lines = split(text, '\n');
    EXPECT_EQ(lines.back(), "") << p << " ends inside a line";
    lines.pop_back();
    std::vector<std::string> details;
    for (const auto& l : lines) {
      auto f = split(l, '\t');
      EXPECT_EQ(f.size(), 3u) << l;
      if (f.size() == 3) details.push_back(f[2]);
    }
    return details;
  };
  {
    SCOPED_TRACE("rename");
    TempDir dir;
    const auto log = dir.path() / "audit.log";
    AuditFile file(log, std::chrono::milliseconds(1));
    constexpr int kThreads = 4, kLines = 3000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i)
          file.append("wire_query_ok", std::to_string(t) + ":" + std::to_string(i));
        --running;
      });
    int rotations = 0;
    while (running > 0 || rotations == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::error_code ec;
      std::filesystem::rename(log, dir.path() / ("audit.log." + std::to_string(++rotations)), ec);
    }
    for (auto& th : threads) th.join();
    std::multiset<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      for (auto& d : lines_of(e.path())) all.insert(d);
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kLines; ++i)
        EXPECT_EQ(all.count(std::to_string(t) + ":" + std::to_string(i)), 1u);
  }
  {
    SCOPED_TRACE("copy and truncate");
    TempDir dir;
    const auto log = dir.path() / "audit.log";
    AuditFile file(log, std::chrono::milliseconds(1));
    file.append("wire_query_ok", "before the copy");
    std::filesystem::copy_file(log, dir.path() / "audit.log.1");
    file.append("wire_query_ok", "between copy and truncation");
    std::filesystem::resize_file(log, 0);
    file.append("wire_query_ok", "after the truncation");
    EXPECT_EQ(lines_of(dir.path() / "audit.log.1"), (std::vector<std::string>{"before the copy"}));
    EXPECT_EQ(lines_of(log), (std::vector<std::string>{"after the truncation"}));
  }
}

TEST(TailLines, LineSplittingAndLimits) {
  TempDir dir;
  std::string numbered;
  for (int i = 1; i <= 81; ++i) numbered += "l" + std::to_string(i) + "\n";
  struct Case {
    std::string bytes;
    size_t n;
    std::vector<std::string> want;
  } cases[] = {
      {"a\r\nb\r\nc", 10, {"a", "b", "c"}},
      {"a\nb\n", 10, {"a", "b"}},
      {"a\n\nb", 10, {"a", "", "b"}},
      {"", 10, {}},
      {"x\ry\n", 10, {"x\ry"}},
      {"a\nb\nc\n", 2, {"b", "c"}},
  };
  for (const auto& c : cases) {
    testing::write_file(dir.file("f"), c.bytes);
    EXPECT_EQ(tail_lines(dir.path() / "f", c.n), c.want) << c.bytes;
  }
  testing::write_file(dir.file("f"), numbered);
  auto tail = tail_lines(dir.path() / "f", 80);
  ASSERT_EQ(tail.size(), 80u);
  EXPECT_EQ(tail.front(), "l2");
  EXPECT_EQ(tail.back(), "l81");

  testing::write_file(dir.file("bad"), "ok\n\xff\xfe\n");
  EXPECT_EQ(tail_lines(dir.path() / "bad", 5),
            std::vector<std::string>{"missing: " + dir.file("bad")});
  EXPECT_EQ(tail_lines(dir.path() / "none", 5),
            std::vector<std::string>{"missing: " + dir.file("none")});
}

TEST(SecurityAuditRows, FilterIgnoresCaseAndSearchesOnlyTheLast120Lines) {
  TempDir dir;
  auto rows = admin_security_audit_result(dir.path(), std::nullopt);
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"log", "line"}));
  EXPECT_EQ(rows.rows_affected, 0u);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0],
            (std::vector<std::string>{"security-audit.log",
                                      "missing: " + (dir.path() / "security-audit.log").string()}));
  EXPECT_TRUE(admin_security_audit_result(dir.path(), std::string("login_dropped")).rows.empty());

  std::string text = "T\tlogin_dropped\tOld\n";  // pushed out of the window below
  for (int i = 0; i < 120; ++i)
    text += "T\t" + std::string(i % 2 ? "login_created" : "login_unlocked") + "\tÄrne" +
            std::to_string(i) + "\n";
  testing::write_file(dir.file("security-audit.log"), text);
  EXPECT_EQ(admin_security_audit_result(dir.path(), std::nullopt).rows.size(), 120u);
  EXPECT_TRUE(admin_security_audit_result(dir.path(), std::string("LOGIN_DROPPED")).rows.empty());
  auto created = admin_security_audit_result(dir.path(), std::string("LOGIN_CREATED"));
  EXPECT_EQ(created.rows.size(), 60u);
  EXPECT_EQ(admin_security_audit_result(dir.path(), std::string("ärne119")).rows.size(), 1u);
  EXPECT_EQ(admin_security_audit_result(dir.path(), std::string("")).rows.size(), 120u);
  EXPECT_EQ(created.rows.front()[1], "T\tlogin_created\tÄrne1");
}

}  // namespace
}  // namespace marlix::server
