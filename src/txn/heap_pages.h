// HeapPages: the heap pages of one database as its log names them, and the
// table whose chain each joined (by the catalog key its page-link record
// carries). Recovery fills it from the whole log at opening; the transaction
// manager adds each page link it logs afterwards.
//
// Guarantees: a page any heap record names (row changes, compensations,
// page links, page-image notes, checkpoints) is known as a heap page from then on, and
// never forgotten; a page's table is the one of the last link naming it.
// Heap pages are never freed or reused for anything else, so neither answer
// goes stale while the database is open. Thread-safe (one mutex, held only
// inside each call).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wal/log_record.h"

namespace marlix::txn {

class HeapPages {
 public:
  // `page` joined the chain of the table whose catalog key is `table_key`.
  void note_link(wal::PageId page, std::string_view table_key);
  // A heap record names `page` (its table may be unknown).
  void note_named(wal::PageId page);
  // Every page a heap record of `r` names: the changed page, a linked page,
  // the page of an image note; with the table for a link.
  void note_record(const wal::LogRecord& r);

  bool is_heap(wal::PageId page) const;
  // The catalog key of the table whose chain `page` joined; none when no
  // link naming it was seen.
  std::optional<std::string> table_of(wal::PageId page) const;
  std::size_t size() const;

 private:
  static constexpr std::uint32_t kNoTable = 0;  // named, table unknown

  mutable std::mutex mu_;
  // page -> 1 + index into tables_, or kNoTable.
  std::unordered_map<wal::PageId, std::uint32_t> pages_;
  std::vector<std::string> tables_;
  std::unordered_map<std::string, std::uint32_t> table_ids_;  // key -> 1 + index
};

}  // namespace marlix::txn
