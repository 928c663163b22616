// Clients of a server engine over a socket pair, one session thread each,
// through the real session code of either protocol, with one answer type:
// JsonSession sends JSON wire requests, TdsSession logs in over TDS and
// sends SQL batches, remote procedure calls and transaction-manager requests.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/engine/server_engine.h"
#include "server/tds/codec/packet.h"
#include "server/tds/codec/tokens.h"
#include "server/tds/codec/transaction_request.h"
#include "server/tds/request_bytes.h"
#include "server/tds/tds_session.h"
#include "server/tds/token_reader.h"
#include "server/wire_fixture.h"

namespace marlix::server::testing {

// One request's answer: error messages (none on success), the rows of every
// result (NULL as empty text) and the affected count of each statement.
struct Answer {
  std::vector<std::string> errors;
  std::vector<std::vector<std::string>> rows;
  std::vector<uint64_t> counts;
  bool ok() const { return errors.empty(); }
};

class SqlSession {
 public:
  virtual ~SqlSession() = default;
  virtual Answer run(const std::string& sql) = 0;
};

class JsonSession : public SqlSession {
 public:
  // `token`, when not empty, goes with every request as the wire token.
  JsonSession(std::shared_ptr<ServerEngine> engine, std::string user, std::string password,
              std::string token = "")
      : client_(std::move(engine)),
        user_(std::move(user)),
        password_(std::move(password)),
        token_(std::move(token)) {}

  Answer run(const std::string& sql) override {
    Answer a;
    nlohmann::json request{{"sql", sql}, {"username", user_}, {"password", password_}};
    if (!token_.empty()) request["token"] = token_;
    auto reply = client_.exchange(request);
    if (!reply) {
      a.errors.push_back("connection closed");
      return a;
    }
    auto j = nlohmann::json::parse(*reply);
    if (j.contains("error")) {
      a.errors.push_back(j["error"].get<std::string>());
      return a;
    }
    for (const auto& row : j["rows"]) a.rows.push_back(row.get<std::vector<std::string>>());
    a.counts.push_back(j["rows_affected"].get<uint64_t>());
    return a;
  }

 private:
  WireClient client_;
  std::string user_, password_, token_;
};

class TdsSession : public SqlSession {
 public:
  TdsSession(std::shared_ptr<ServerEngine> engine, const std::string& user,
             const std::string& password) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fd_ = fds[1];
    // A session that never answers fails the test instead of holding it.
    timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    session_ = std::thread([fd = fds[0], engine = std::move(engine)] {
      client_session(fd, engine);
      ::close(fd);
    });
    const tds::Bytes prelogin = {0x00, 0, 6, 0, 6, 0xFF, 12, 0, 0, 0, 0, 0};
    logged_in_ = exchange(tds::kMsgPrelogin, prelogin).has_value();
    auto login = exchange(tds::kMsgLogin7, tds::testing::login7(user, password, ""));
    logged_in_ = logged_in_ && login && errors_of(tds::testing::read_tokens(*login)).empty();
    EXPECT_TRUE(logged_in_);
  }
  ~TdsSession() override { drop(); }
  TdsSession(const TdsSession&) = delete;
  TdsSession& operator=(const TdsSession&) = delete;

  Answer run(const std::string& sql) override {
    return answer_of(exchange(
        tds::kMsgSqlBatch, tds::testing::cat({tds::testing::all_headers(), tds::testing::w(sql)})));
  }

  // A remote procedure call: `payload` from the ALL_HEADERS block on.
  Answer rpc(const tds::Bytes& payload) { return answer_of(exchange(tds::kMsgRpc, payload)); }

  // `sql` as the statement of an RPC call of sp_executesql.
  Answer execute_sql(const std::string& sql) {
    using namespace tds::testing;
    return rpc(cat({all_headers(), named_proc("sp_executesql"), param("", nvarchar(sql))}));
  }

  // A transaction-manager request: kTmBegin, kTmCommit or kTmRollback.
  Answer transaction(uint16_t type) {
    using tds::testing::u16;
    tds::Bytes payload = tds::testing::cat({tds::testing::all_headers(), u16(type), {0, 0}});
    auto bytes = exchange(tds::kMsgTransactionManager, payload);
    // The transaction ENVCHANGE tokens come first; the reader knows only the others.
    size_t at = 0;
    while (bytes && at + 3 <= bytes->size() && (*bytes)[at] == 0xE3)
      at += 3 + ((*bytes)[at + 1] | ((*bytes)[at + 2] << 8));
    if (bytes)
      bytes->erase(bytes->begin(), bytes->begin() + static_cast<long>(std::min(at, bytes->size())));
    return answer_of(bytes);
  }

  // Closes the connection as a client that goes away would, and waits until
  // the session has ended.
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (session_.joinable()) session_.join();
  }

 private:
  std::optional<tds::Bytes> exchange(uint8_t type, const tds::Bytes& payload) {
    if (fd_ < 0 || !tds::send_message(fd_, type, payload).ok()) return std::nullopt;
    auto m = tds::read_message(fd_);
    if (!m.ok()) return std::nullopt;
    return std::move(m->payload);
  }

  static std::vector<std::string> errors_of(const std::vector<tds::testing::Token>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens)
      if (t.type == 0xAA) out.push_back(t.message);
    return out;
  }

  static Answer answer_of(const std::optional<tds::Bytes>& bytes) {
    Answer a;
    if (!bytes) {
      a.errors.push_back("connection closed");
      return a;
    }
    const auto tokens = tds::testing::read_tokens(*bytes);
    a.errors = errors_of(tokens);
    for (const auto& t : tokens) {
      if (t.type == 0xD1) {
        std::vector<std::string> row;
        for (const auto& v : t.values) row.push_back(v.value_or(""));
        a.rows.push_back(std::move(row));
      } else if (t.type == 0xFD && (t.status & tds::kDoneCount)) {
        a.counts.push_back(t.count);
      }
    }
    return a;
  }

  int fd_ = -1;
  bool logged_in_ = false;
  std::thread session_;
};

}  // namespace marlix::server::testing
