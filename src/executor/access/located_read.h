// The write path's reads: the rows of one table with their locations,
// through the row store, as the statements that change rows and the
// foreign-key checks read them: the rows at an index choice's entries, or
// the whole table.
//
// Guarantees: read_located_rows visits, in scan order, each live row at the
// choice's entries once (a row may be visited whose key is no longer within
// the ranges: callers test every row), or without a choice every row of
// the table, streamed a page at a time. Only the locations of an index
// read are held, never the rows. Every row read through an index counts as
// work (a whole read counts its own). The index must be one exact_index
// (index_lookup.h) offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "executor/access/table_read.h"
#include "executor/row_store.h"

namespace marlix::executor {

// The index on the column at `column` read for the one key `key`, when
// exact_index offers one.
std::optional<IndexChoice> key_choice(const catalog::TableSchema& table, std::size_t column,
                                      std::int64_t key);

Status read_located_rows(const RowStore& store, const catalog::TableSchema& table,
                         const std::optional<IndexChoice>& choice, const LocatedVisit& visit);

}  // namespace marlix::executor
