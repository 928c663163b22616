// TDS sessions end to end over a socket pair (PRELOGIN, LOGIN7, requests),
// the encryption choice, RPC calls with prepared statements, transaction-
// manager requests and the access checks of the session's login; the
// limits before sign-in (message size, time limit) and a login that goes
// away under an open session.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/engine/server_engine.h"
#include "server/security/authentication.h"
#include "server/tds/codec/packet.h"
#include "server/tds/codec/prelogin.h"
#include "server/tds/codec/rpc_request.h"
#include "server/tds/codec/tds_stream.h"
#include "server/tds/codec/transaction_request.h"
#include "server/tds/codec/utf16.h"
#include "server/tds/request_bytes.h"
#include "server/tds/tds_rpc.h"
#include "server/tds/tds_session.h"
#include "server/tds/tds_transaction.h"
#include "server/tds/token_reader.h"

namespace marlix::server {
namespace {

using B = std::vector<uint8_t>;
using namespace tds::testing;  // client bytes and the token reader

// RPC payloads as drivers build them.
B by_name(const std::string& proc) { return cat({all_headers(), named_proc(proc)}); }
// In a TDS RPC request, the name length 0xFFFF means a numeric procedure id follows. The last two
// zero bytes are the option flags.
B by_id(uint16_t id) { return cat({all_headers(), u16(0xFFFF), u16(id), u16(0)}); }
B ntext(const std::string& s) {
  // NTEXT parameter: type byte 0x63, a 0x7FFFFFFE maximum length, the collation, then the byte
  // size of the UTF-16 text and the text itself.
  return cat({{0x63}, u32(0x7FFFFFFE), kCollation, u32(static_cast<uint32_t>(w(s).size())), w(s)});
}
// INTN with a maximum length of 4 and an actual length of 0, which makes it a NULL int.
B int_null() { return {0x26, 4, 0}; }

// Messages of the ERROR tokens (0xAA), in answer order.
std::vector<std::string> errors(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens)
    if (t.type == 0xAA) out.push_back(t.message);
  return out;
}
// Values of each ROW token (0xD1). A NULL column shows as nullopt, as the prep-exec test checks.
std::vector<std::vector<std::optional<std::string>>> rows(const std::vector<Token>& tokens) {
  std::vector<std::vector<std::optional<std::string>>> out;
  for (const Token& t : tokens)
    if (t.type == 0xD1) out.push_back(t.values);
  return out;
}
// Returns the first token of that type. The pointer stays valid only while the vector it came from
// lives.
const Token* find(const std::vector<Token>& tokens, uint8_t type) {
  for (const Token& t : tokens)
    if (t.type == type) return &t;
  return nullptr;
}

TEST(EncryptionChoice, AnswersPerClientValue) {
  struct Case {
    std::optional<uint8_t> client;
    bool tls;
    uint8_t answer;
    TdsEncryption mode;
    bool refuse;
  };
  // With TLS, ON and REQUIRED get full encryption answered as ON, and OFF gets login-only
  // encryption. NOT_SUPPORTED, no option at all or an unknown value (7) stay in the clear. Without
  // TLS, ON and REQUIRED are refused, while OFF and NOT_SUPPORTED go on in the clear.
  const std::vector<Case> cases = {
      {tds::kEncryptOn, true, tds::kEncryptOn, TdsEncryption::kFull, false},
      {tds::kEncryptRequired, true, tds::kEncryptOn, TdsEncryption::kFull, false},
      {tds::kEncryptOff, true, tds::kEncryptOff, TdsEncryption::kLoginOnly, false},
      {tds::kEncryptNotSupported, true, tds::kEncryptNotSupported, TdsEncryption::kClear, false},
      {std::nullopt, true, tds::kEncryptNotSupported, TdsEncryption::kClear, false},
      {7, true, tds::kEncryptNotSupported, TdsEncryption::kClear, false},
      {tds::kEncryptOn, false, tds::kEncryptNotSupported, TdsEncryption::kClear, true},
      {tds::kEncryptRequired, false, tds::kEncryptNotSupported, TdsEncryption::kClear, true},
      {tds::kEncryptOff, false, tds::kEncryptNotSupported, TdsEncryption::kClear, false},
      {tds::kEncryptNotSupported, false, tds::kEncryptNotSupported, TdsEncryption::kClear, false},
  };
  for (const auto& c : cases) {
    const auto got = choose_encryption(c.client, c.tls);
    const std::string what = "client " + (c.client ? std::to_string(*c.client) : "none") + " tls " +
                             (c.tls ? "on" : "off");
    EXPECT_EQ(got.answer, c.answer) << what;
    EXPECT_EQ(got.mode, c.mode) << what;
    EXPECT_EQ(got.refuse, c.refuse) << what;
  }
}

TEST(ParseHandle, DecimalI32OrZero) {
  EXPECT_EQ(parse_handle("12"), 12);
  EXPECT_EQ(parse_handle("+7"), 7);
  EXPECT_EQ(parse_handle("-3"), -3);
  // A leading space, a doubled sign, trailing letters or 2147483648 (one past the int32 maximum)
  // all read as 0. Zero is never handed out as a prepare handle, so such input ends up as "handle
  // 0 not found".
  for (const char* bad : {"", "abc", "1x", "++1", " 1", "2147483648"})
    EXPECT_EQ(parse_handle(std::string(bad)), 0) << bad;
  EXPECT_EQ(parse_handle(std::nullopt), 0);
}

class TdsSessionTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary root with database "main" and the TDS credentials that
  // sign_in uses later.
  void SetUp() override {
    char tmpl[] = "/tmp/marlix-tds-session-XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place, so tmpl then holds the created directory.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    auto e = ServerEngine::open_root(root_, "main", 1433, std::nullopt, std::nullopt,
                                     TdsCredentials{"sa", "Secret#1"});
    ASSERT_TRUE(e.ok()) << e.error();
    engine_ = *e;
    // The state stands in for a signed-in session: login and database are set directly, with no
    // LOGIN7.
    state_.login = "sa";
    state_.current_database = "main";
  }
  void TearDown() override {
    // The engine is released before its directory is removed.
    engine_.reset();
    std::filesystem::remove_all(root_);
  }

  std::vector<Token> rpc(const B& payload) {
    return tds::testing::read_tokens(handle_rpc(payload, *engine_, state_));
  }
  std::vector<Token> sql(const std::string& text) {
    return tds::testing::read_tokens(run_session_sql(text, *engine_, state_));
  }
  // Builds a transaction-manager request: headers, the request type, then two bytes. BEGIN sends
  // two zeros. COMMIT and ROLLBACK send a zero and a flag, and a flag of 1 asks for a new
  // transaction right after.
  B tm(uint16_t type, bool begin_again = false) {
    B payload = cat({all_headers(), u16(type)});
    if (type == tds::kTmBegin) {
      payload = cat({payload, {0, 0}});
    } else {
      payload = cat({payload, {0, static_cast<uint8_t>(begin_again ? 1 : 0)}});
    }
    return handle_transaction_manager(payload, *engine_, state_);
  }

  std::filesystem::path root_;
  std::shared_ptr<ServerEngine> engine_;
  TdsSessionState state_;
};

