// client_session: the life of one TDS connection, from PRELOGIN to the
// closing of the socket: the encryption choice (with the TLS handshake
// inside PRELOGIN packets), LOGIN7, the database choice, authentication
// with its audit line, then requests one at a time (SQL batches, RPC calls,
// attention, transaction-manager requests) until the client goes away.
// Nothing is reported anywhere but to the client and the audit logs.
//
// Guarantees:
// - Until the login is answered, no PRELOGIN or LOGIN7 message may exceed
//   tds::kMaxSignInMessageSize, and no flight of the TLS handshake
//   tds::kMaxHandshakeFlightSize; a larger one ends the connection before
//   its excess is read. Those messages live in pages of their own, given
//   back to the system as soon as they are dropped.
// - A login has at most SessionSeats::kPerLogin sessions at once: a sign-in
//   past it is refused with a message that says so, and the login's other
//   sessions go on.
// - Once signed in, the session acts as the login's stored name, however
//   the client typed it; before every SQL batch, RPC call and transaction
//   request it checks that this login still exists (not dropped, not
//   dropped and created again) and is neither disabled nor locked, and
//   otherwise answers with an error naming the reason and ends. A change of
//   the login made meanwhile ends it at once (ServerEngine::sessions): its
//   socket is shut down, so an idle session wakes, rolls back its open
//   transaction and ends.
// - A request's statements stop at their next batch of rows once the client
//   closes the connection or sends an attention (ClientWatch); the batch
//   ends there, and the attention is then read and answered with a DONE
//   carrying the attention bit.
// - What a request holds counts against the server's memory limit
//   (common/request_memory.h) from its first packet until its answer has
//   been sent: a message the limit cannot cover is read to its end, dropped
//   and answered with the limit's error, and the session goes on. What the
//   session keeps between requests (prepared statements, a driver's
//   transaction) counts too, from the request that kept it until the one
//   that released it (common/kept_memory.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "server/base/sign_in_gate.h"

namespace marlix::server {

class ServerEngine;

// How the rest of the connection travels after PRELOGIN.
enum class TdsEncryption {
  kClear,      // no TLS at all
  kLoginOnly,  // TLS for the LOGIN7 message alone
  kFull,       // every packet after PRELOGIN inside TLS
};

struct EncryptionChoice {
  uint8_t answer;  // the ENCRYPTION byte of the PRELOGIN answer
  TdsEncryption mode;
  bool refuse;  // the client requires encryption that the server cannot give
};

// The answer to the client's ENCRYPTION value (none when it sent none):
// ON or REQUIRED get ON and full TLS; OFF gets OFF and TLS for the login
// only; NOT_SUP, none or an unknown value get NOT_SUP in clear. Without TLS
// every answer is NOT_SUP, and a client that asked for ON or REQUIRED is
// refused.
EncryptionChoice choose_encryption(std::optional<uint8_t> client, bool tls_available);

// Runs the session on the connected socket `fd` (borrowed: the caller
// closes it after the return) until it ends. `place`, when held, is the
// connection's place among those signing in: its gate's time limit bounds
// the sign-in, the session tells it how far the sign-in got (PRELOGIN read,
// LOGIN7 read), and leaves it once the login is answered (at the latest
// when it ends, before returning).
void client_session(int fd, std::shared_ptr<ServerEngine> engine, SignInPlace place = {});

}  // namespace marlix::server
