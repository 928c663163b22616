// Integrity rules of the executor: CHECK constraints of a row, the foreign-key
// tests made when rows are written or removed and when a table is dropped or
// emptied, and the whole-database integrity report.
//
// Guarantees: nothing here writes. Only CHECK constraints and the existence
// of a parent row are enforced; NOT NULL, PRIMARY KEY, UNIQUE and the
// referential actions of a foreign key are stored but never carried out.
// Column and table names compare with ASCII case folding, key values with
// Value::compare (a NULL child value never matches). A foreign-key test
// reads only the rows an index on one key column points at when the other
// side's value there is an Int and the index is exact (index_lookup.h);
// otherwise the whole table, streamed a page at a time (the write path's
// read, access/located_read.h). Either read stops at the first matching row
// and holds none beyond a page. The answer is the same either way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "executor/result_set.h"

namespace marlix::executor {

class Executor;

// Checks the table's column CHECKs in column order, then its table CHECKs, on
// one row (headers are the table's column names). CHECK texts are parsed anew
// at every call; a value that fails the truth test (NULL included) rejects the
// row. The first failure is returned.
Status check_row_constraints(const catalog::TableSchema& schema,
                             const std::vector<std::string>& headers, const catalog::Row& values);

// Every foreign key of `child` whose child values in `values` are all present
// and not NULL must match a row of the referenced table.
Status enforce_foreign_keys_on_write(const Executor& ex, const catalog::TableSchema& child,
                                     const catalog::Row& values);

// Whether a row of `child` refers, through `fk`, to the parent row
// `parent_values` (laid out by `parent_columns`). A key without positions
// answers whether the child table has any row at all.
Result<bool> child_reference_exists(const Executor& ex, const catalog::TableSchema& child,
                                    const catalog::ForeignKeyInfo& fk,
                                    const std::vector<std::string>& parent_columns,
                                    const catalog::Row& parent_values);

// Fails when any table's foreign key (the table's own included) refers to
// `table`; used before a table is dropped or emptied.
Status enforce_no_referencing_foreign_keys(const Executor& ex, std::string_view table);

// The key's name, or FK_<child columns>_<parent columns> joined with "_".
std::string fk_label(const catalog::ForeignKeyInfo& fk);

// The report "scope", "status", "detail": a summary row first, then per
// table either one OK row or one FAIL row per issue. Never fails.
ResultSet check_integrity(const Executor& ex);

}  // namespace marlix::executor