TEST_F(TdsSessionTest, ExecuteSqlBindsDeclaredAndNamedParameters) {
  ASSERT_TRUE(errors(sql("CREATE TABLE t (id INT PRIMARY KEY, name NVARCHAR(20))")).empty());
  // Named values, the procedure called by a bracketed, qualified, upper-case name.
  auto insert = rpc(cat({by_name("[sys].[SP_EXECUTESQL]"),
                         param("@stmt", nvarchar("INSERT INTO t VALUES (@id, @name)")),
                         param("@params", nvarchar("@id int, @name nvarchar(20)")),
                         param("@id", intn(1)), param("@name", nvarchar("it's"))}));
  // Named values bind by name. The quote inside "it's" reaches the row intact.
  EXPECT_TRUE(errors(insert).empty());
  // Unnamed values bind by position to the declared names.
  auto select =
      rpc(cat({by_name("sp_executesql"), param("", ntext("SELECT name FROM t WHERE id = @P1")),
               param("", ntext("@P1 int")), param("", intn(1))}));
  // Unnamed NTEXT parameters bind to @P1 by position, and the row read back is the one inserted
  // above.
  EXPECT_EQ(rows(select), (std::vector<std::vector<std::optional<std::string>>>{{"it's"}}));
  // The RPC shape: RETURNSTATUS, then DONEPROC ends the answer.
  ASSERT_GE(select.size(), 2u);
  // The second-to-last token must be RETURNSTATUS (0x79) and the last DONEPROC (0xFE) with bit 1
  // clear. Any DONEINPROC (0xFD) before them must have that bit set.
  EXPECT_EQ(select[select.size() - 2].type, 0x79);
  EXPECT_EQ(select.back().type, 0xFE);
  EXPECT_EQ(select.back().status & 1, 0);
  for (size_t i = 0; i + 1 < select.size(); ++i) {
    if (select[i].type == 0xFD) {
      EXPECT_EQ(select[i].status & 1, 1) << "an inner DONE must announce more";
    }
  }
  // SQL alone runs unchanged.
  EXPECT_EQ(rows(rpc(cat({by_name("sp_executesql"), param("", nvarchar("SELECT 4"))}))).size(), 1u);
}

