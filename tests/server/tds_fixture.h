// A server engine on a fresh data root with a session's current database,
// and the answers of the TDS batch runner read back token by token.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "server/engine/server_engine.h"
#include "server/tds/tds_batch_runner.h"
#include "server/tds/token_reader.h"

namespace marlix::server {

using tds::testing::Token;

class TdsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    auto e = ServerEngine::open_root(root_.path(), "main", 1433, std::nullopt, std::nullopt,
                                     std::nullopt);
    ASSERT_TRUE(e.ok()) << e.error();
    engine_ = *e;
    current_ = "main";
  }
  void TearDown() override { engine_.reset(); }

  // The tokens of one batch's answer. Every answer ends with a DONE whose
  // "more" bit is clear, and every earlier DONE has it set.
  std::vector<Token> batch(const std::string& sql) {
    const tds::Bytes answer = execute_batch_for_session(sql, *engine_, current_);
    std::vector<Token> tokens = tds::testing::read_tokens(answer);
    size_t dones = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].type != 0xFD) continue;
      ++dones;
      const bool last = i + 1 == tokens.size();
      EXPECT_EQ(tokens[i].status & 1, last ? 0 : 1) << sql << ": DONE " << i;
    }
    EXPECT_GE(dones, 1u) << sql;
    if (!tokens.empty()) {
      EXPECT_EQ(tokens.back().type, 0xFD) << sql;
    }
    return tokens;
  }

  // The messages of the ERROR tokens of an answer, in order.
  static std::vector<std::string> errors(const std::vector<Token>& tokens) {
    std::vector<std::string> out;
    for (const Token& t : tokens)
      if (t.type == 0xAA) out.push_back(t.message);
    return out;
  }

  // The rows of the answer's results, each row's cells joined by '|' (NULL as "NULL").
  static std::vector<std::string> rows(const std::vector<Token>& tokens) {
    std::vector<std::string> out;
    for (const Token& t : tokens) {
      if (t.type != 0xD1) continue;
      std::string row;
      for (size_t i = 0; i < t.values.size(); ++i) {
        if (i) row += "|";
        row += t.values[i] ? *t.values[i] : "NULL";
      }
      out.push_back(row);
    }
    return out;
  }

  test_util::TempDir root_;
  std::shared_ptr<ServerEngine> engine_;
  std::string current_;
};

}  // namespace marlix::server
