// RowWriter: the writes of one statement's changed and deleted rows on one
// table, shared by UPDATE, DELETE and MERGE's matched changes: the checks a
// row must pass, then the logged page change, then the index upkeep.
//
// Guarantees:
// - A changed row is stored only after the table's CHECKs, then its foreign
//   keys, then the keys that refer to its old values accept it; a row is
//   deleted only after no child row refers to it. A refused row leaves
//   every page and index as it was.
// - Every page change is logged in the same step (row_store.h), and the
//   indexes follow the logged change.
// - The foreign keys that refer to the table are looked up once, when the
//   writer opens, without copying the catalog: the fixed cost of a
//   statement does not grow with the number of tables.
// - A row that a child row references is neither deleted nor has a
//   referenced value changed, whatever action its foreign key names.
// A writer serves one statement, whose caller holds the database's writer
// lock throughout, so the definitions it read stay as they are; it holds
// the executor, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "executor/row_store.h"
#include "storage/page_layout.h"
#include "txn/txn_handle.h"

namespace marlix::executor {

class Executor;

// What a new or changed row of `table` (whose column names are `headers`)
// must pass before it is stored: the table's CHECKs, then its foreign keys.
Status check_written_row(const Executor& ex, const catalog::TableSchema& table,
                         const std::vector<std::string>& headers, const catalog::Row& row);

class RowWriter {
 public:
  // The writer of the table `written` names; "table '...' does not exist"
  // when none.
  static Result<RowWriter> open(const Executor& ex, const std::string& written);

  const catalog::TableSchema& table() const { return table_; }
  const std::vector<std::string>& headers() const { return headers_; }
  const RowStore& store() const { return store_; }

  // The position of the table's column `name`; "column '...' not found".
  Result<std::size_t> position_of(const std::string& name) const;

  // Changes `old` (a live row as read, with where it stands) to `next`, a
  // row of the table's width, and gives where the row stands afterwards: in
  // its place when it fits there, else appended at the table's end, its old
  // slot left dead. `last` is the table's last page as the caller knows it
  // (catalog's copy), updated when the chain grows.
  Result<RowLocation> update(const ScannedRow& old, const catalog::Row& next, txn::TxnHandle& txn,
                             std::optional<storage::PageId>& last) const;
  // Deletes `old`, a live row as read.
  Status remove(const ScannedRow& old, txn::TxnHandle& txn) const;
  // Deletes each of `rows` (live rows as read, each one work) in turn as
  // remove() does, counting them in `removed`; the first failure ends it.
  // When no key refers to the table, nothing reads it between two rows, so
  // the rows' index entries are removed together once the rows are deleted,
  // each index in key order in one pass; those of the rows deleted before a
  // failure are removed all the same.
  Status remove_each(std::span<const ScannedRow> rows, txn::TxnHandle& txn,
                     std::uint64_t& removed) const;

 private:
  RowWriter(const Executor& ex, catalog::TableSchema table, RowStore store,
            std::vector<catalog::ReferringKey> referrers);

  const Executor* ex_;
  catalog::TableSchema table_;
  std::vector<std::string> headers_;  // the table's column names
  RowStore store_;
  std::vector<catalog::ReferringKey> referrers_;  // keys of other tables that refer to this one
};

}  // namespace marlix::executor