TEST_F(TdsSessionTest, PreparedStatementsLiveUntilUnprepared) {
  ASSERT_TRUE(errors(sql("CREATE TABLE p (id INT PRIMARY KEY)\nINSERT INTO p VALUES (1)\nINSERT "
                         "INTO p VALUES (2)"))
                  .empty());
  auto first = rpc(
      cat({by_id(tds::kProcPrepare), param("@handle", int_null()), param("", nvarchar("@a int")),
           param("", nvarchar("SELECT id FROM p WHERE id = @a"))}));
  // The handle comes back in a RETURNVALUE token (0xAC): message holds the parameter name and
  // count holds the handle value. Handles start at 1 within a session.
  const Token* handle = find(first, 0xAC);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->message, "@handle");
  EXPECT_EQ(handle->count, 1u);
  EXPECT_EQ(first.back().type, 0xFE);
  // The same procedure called by name gets the next handle, 2, even though both of its first two
  // parameters are NULL.
  auto second = rpc(cat({by_name("sp_prepare"), param("", int_null()), param("", int_null()),
                         param("", nvarchar("SELECT 'second'"))}));
  ASSERT_NE(find(second, 0xAC), nullptr);
  EXPECT_EQ(find(second, 0xAC)->count, 2u);

  EXPECT_EQ(rows(rpc(cat({by_id(tds::kProcExecute), param("", intn(2))}))),
            (std::vector<std::vector<std::optional<std::string>>>{{"second"}}));
  // Handle 1 with the value 2 runs "WHERE id = @a" with @a = 2, so the row is "2".
  EXPECT_EQ(rows(rpc(cat({by_id(tds::kProcExecute), param("", intn(1)), param("", intn(2))}))),
            (std::vector<std::vector<std::optional<std::string>>>{{"2"}}));
  // Unpreparing 1 leaves 2; unpreparing what never existed is no error.
  EXPECT_TRUE(errors(rpc(cat({by_id(tds::kProcUnprepare), param("", intn(1))}))).empty());
  EXPECT_TRUE(errors(rpc(cat({by_id(tds::kProcUnprepare), param("", intn(99))}))).empty());
  // After unpreparing, handle 1 is gone and handle 2 still runs.
  EXPECT_EQ(errors(rpc(cat({by_id(tds::kProcExecute), param("", intn(1))}))),
            std::vector<std::string>{"sp_execute: prepared handle 1 not found"});
  EXPECT_EQ(rows(rpc(cat({by_id(tds::kProcExecute), param("", intn(2))}))).size(), 1u);
  // A NULL handle and a non-numeric one both read as handle 0, which never exists.
  for (const B& h : {int_null(), nvarchar("abc")}) {
    EXPECT_EQ(errors(rpc(cat({by_id(tds::kProcExecute), param("", h)}))),
              std::vector<std::string>{"sp_execute: prepared handle 0 not found"});
  }
}

TEST_F(TdsSessionTest, PrepExecRunsAndKeepsTheStatement) {
  ASSERT_TRUE(errors(sql("CREATE TABLE q (id INT PRIMARY KEY, v NVARCHAR(10))")).empty());
  // As FreeTDS sends it: NTEXT declaration and statement, unnamed values.
  auto answer = rpc(cat({by_id(tds::kProcPrepExec), param("", int_null()),
                         param("", ntext("@P1 INT,@P2 NVARCHAR(10)")),
                         param("", ntext("INSERT INTO q VALUES (@P1, @P2)")), param("", intn(5)),
                         param("", nvarchar("five"))}));
  EXPECT_TRUE(errors(answer).empty());
  const Token* handle = find(answer, 0xAC);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->count, 1u);
  // The kept statement runs again through handle 1. The NULL value is stored, so the second row
  // reads back as nullopt.
  EXPECT_TRUE(errors(rpc(cat({by_id(tds::kProcExecute), param("", intn(1)), param("", intn(6)),
                              param("", int_null())})))
                  .empty());
  EXPECT_EQ(
      rows(sql("SELECT id, v FROM q ORDER BY id")),
      (std::vector<std::vector<std::optional<std::string>>>{{"5", "five"}, {"6", std::nullopt}}));
}

