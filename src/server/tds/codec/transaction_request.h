// Transaction-manager requests (message type 0x0E) as clients send them to
// begin, commit or roll back a transaction, and the ENVCHANGE tokens that
// tell the client a transaction began or ended.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"
#include "server/tds/codec/bytes.h"

namespace marlix::tds {

inline constexpr uint16_t kTmBegin = 5;
inline constexpr uint16_t kTmCommit = 7;
inline constexpr uint16_t kTmRollback = 8;

struct TransactionRequest {
  uint16_t type = 0;         // kTmBegin, kTmCommit, kTmRollback or another request
  bool begin_again = false;  // commit or rollback that starts a new transaction
};

// Errors: "transaction request too short", "truncated transaction name".
Result<TransactionRequest> parse_transaction_request(std::span<const uint8_t> payload);

// ENVCHANGE types of transaction state.
inline constexpr uint8_t kEnvBeginTransaction = 8;
inline constexpr uint8_t kEnvCommitTransaction = 9;
inline constexpr uint8_t kEnvRollbackTransaction = 10;

// ENVCHANGE of a transaction: the 8-byte descriptor as the new value when
// one begins, as the old value when one ends.
Bytes tok_envchange_transaction(uint8_t change, uint64_t descriptor);

}  // namespace marlix::tds
