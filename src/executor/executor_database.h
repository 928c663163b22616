// ExecutorDatabase: the SelectDatabase of an open database, over the
// executor's catalog, buffer pool and transaction manager. A page is read
// under one hold of the pool lock, without a pin; nothing is locked across
// calls (a streamed scan's visitor runs with no page pinned). Rows read at
// locations are read a page at a time, and every read keeps only the values
// its mask names.
#pragma once

#include "executor/executor.h"
#include "executor/select_database.h"

namespace marlix::executor {

class ExecutorDatabase : public SelectDatabase {
 public:
  // `ex` must outlive this object.
  explicit ExecutorDatabase(const Executor& ex) : ex_(ex) {}

  std::optional<catalog::TableSchema> resolve_table(std::string_view name) const override;
  std::shared_ptr<const catalog::TableSchema> shared_table(std::string_view name) const override;
  Result<std::vector<catalog::Row>> scan_rows(const std::string& stored_name) const override;
  Status scan_each(const std::string& stored_name,
                   const std::function<Status(catalog::Row&)>& visit) const override;
  Status scan_each_kept(const std::string& stored_name, const catalog::ValueMask* keep,
                        const std::function<Status(catalog::Row&)>& visit) const override;
  Status scan_batches_kept(
      const std::string& stored_name, const catalog::ValueMask* keep,
      const std::function<Status(std::span<catalog::Row>)>& visit) const override;
  Status scan_each_located(
      const std::string& stored_name,
      const std::function<Status(RowLocation, catalog::Row&)>& visit) const override;
  Result<std::vector<RowLocation>> index_range(std::uint32_t root_page, std::int64_t low,
                                               std::int64_t high) const override;
  Result<std::uint64_t> index_count(std::uint32_t root_page, std::int64_t low,
                                    std::int64_t high) const override;
  Result<std::uint64_t> index_estimate(std::uint32_t root_page, std::int64_t low,
                                       std::int64_t high) const override;
  Result<std::optional<IndexEntry>> index_entry_after(std::uint32_t root_page, IndexEntry start,
                                                      std::int64_t high,
                                                      std::uint64_t n) const override;
  bool ordered_index_reads() const override { return true; }
  Result<std::vector<IndexEntry>> index_entries_from(std::uint32_t root_page, IndexEntry start,
                                                     std::int64_t high,
                                                     std::size_t limit) const override;
  Result<std::vector<IndexEntry>> index_entries_before(std::uint32_t root_page, IndexEntry end,
                                                       std::int64_t low,
                                                       std::size_t limit) const override;
  Result<std::optional<catalog::Row>> read_row(RowLocation at) const override;
  Status read_rows_at(
      std::span<const RowLocation> locations, const catalog::ValueMask* keep,
      const std::function<Status(RowLocation, catalog::Row&)>& visit) const override;
  Result<txn::TxnHandle> begin_subquery() const override;
  void end_subquery(const txn::TxnHandle& txn) const override;

 private:
  const Executor& ex_;
};

}  // namespace marlix::executor