// A statement sent as RPC leaves the audit line a batch leaves, with the
// text as it ran: parameters in place, passwords masked; another procedure
// is logged by its name. sp_prepare runs nothing and logs nothing.
TEST_F(TdsSessionTest, RpcStatementsAreAuditedAsTheyRun) {
  ASSERT_TRUE(errors(sql("CREATE TABLE a (id INT PRIMARY KEY, v NVARCHAR(20))")).empty());
  // The audit log shows -7 as "(-7)" and the quote doubled, so the logged text is valid SQL with
  // the values in place.
  rpc(cat({by_name("sp_executesql"), param("", nvarchar("INSERT INTO a VALUES (@id, @v)")),
           param("", nvarchar("@id int, @v nvarchar(20)")), param("", intn(-7)),
           param("", nvarchar("it's"))}));
  // Only the sp_execute below logs, as the DELETE with -7 substituted.
  rpc(cat({by_id(tds::kProcPrepare), param("", int_null()), param("", ntext("@P1 INT")),
           param("", ntext("DELETE FROM a WHERE id = @P1"))}));
  rpc(cat({by_id(tds::kProcExecute), param("", intn(1)), param("", intn(-7))}));
  // The password value is logged as '***', not as the value sent.
  rpc(cat({by_name("sp_executesql"), param("", nvarchar("ALTER LOGIN sa WITH PASSWORD = @p")),
           param("", nvarchar("@p nvarchar(40)")), param("", nvarchar("Rpc#Secret1234"))}));
  // A procedure that is not a statement is logged as EXEC with its name in lower case and no
  // arguments.
  rpc(cat({by_name("[dbo].[SP_TABLES]"), param("", nvarchar("a"))}));
  // Audit lines carry a tab-delimited tag, and 11 is the length of "\ttds_batch\t", so the
  // substring is the logged text.
  std::ifstream in(root_ / "main" / "audit.log");
  std::vector<std::string> batches;
  for (std::string line; std::getline(in, line);)
    if (const size_t at = line.find("\ttds_batch\t"); at != std::string::npos)
      batches.push_back(line.substr(at + 11));
  EXPECT_EQ(batches, (std::vector<std::string>{
                         "CREATE TABLE a (id INT PRIMARY KEY, v NVARCHAR(20))",
                         "INSERT INTO a VALUES ((-7), 'it''s')",
                         "DELETE FROM a WHERE id = (-7)",
                         "ALTER LOGIN sa WITH PASSWORD = '***'",
                         "EXEC [dbo].[sp_tables]",
                     }));
}

TEST_F(TdsSessionTest, RpcFailures) {
  struct Case {
    const char* what;
    B payload;
    std::string error;
  };
  // Each payload must produce at least one error, and the first one must contain the expected
  // text. Preparing with only two parameters lacks the SQL parameter, which comes third.
  const std::vector<Case> cases = {
      {"cut after a status byte", cat({by_name("sp_executesql"), {1, 'x', 0, 0}}),
       "RPC parse error: unexpected end"},
      {"executesql without SQL", cat({by_name("sp_executesql"), param("", int_null())}),
       "sp_executesql: missing SQL parameter"},
      {"prepare with two parameters",
       cat({by_id(tds::kProcPrepare), param("", int_null()), param("", nvarchar("x"))}),
       "sp_prepare: missing SQL parameter"},
      {"prepexec with NULL SQL",
       cat({by_id(tds::kProcPrepExec), param("", int_null()), param("", int_null()),
            param("", int_null())}),
       "sp_prepexec: missing SQL parameter"},
      {"unknown id", by_id(2), "unsupported RPC procedure: proc_id=2"},
      {"unknown name", by_name("sp_no_such_thing"), "unsupported RPC procedure: sp_no_such_thing"},
      {"failing statement",
       cat({by_name("sp_executesql"), param("", nvarchar("SELECT * FROM nowhere"))}),
       "table 'nowhere' does not exist"},
  };
  for (const auto& c : cases) {
    auto e = errors(rpc(c.payload));
    ASSERT_FALSE(e.empty()) << c.what;
    EXPECT_NE(e[0].find(c.error), std::string::npos) << c.what << ": " << e[0];
  }
  // Handles count on after failures, too.
  auto prepared = rpc(cat({by_id(tds::kProcPrepare), param("", int_null()), param("", int_null()),
                           param("", nvarchar("x"))}));
  ASSERT_NE(find(prepared, 0xAC), nullptr);
  EXPECT_EQ(find(prepared, 0xAC)->count, 1u);
}

