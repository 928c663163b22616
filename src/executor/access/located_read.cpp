/*
 * Builds a one-key index choice and reads a table's rows with their locations through the row
 * store, by whole scan or at an index's entries.
 */
#include "executor/access/located_read.h"

#include "executor/index_lookup.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

std::optional<IndexChoice> key_choice(const catalog::TableSchema& table, std::size_t column,
                                      std::int64_t key) {
  const catalog::IndexInfo* index = exact_index(table, column);
  if (index == nullptr) return std::nullopt;
  // A single range [key, key]; no entry estimate is set.
  return IndexChoice{index, column, {KeyRange{key, key}}, std::nullopt};
}

Status read_located_rows(const RowStore& store, const catalog::TableSchema& table,
                         const std::optional<IndexChoice>& choice, const LocatedVisit& visit) {
  if (!choice) return store.scan_each_located(table.name, visit);
  // No budget applies here: every entry's location is gathered, however many.
  MARLIX_ASSIGN_OR_RETURN(locations, index_locations(store, *choice->index, choice->ranges));
  return for_each_row_at(store, locations, [&](RowLocation at, catalog::Row& values) -> Status {
    MARLIX_TRY(note_work());
    return visit(at, values);
  });
}

}  // namespace marlix::executor
