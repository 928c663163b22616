#include "executor/row_write.h"

#include <utility>

#include "common/quoted.h"
#include "executor/constraints.h"
#include "executor/executor.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

using catalog::Row;
using catalog::TableSchema;
using catalog::Value;

namespace {

std::string q(std::string_view s) { return single_quoted(s); }

// Value i of a row that may be shorter than the table.
Value at_or_null(const Row& r, std::size_t i) { return i < r.size() ? r[i] : Value(); }

// Whether a row of the child table of `ref` refers to the parent values.
// The child's schema is read afresh for each check, as its index roots move
// when the statement changes the child itself.
Result<bool> child_row_refers(const Executor& ex, const catalog::ReferringKey& ref,
                              const std::vector<std::string>& headers, const Row& values) {
  std::optional<TableSchema> child = ex.catalog()->get_table(ref.table);
  if (!child) return false;
  return child_reference_exists(ex, *child, ref.fk, headers, values);
}

}  // namespace

Status check_written_row(const Executor& ex, const TableSchema& table,
                         const std::vector<std::string>& headers, const Row& row) {
  MARLIX_TRY(check_row_constraints(table, headers, row));
  return enforce_foreign_keys_on_write(ex, table, row);
}

Result<RowWriter> RowWriter::open(const Executor& ex, const std::string& written) {
  std::optional<TableSchema> found = ex.resolve_table(written);
  if (!found) return err("table " + q(written) + " does not exist");
  std::vector<catalog::ReferringKey> referrers = ex.catalog()->keys_referring_to(found->name);
  return RowWriter(ex, std::move(*found), RowStore::of(ex), std::move(referrers));
}

RowWriter::RowWriter(const Executor& ex, TableSchema table, RowStore store,
                     std::vector<catalog::ReferringKey> referrers)
    : ex_(&ex),
      table_(std::move(table)),
      headers_(table_.column_names()),
      store_(std::move(store)),
      referrers_(std::move(referrers)) {}

Result<std::size_t> RowWriter::position_of(const std::string& name) const {
  std::optional<std::size_t> i = table_.col_index(name);
  if (!i) return err("column " + q(name) + " not found");
  return *i;
}

Result<RowLocation> RowWriter::update(const ScannedRow& old, const Row& next, txn::TxnHandle& txn,
                                      std::optional<storage::PageId>& last) const {
  MARLIX_TRY(check_written_row(*ex_, table_, headers_, next));
  // A referenced value that changes must have no child row.
  for (const catalog::ReferringKey& ref : referrers_) {
    for (const auto& col : ref.fk.ref_columns) {
      std::optional<std::size_t> i = table_.col_index(col);
      if (!i) continue;
      if (at_or_null(old.values, *i) == at_or_null(next, *i)) continue;
      MARLIX_ASSIGN_OR_RETURN(used, child_row_refers(*ex_, ref, headers_, old.values));
      if (used)
        return err("FOREIGN KEY constraint " + q(fk_label(ref.fk)) +
                   " prevents updating referenced row in " + q(table_.name));
      break;  // at most one check per key
    }
  }
  const std::vector<uint8_t> old_bytes = catalog::serialize_row(old.values);
  const std::vector<uint8_t> new_bytes = catalog::serialize_row(next);
  MARLIX_ASSIGN_OR_RETURN(
      at, store_.replace_row(table_.name, old.location, old_bytes, new_bytes, txn, last));
  MARLIX_TRY(store_.maintain_indexes_on_update(table_, old.values, next, old.location, at));
  return at;
}

Status RowWriter::remove(const ScannedRow& old, txn::TxnHandle& txn) const {
  for (const catalog::ReferringKey& ref : referrers_) {
    MARLIX_ASSIGN_OR_RETURN(used, child_row_refers(*ex_, ref, headers_, old.values));
    if (used)
      return err("FOREIGN KEY constraint " + q(fk_label(ref.fk)) +
                 " prevents deleting referenced row from " + q(table_.name));
  }
  // Logged with the page change, before the indexes follow.
  MARLIX_TRY(store_.delete_row(old.location, txn));
  return store_.index_deleted_row(table_, old.values, old.location);
}

Status RowWriter::remove_each(std::span<const ScannedRow> rows, txn::TxnHandle& txn,
                              std::uint64_t& removed) const {
  if (!referrers_.empty()) {
    for (const ScannedRow& r : rows) {
      MARLIX_TRY(note_work());
      MARLIX_TRY(remove(r, txn));
      ++removed;
    }
    return {};
  }
  // The rows are deleted first, each logged with its page change; their
  // index entries then leave each index in one pass in key order, however
  // many pages the rows lie on.
  std::size_t end = 0;  // rows [0, end) are deleted, their entries still in
  Status failed;
  for (; end < rows.size(); ++end) {
    failed = note_work();
    if (failed.ok()) failed = store_.delete_row(rows[end].location, txn);
    if (!failed.ok()) break;
    ++removed;
  }
  // The rows deleted so far leave the indexes as remove() would have; a
  // row's index failure comes before any later row's own.
  MARLIX_TRY(store_.index_deleted_rows(table_, rows.first(end)));
  return failed;
}

}  // namespace marlix::executor