TEST_F(TdsSessionTest, TransactionRequestsSpanRequests) {
  ASSERT_TRUE(errors(sql("CREATE TABLE x (id INT PRIMARY KEY)")).empty());
  const B begin = tm(tds::kTmBegin);
  // The answer opens with an ENVCHANGE token (0xE3): a little-endian length of 11, then the
  // begin-transaction change type.
  EXPECT_EQ(B(begin.begin(), begin.begin() + 4), (B{0xE3, 11, 0, tds::kEnvBeginTransaction}));
  EXPECT_TRUE(errors(sql("INSERT INTO x VALUES (1)")).empty());  // no end-of-batch rollback
  EXPECT_TRUE(
      errors(rpc(cat({by_name("sp_executesql"), param("", nvarchar("INSERT INTO x VALUES (2)"))})))
          .empty());
  const B rollback = tm(tds::kTmRollback);
  EXPECT_EQ(rollback[3], tds::kEnvRollbackTransaction);
  // Rollback undid both inserts, the batch one and the one sent by RPC, so they shared the
  // transaction.
  EXPECT_TRUE(rows(sql("SELECT id FROM x")).empty());

  (void)tm(tds::kTmBegin);
  EXPECT_TRUE(errors(sql("INSERT INTO x VALUES (3)")).empty());
  const B commit_and_begin = tm(tds::kTmCommit, /*begin_again=*/true);
  EXPECT_EQ(commit_and_begin[3], tds::kEnvCommitTransaction);
  // Each ENVCHANGE here is 14 bytes (type, two-byte length, 11 bytes of body), so the second
  // token's change type sits at 14 + 3. Commit is followed at once by a new begin.
  EXPECT_EQ(commit_and_begin[14 + 3], tds::kEnvBeginTransaction);
  EXPECT_TRUE(errors(sql("INSERT INTO x VALUES (4)")).empty());
  // Row 3 was committed, so only the uncommitted 4 is lost.
  abandon_session_transaction(*engine_, state_);  // the session ends: rolled back
  EXPECT_EQ(rows(sql("SELECT id FROM x")),
            (std::vector<std::vector<std::optional<std::string>>>{{"3"}}));

  // Commit without a transaction is an error, not a silent success.
  const B lone_commit = tm(tds::kTmCommit);
  // The answer starts with an ERROR token instead of an ENVCHANGE.
  EXPECT_EQ(lone_commit[0], 0xAA);
}

TEST_F(TdsSessionTest, AccessChecksOfTheLoginApply) {
  // The authority works on the engine's own login store, so role changes reach the sessions that
  // run on it.
  LoginAuthority authority(root_, engine_->logins, engine_->tds_credentials, engine_->wire_token);
  ASSERT_TRUE(authority.create_login("reader", "Reader#Pass1", false).ok());
  ASSERT_TRUE(
      authority
          .alter_login("reader", sql::AlterLoginAction{sql::AlterLoginAction::Role{"read_only"}})
          .ok());
  ASSERT_TRUE(errors(sql("CREATE TABLE r (id INT PRIMARY KEY)")).empty());
  // Only state_.login changes, and each request is checked against it.
  state_.login = "reader";
  const std::string refusal = "permission denied; login 'reader' has read_only role";
  EXPECT_EQ(errors(sql("INSERT INTO r VALUES (1)")), std::vector<std::string>{refusal});
  // Session settings in front of a write do not hide it; GO pieces are checked too.
  EXPECT_EQ(errors(sql("SET NOCOUNT ON\nINSERT INTO r VALUES (1)")),
            std::vector<std::string>{refusal});
  EXPECT_EQ(errors(sql("SELECT 1\nGO\nDELETE FROM r")), std::vector<std::string>{refusal});
  EXPECT_EQ(
      errors(rpc(cat({by_name("sp_executesql"), param("", nvarchar("INSERT INTO r VALUES (@a)")),
                      param("", nvarchar("@a int")), param("", intn(1))}))),
      std::vector<std::string>{refusal});
  // Reads are still allowed, and the refused inserts left r empty, as sa then sees.
  EXPECT_TRUE(errors(sql("SELECT id FROM r")).empty());
  state_.login = "sa";
  EXPECT_TRUE(rows(sql("SELECT id FROM r")).empty());
}

// ---------------------------------------------------------------- over a socket

