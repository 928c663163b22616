// Catalog recovery: puts a database's catalog right from the catalog records
// and page-chain records of its log, after page recovery has run.
//
// Guarantees:
// - The log is never shortened and holds every catalog change since the
//   database was made, so the table definitions are rebuilt from it alone:
//   every committed definition is there whether or not a catalog file save
//   finished, and nothing of a transaction that did not commit is.
// - A catalog record counts per table, and only for the tables it changed: a
//   committed change is applied to those tables; an uncommitted one is left
//   out, without touching what any other transaction defined, before or after.
// - A table's first heap page comes from the log's chain-start records (which
//   no undo takes back) and from committed truncations. Chain-start records of
//   an uncommitted transaction are left out for a table that transaction had
//   itself redefined (its rollback puts the table's old chain back).
// - The catalog file still counts where the log cannot speak: identity
//   counters never go below the file's, and a table whose chain start was
//   never logged keeps the file's page chain ends.
// - Nothing is written: neither log records nor the catalog file.
// Relies on each catalog record's two snapshots differing only by its own
// transaction's change: definition statements must not interleave between
// the before snapshot and the record's append (one definition at a time per
// database), or a record may carry another transaction's definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "wal/log_record.h"
#include "wal/wal_manager.h"

namespace marlix::recovery {

// Reads one catalog snapshot: the compact JSON array of table schemas; only
// whitespace may follow it. Errors carry the JSON reader's text.
Result<std::vector<catalog::TableSchema>> decode_catalog_snapshot(std::span<const uint8_t> bytes);

struct CatalogRecoveryReport {
  // True when the log held catalog records and the catalog was rebuilt from
  // them; false leaves the catalog as it was (no table was ever defined
  // through this log).
  bool rebuilt_from_log = false;
  std::size_t committed_changes = 0;  // committed catalog records applied
};

// The tables the log makes of `file_tables` (the catalog as loaded from its
// file, or empty). `records` is the whole log in log order.
struct CatalogReplay {
  CatalogRecoveryReport report;
  std::vector<catalog::TableSchema> tables;
};
Result<CatalogReplay> replay_catalog_log(const std::vector<wal::LogRecord>& records,
                                         const std::vector<catalog::TableSchema>& file_tables);

// Of the records offered in log order, keeps those catalog recovery reads:
// catalog records, chain starts and the transaction ends of their
// transactions. What it holds grows with the definitions, not with the log.
class CatalogLogRecords {
 public:
  void offer(const wal::LogRecord& r);
  const std::vector<wal::LogRecord>& records() const { return records_; }

 private:
  std::vector<wal::LogRecord> records_;
  std::unordered_set<wal::TxnId> involved_;  // transactions of the records kept
};

// Replaces the catalog's contents with what the log makes of them
// (replay_catalog_log), through Catalog::restore. Reads the whole log, or
// takes `gathered` when page recovery already offered it every record. The catalog
// should hold what its file gave, or nothing. Errors: the log scan's WalError
// text, or the JSON reader's text of the first snapshot that does not decode
// (the catalog is then unchanged).
Result<CatalogRecoveryReport> recover_catalog(const std::shared_ptr<wal::WalManager>& wal,
                                              const std::shared_ptr<catalog::Catalog>& catalog,
                                              const CatalogLogRecords* gathered = nullptr);

}  // namespace marlix::recovery
