// SelectDatabase: everything a SELECT reads from its database, as one narrow
// interface: table lookup, a full (or streamed) table read, index range reads and single
// row reads, and the transaction each subquery evaluation runs in. A read
// given a ValueMask (row_codec.h) may leave NULL the values the mask leaves
// out; the defaults below do, so that a reader that relies on a value it
// left out shows over any database. The
// executor implements it over its catalog, buffer pool and transaction
// manager (executor_database.h); tests may supply their own tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "txn/txn_handle.h"

namespace marlix::executor {

struct RowLocation {
  std::uint32_t page_id = 0;
  std::uint16_t slot = 0;
};

// An index entry: ordered by key, then location.
struct IndexEntry {
  std::int64_t key = 0;
  RowLocation at;
};

class SelectDatabase {
 public:
  virtual ~SelectDatabase() = default;

  // The schema of the table a statement names (a copy), or none.
  virtual std::optional<catalog::TableSchema> resolve_table(std::string_view name) const = 0;
  // The same schema, shared: a database whose catalog keeps a copy for
  // readers hands that one out rather than copying it per statement. This
  // default copies.
  virtual std::shared_ptr<const catalog::TableSchema> shared_table(std::string_view name) const {
    auto table = resolve_table(name);
    if (!table) return nullptr;
    return std::make_shared<const catalog::TableSchema>(std::move(*table));
  }
  // Every live row of the table (stored name), in page-chain order.
  virtual Result<std::vector<catalog::Row>> scan_rows(const std::string& stored_name) const = 0;
  // The same rows handed to `visit` one at a time (a row may be changed or
  // moved from by the visitor); the first failure ends the scan. This default
  // reads the whole table first; a database that can streams it.
  virtual Status scan_each(const std::string& stored_name,
                           const std::function<Status(catalog::Row&)>& visit) const {
    MARLIX_ASSIGN_OR_RETURN(rows, scan_rows(stored_name));
    for (catalog::Row& row : rows) MARLIX_TRY(visit(row));
    return {};
  }
  // The same rows keeping the values `keep` names (none: every value). This
  // default reads them whole and drops the others.
  virtual Status scan_each_kept(const std::string& stored_name, const catalog::ValueMask* keep,
                                const std::function<Status(catalog::Row&)>& visit) const {
    return scan_each(stored_name, [&](catalog::Row& row) {
      catalog::drop_unkept(row, keep);
      return visit(row);
    });
  }
  // The same rows handed over a batch at a time (scan_batches in
  // row_store.h). This default hands them over one at a time.
  virtual Status scan_batches_kept(
      const std::string& stored_name, const catalog::ValueMask* keep,
      const std::function<Status(std::span<catalog::Row>)>& visit) const {
    return scan_each_kept(stored_name, keep, [&](catalog::Row& row) {
      return visit(std::span<catalog::Row>(&row, 1));
    });
  }
  // The same rows with where each stands. This default offers none; a
  // database whose rows have locations reads them.
  virtual Status scan_each_located(
      const std::string& /*stored_name*/,
      const std::function<Status(RowLocation, catalog::Row&)>& /*visit*/) const {
    return err("reads with row locations are not offered");
  }
  // The entries low <= key <= high of the index tree rooted at `root_page`,
  // in ascending key order.
  virtual Result<std::vector<RowLocation>> index_range(std::uint32_t root_page, std::int64_t low,
                                                       std::int64_t high) const = 0;
  // How many entries low <= key <= high the tree holds, and about how many
  // (a few node reads, whatever the range holds). These defaults read the
  // range.
  virtual Result<std::uint64_t> index_count(std::uint32_t root_page, std::int64_t low,
                                            std::int64_t high) const {
    MARLIX_ASSIGN_OR_RETURN(found, index_range(root_page, low, high));
    return static_cast<std::uint64_t>(found.size());
  }
  virtual Result<std::uint64_t> index_estimate(std::uint32_t root_page, std::int64_t low,
                                               std::int64_t high) const {
    return index_count(root_page, low, high);
  }
  // The entry `n` places after the first entry from `start` on with key <=
  // high, if there is one. This default reads the entries before it.
  virtual Result<std::optional<IndexEntry>> index_entry_after(std::uint32_t root_page,
                                                              IndexEntry start, std::int64_t high,
                                                              std::uint64_t n) const {
    MARLIX_ASSIGN_OR_RETURN(found, index_entries_from(root_page, start, high, n + 1));
    if (found.size() <= n) return std::optional<IndexEntry>();
    return std::optional<IndexEntry>(found[n]);
  }
  // Pieces of an index read in key order: at most `limit` entries from
  // `start` on with key <= high, ascending, or before `end` with key >= low,
  // descending. Fewer than `limit`: nothing is left. A database that cannot
  // read in pieces says so (ordered_index_reads), and callers read otherwise.
  virtual bool ordered_index_reads() const { return false; }
  virtual Result<std::vector<IndexEntry>> index_entries_from(std::uint32_t /*root_page*/,
                                                             IndexEntry /*start*/,
                                                             std::int64_t /*high*/,
                                                             std::size_t /*limit*/) const {
    return err("index reads in pieces are not offered");
  }
  virtual Result<std::vector<IndexEntry>> index_entries_before(std::uint32_t /*root_page*/,
                                                               IndexEntry /*end*/,
                                                               std::int64_t /*low*/,
                                                               std::size_t /*limit*/) const {
    return err("index reads in pieces are not offered");
  }
  // The row at a location; none when the slot is beyond the page's slots or
  // deleted.
  virtual Result<std::optional<catalog::Row>> read_row(RowLocation at) const = 0;
  // The live rows at `locations` (deleted slots passed over), in the order
  // given, keeping the values `keep` names; the first failure, a read's or
  // the visitor's, ends it. A database that can reads the rows of one page
  // under one hold of it (given in scan order, a page's rows come
  // together); this default reads them one by one.
  virtual Status read_rows_at(
      std::span<const RowLocation> locations, const catalog::ValueMask* keep,
      const std::function<Status(RowLocation, catalog::Row&)>& visit) const {
    for (const RowLocation& at : locations) {
      MARLIX_ASSIGN_OR_RETURN(row, read_row(at));
      if (!row) continue;
      catalog::drop_unkept(*row, keep);
      MARLIX_TRY(visit(at, *row));
    }
    return {};
  }

  // The transaction a subquery evaluation runs in: begun before, aborted
  // after whatever the subquery gave (an abort error is ignored).
  virtual Result<txn::TxnHandle> begin_subquery() const = 0;
  virtual void end_subquery(const txn::TxnHandle& txn) const = 0;
};

}  // namespace marlix::executor