// The client side of a session on one end of a socket pair.
class Client {
 public:
  explicit Client(int fd) : fd_(fd), stream_(fd) {
    // A session that never answers fails the test instead of holding it.
    timeval limit{60, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  // The client owns its end of the pair and closes it, which ends the server's reads.
  ~Client() { close(fd_); }
  void send(uint8_t type, const B& payload) {
    ASSERT_TRUE(tds::send_message(fd_, type, payload).ok());
  }
  // Sends what it can: the server may close before a large message is in.
  void send_unchecked(uint8_t type, const B& payload) {
    (void)tds::send_message(fd_, type, payload);
  }
  // The errors of the next answer; {"closed"} when the server closed instead.
  std::vector<std::string> answer_errors() {
    auto m = receive();
    if (!m) return {"closed"};
    return errors(tds::testing::read_tokens(m->payload));
  }
  // The next answer, or none when the server closed the connection.
  std::optional<tds::TdsMessage> receive() {
    auto m = tds::read_message(fd_);
    if (!m.ok()) return std::nullopt;
    return std::move(*m);
  }

 private:
  int fd_;
  tds::TdsStream stream_;
};

B prelogin(std::optional<uint8_t> encryption) {
  // A PRELOGIN option table has entries of a token byte, a two-byte offset and a two-byte length,
  // ended by 0xFF. Without encryption it holds only a six-byte VERSION (12 bytes in all).
  // Otherwise it holds only the one ENCRYPTION byte.
  if (!encryption) return {0x00, 0, 6, 0, 6, 0xFF, 12, 0, 0, 0, 0, 0};
  return {0x01, 0, 6, 0, 1, 0xFF, *encryption};
}

class SocketSession : public TdsSessionTest {
 protected:
  // Starts client_session on one end, with a place in `gate` when given;
  // the test talks on the other.
  std::unique_ptr<Client> open(SignInGate* gate = nullptr) {
    int fds[2];
    // fds[0] goes to the server thread, which closes it after client_session returns. fds[1] goes
    // to the Client.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SignInPlace place;
    // With no gate the place stays default-constructed. Each place is moved into the thread, which
    // holds it for the session's life.
    if (gate) place = gate->try_enter(fds[0]);
    // Assigning to a joinable std::thread terminates the program. That is why every test joins
    // server_ before it opens the next session.
    server_ = std::thread([fd = fds[0], engine = engine_, place = std::move(place)]() mutable {
      client_session(fd, engine, std::move(place));
      close(fd);
    });
    return std::make_unique<Client>(fds[1]);
  }
  // A client signed in as `user`.
  std::unique_ptr<Client> sign_in(const std::string& user, const std::string& password,
                                  SignInGate* gate = nullptr) {
    // A sign-in sends no encryption option and an empty database name, and it expects a login
    // answer with no errors.
    auto c = open(gate);
    c->send(tds::kMsgPrelogin, prelogin(std::nullopt));
    EXPECT_TRUE(c->receive());
    c->send(tds::kMsgLogin7, login7(user, password, ""));
    auto answer = c->receive();
    EXPECT_TRUE(answer);
    if (answer) {
      EXPECT_TRUE(errors(tds::testing::read_tokens(answer->payload)).empty());
    }
    return c;
  }
  void TearDown() override {
    // The session thread must finish before the fixture releases the engine and removes the root.
    if (server_.joinable()) server_.join();
    TdsSessionTest::TearDown();
  }
  std::string audit() {
    std::ifstream in(root_ / "main" / "audit.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::thread server_;
};

TEST_F(SocketSession, LoginRequestsAttentionAndClose) {
  {
    auto c = open();
    c->send(tds::kMsgPrelogin, prelogin(std::nullopt));
    auto pre = c->receive();
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->type, tds::kMsgTabularResult);
    // The reply must be exactly 39 bytes, with byte 32 holding the server's encryption answer.
    ASSERT_EQ(pre->payload.size(), 39u);
    EXPECT_EQ(pre->payload[32], tds::kEncryptNotSupported);

    // A database that does not exist: the session lands in the default one.
    c->send(tds::kMsgLogin7, login7("sa", "Secret#1", "nowhere"));
    auto login = c->receive();
    ASSERT_TRUE(login);
    auto tokens = tds::testing::read_tokens(login->payload);
    ASSERT_FALSE(tokens.empty());
    // The login answer starts with the database change to "main" and contains a LOGINACK (0xAD).
    EXPECT_EQ(tokens[0].type, 0xE3);
    EXPECT_EQ(tokens[0].values[0], "main");
    ASSERT_NE(find(tokens, 0xAD), nullptr);

    // The surrounding spaces are trimmed, as the audit line checked below shows.
    c->send(tds::kMsgSqlBatch, cat({all_headers(), w("  SELECT 1 AS one  ")}));
    auto batch = c->receive();
    ASSERT_TRUE(batch);
    EXPECT_EQ(rows(tds::testing::read_tokens(batch->payload)).size(), 1u);

    c->send(tds::kMsgAttention, {});
    auto attention = c->receive();
    ASSERT_TRUE(attention);
    auto done = tds::testing::read_tokens(attention->payload);
    ASSERT_EQ(done.size(), 1u);
    // The attention is answered by one DONE token with the 0x20 bit set.
    EXPECT_EQ(done[0].status & 0x20, 0x20);

    c->send(0x42, {});  // unknown message type: the server closes
    EXPECT_FALSE(c->receive());
  }
  // Leaving the block closed the client socket. Joining makes sure the server has finished writing
  // the audit log before it is read.
  server_.join();
  const std::string log = audit();
  EXPECT_NE(log.find("tds_login_ok\tsa"), std::string::npos) << log;
  EXPECT_NE(log.find("tds_batch\tSELECT 1 AS one\n"), std::string::npos) << log;
}

TEST_F(SocketSession, WrongPasswordIsAnsweredAndClosed) {
  {
    auto c = open();
    c->send(tds::kMsgPrelogin, prelogin(tds::kEncryptNotSupported));
    ASSERT_TRUE(c->receive());
    c->send(tds::kMsgLogin7, login7("sa", "wrong", ""));
    auto answer = c->receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(errors(tds::testing::read_tokens(answer->payload)),
              std::vector<std::string>{"MarlixSQL login failed for TDS user"});
    EXPECT_FALSE(c->receive());
  }
  server_.join();
  EXPECT_NE(audit().find("tds_login_failed\tsa"), std::string::npos);
}

TEST_F(SocketSession, MessagesOutOfOrderCloseWithoutAnswer) {
  {
    auto c = open();
    c->send(tds::kMsgSqlBatch, w("SELECT 1"));  // not PRELOGIN first
    EXPECT_FALSE(c->receive());
  }
  // This join is needed before open assigns server_ again.
  server_.join();
  {
    auto c = open();
    c->send(tds::kMsgPrelogin, prelogin(std::nullopt));
    ASSERT_TRUE(c->receive());
    c->send(tds::kMsgSqlBatch, w("SELECT 1"));  // not LOGIN7 second
    EXPECT_FALSE(c->receive());
  }
}

// A batch that holds no text is answered with an error, and the session
// serves the next request.
TEST_F(SocketSession, BatchesWithoutTextAreAnsweredAndTheSessionGoesOn) {
  const std::string select12 = "SELECT 12";
  // The headers' length field says 13 bytes, which is the whole payload: 4 bytes of length plus 9
  // of "SELECT 12". That leaves no text.
  const B headers_over_all = cat({u32(13), B(select12.begin(), select12.end())});
  struct Case {
    const char* what;
    B payload;
  } cases[] = {
      {"empty payload", {}},
      {"headers as long as the payload", headers_over_all},
      {"headers alone", all_headers()},
      {"white space", cat({all_headers(), w(" \r\n\t ")})},
  };
  {
    auto c = sign_in("sa", "Secret#1");
    // After each bad batch, a good one must still be answered, so the session is still alive.
    for (const Case& k : cases) {
      c->send(tds::kMsgSqlBatch, k.payload);
      EXPECT_EQ(c->answer_errors(), std::vector<std::string>{"missing SQL text"}) << k.what;
      c->send(tds::kMsgSqlBatch, cat({all_headers(), w("SELECT 1 AS one")}));
      EXPECT_TRUE(c->answer_errors().empty()) << k.what;
    }
  }
  server_.join();
}

// Before the login is answered no message may pass the sign-in bound; one
// that would is not read to its end and the connection closes unanswered.
TEST_F(SocketSession, SignInMessagesAboveTheBoundCloseTheConnection) {
  const size_t bound = tds::kMaxSignInMessageSize;
  // A PRELOGIN whose option table is followed by padding up to `size`.
  auto padded_prelogin = [](size_t size) {
    B p = prelogin(std::nullopt);
    // Zero padding keeps the option table valid and grows only the message size.
    p.resize(size, 0);
    return p;
  };
  struct Case {
    const char* what;
    size_t prelogin_size;
    size_t login_size;  // 0: a usual LOGIN7
    bool prelogin_answered;
    bool signed_in;
  };
  // A LOGIN7 padded past the bound follows an ordinary 12-byte PRELOGIN. answer_errors then
  // returns {"closed"}, so the errors are not empty and the sign-in counts as failed.
  const std::vector<Case> cases = {
      {"PRELOGIN at the bound", bound, 0, true, true},
      {"PRELOGIN above the bound", bound + 1, 0, false, false},
      {"LOGIN7 above the bound", 12, bound + 1, true, false},
  };
  for (const Case& c : cases) {
    {
      auto client = open();
      // The check is skipped because the server may close before the whole oversized message is
      // written.
      client->send_unchecked(tds::kMsgPrelogin, padded_prelogin(c.prelogin_size));
      EXPECT_EQ(client->receive().has_value(), c.prelogin_answered) << c.what;
      if (c.prelogin_answered) {
        B login = login7("sa", "Secret#1", "");
        if (c.login_size) login.resize(c.login_size, 0);
        client->send_unchecked(tds::kMsgLogin7, login);
        EXPECT_EQ(client->answer_errors().empty(), c.signed_in) << c.what;
      }
    }
    server_.join();
  }
  // Only the sign-in that completed reached the audit log.
  const std::string log = audit();
  // find equals rfind when at most one tds_login_ok line exists, and only the first case signs in.
  EXPECT_EQ(log.find("tds_login_ok"), log.rfind("tds_login_ok")) << log;
  EXPECT_EQ(log.find("tds_login_failed"), std::string::npos) << log;
}

// The gate's time limit bounds the sign-in, not the session after it. What
// must be answered within the limit gets a limit of seconds, far above what
// a busy machine takes.
TEST_F(SocketSession, SignInTimeLimitClosesSlowConnectionsOnly) {
  SignInGate gate(8, std::chrono::milliseconds(100));
  // The short limit is for a connection that must be closed. The longer one leaves room for the
  // steps that must be answered in time.
  SignInGate patient(8, std::chrono::seconds(2));
  {
    auto silent = open(&gate);
    // The silent client's receive ends once the server closes after the 100 ms limit.
    EXPECT_FALSE(silent->receive());  // never sends a byte
  }
  server_.join();
  {
    auto stalled = open(&patient);
    stalled->send(tds::kMsgPrelogin, prelogin(std::nullopt));
    EXPECT_TRUE(stalled->receive());
    // PRELOGIN is answered, then the connection closes when no LOGIN7 arrives within two seconds.
    EXPECT_FALSE(stalled->receive());  // no LOGIN7 comes
  }
  server_.join();
  {
    auto c = sign_in("sa", "Secret#1", &patient);
    // 2.5 seconds is past the patient gate's two-second limit, yet the batch is still answered, so
    // the limit stops applying after sign-in.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the limit
    c->send(tds::kMsgSqlBatch, cat({all_headers(), w("SELECT 1 AS one")}));
    EXPECT_TRUE(c->answer_errors().empty());
  }
  server_.join();
  // Every place has been released once its session ended.
  EXPECT_EQ(gate.held(), 0u);
  EXPECT_EQ(patient.held(), 0u);
}

// A session ends at its next request once its login could no longer sign
// in; a new password does not end it.
TEST_F(SocketSession, SessionEndsWhenItsLoginGoesAway) {
  LoginAuthority authority(root_, engine_->logins, engine_->tds_credentials, engine_->wire_token);
  using Action = sql::AlterLoginAction;
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string refusal;  // empty: the session goes on
  };
  // The login is stored as "Bob", signed into as "BOB" and changed as "bob", so lookups ignore
  // case. Refusals name the stored "Bob".
  const std::vector<Case> cases = {
      {"disabled",
       [&] { ASSERT_TRUE(authority.alter_login("bob", Action{Action::Disable{}}).ok()); },
       "MarlixSQL session ended: login 'Bob' is disabled"},
      {"dropped", [&] { ASSERT_TRUE(authority.drop_login("bob", false).ok()); },
       "MarlixSQL session ended: login 'Bob' no longer exists"},
      {"dropped and created again",
       [&] {
         ASSERT_TRUE(authority.drop_login("bob", false).ok());
         ASSERT_TRUE(authority.create_login("Bob", "Bob#Password1", false).ok());
       },
       "MarlixSQL session ended: login 'Bob' no longer exists"},
      {"locked",
       [&] {
         // Five failed attempts lock the login. Each attempt must fail.
         for (int i = 0; i < 5; ++i) EXPECT_FALSE(authority.authenticate_user("bob", "wrong"));
       },
       "MarlixSQL session ended: login 'Bob' is locked"},
      {"new password",
       [&] {
         ASSERT_TRUE(authority.alter_login("bob", Action{Action::Password{"Bob#Password2"}}).ok());
       },
       ""},
  };
  // The flag flips on each case, so consecutive cases alternate between RPC and batch.
  bool rpc = false;
  for (const Case& c : cases) {
    (void)authority.drop_login("bob", true);
    ASSERT_TRUE(authority.create_login("Bob", "Bob#Password1", false).ok());
    {
      auto client = sign_in("BOB", "Bob#Password1");
      client->send(tds::kMsgSqlBatch, cat({all_headers(), w("SELECT 1 AS one")}));
      ASSERT_TRUE(client->answer_errors().empty()) << c.what;
      c.change();
      // Batches and RPC calls are checked alike.
      rpc = !rpc;
      if (rpc)
        client->send(tds::kMsgRpc,
                     cat({by_name("sp_executesql"), param("", nvarchar("SELECT 2 AS two"))}));
      else
        client->send(tds::kMsgSqlBatch, cat({all_headers(), w("SELECT 2 AS two")}));
      if (c.refusal.empty()) {
        EXPECT_TRUE(client->answer_errors().empty()) << c.what;
      } else {
        EXPECT_EQ(client->answer_errors(), std::vector<std::string>{c.refusal}) << c.what;
        // After the refusal the server closes without a further answer.
        EXPECT_FALSE(client->receive()) << c.what;  // and the connection is closed
      }
    }
    server_.join();
  }
  // The session signed in under the login's stored name.
  EXPECT_NE(audit().find("tds_login_ok\tBob\n"), std::string::npos) << audit();
}

}  // namespace
}  // namespace marlix::server
