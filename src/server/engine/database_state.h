// DatabaseState: one open database, shared by reference count between the
// registry and every thread running against it. Built only by the engine's
// open sequence and never changed afterwards; its parts carry their own locks,
// and `locks` keeps sessions' transactions and statements apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "executor/executor.h"
#include "server/engine/database_locks.h"
#include "server/security/audit.h"
#include "storage/buffer_pool.h"
#include "txn/transaction_manager.h"
#include "wal/wal_manager.h"

namespace marlix::server {

struct DatabaseState {
  std::shared_ptr<catalog::Catalog> catalog;
  std::shared_ptr<storage::BufferPool>
      pool;                              // over "marlix.db", storage::default_pool_frames() frames
  std::shared_ptr<wal::WalManager> wal;  // over "marlix.wal"
  std::shared_ptr<txn::TransactionManager> txn_manager;
  std::string name;                    // as given to the call that first opened it
  std::filesystem::path dir;           // its directory under the data root
  std::filesystem::path catalog_path;  // dir / "catalog.json"
  uint16_t tds_port = 0;
  std::shared_ptr<DatabaseLocks> locks = std::make_shared<DatabaseLocks>();
  std::shared_ptr<AuditFile> audit_file;  // dir / "audit.log", kept open; set by the open sequence

  // One line in the database's audit log (see audit_event).
  void audit(std::string_view event, std::string_view detail) const {
    if (audit_file)
      audit_file->append(event, detail);
    else
      audit_event(dir, event, detail);
  }

  // The executor over the four parts above, built with them by the open
  // sequence. It keeps no state of its own, so every thread shares it, and
  // a statement takes no reference counts of its own on the parts.
  std::shared_ptr<executor::Executor> shared_executor;

  executor::Executor& executor() const { return *shared_executor; }
};

}  // namespace marlix::server
