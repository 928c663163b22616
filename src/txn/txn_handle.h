// TxnHandle: what a caller keeps for one open transaction and passes to every
// logging call, which advances last_lsn. Used by one session at a time.
#pragma once

#include "wal/log_record.h"

namespace marlix::txn {

struct TxnHandle {
  wal::TxnId txn_id = 0;
  // LSN of the transaction's last logged change; 0 before the first, and then
  // nothing (not even the Begin record) has been written for it.
  wal::Lsn last_lsn = 0;

  bool operator==(const TxnHandle&) const = default;
};

}  // namespace marlix::txn
