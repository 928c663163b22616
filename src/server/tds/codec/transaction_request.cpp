/*
 * Parses a transaction-manager request and builds the ENVCHANGE token that reports a transaction
 * beginning or ending. Commit and rollback requests also carry a name, which is skipped, and a
 * flag byte asking for a new transaction.
 */
#include "server/tds/codec/transaction_request.h"

#include "server/tds/codec/byte_reader.h"

namespace marlix::tds {

Result<TransactionRequest> parse_transaction_request(std::span<const uint8_t> payload) {
  ByteReader in(payload);
  if (in.has(4)) {
    const uint64_t headers = ByteReader::le(payload.first(4));
    // The first u32 is taken as the headers' total length, its own four bytes included; a value
    // that is too small or too large means there are no headers.
    if (headers > 3 && headers < payload.size()) in.skip(headers);
  }
  if (!in.has(2)) return err("transaction request too short");
  TransactionRequest req;
  req.type = in.u16le();
  if (req.type == kTmCommit || req.type == kTmRollback) {
    // Transaction name (u8 length in bytes), then the flag byte.
    if (!in.has(1)) return err("transaction request too short");
    const size_t name_bytes = in.u8();
    if (!in.has(name_bytes)) return err("truncated transaction name");
    in.skip(name_bytes);
    // A missing flag byte counts as a plain commit or rollback.
    req.begin_again = in.has(1) && (in.u8() & 0x01) != 0;
  }
  return req;
}

Bytes tok_envchange_transaction(uint8_t change, uint64_t descriptor) {
  Bytes body;
  put_u8(body, change);
  // Each value is a length byte and its bytes, so the body is always 11 bytes.
  if (change == kEnvBeginTransaction) {
    put_u8(body, 8);
    put_u64le(body, descriptor);
    put_u8(body, 0);
  } else {
    put_u8(body, 0);
    put_u8(body, 8);
    put_u64le(body, descriptor);
  }
  Bytes token;
  put_u8(token, 0xE3);
  put_u16le(token, static_cast<uint16_t>(body.size()));
  append(token, body);
  return token;
}

}  // namespace marlix::tds
