// The row-storage fields of the catalog that no log record carries, settled
// from the pages once page and catalog recovery have run: each table's last
// heap page and its identity counter.
//
// Guarantees:
// - A table's last page is the end of the chain that starts at its first page
//   and follows next_page_id. A link to a page that never reached the page
//   file (its chain start or link was logged, its first row never was) ends
//   the chain at the page before it, and that page's link is cleared.
// - A table's identity counter is moved past every identity value stored in
//   its rows, in the direction of the increment; it never moves back.
// - A chain that loops, or a page that cannot be read, is an error naming the
//   table: such a database is not opened rather than opened without rows.
// Runs at open, before the pool and the catalog are shared.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/catalog.h"
#include "common/result.h"
#include "storage/buffer_pool.h"

namespace marlix::recovery {

// `page_count` is the number of pages the page file holds (its length / 8192)
// after page recovery wrote out what it changed.
Status settle_table_storage(storage::BufferPool& pool, catalog::Catalog& catalog,
                            uint64_t page_count);

}  // namespace marlix::recovery
