// IndexPageSupply: the pages a rebuild gives the nodes of its new trees
// instead of growing the page file: the pages of the trees the new ones
// replace (see tree_pages.h for how they are found).
//
// Guarantees: each page given is handed out at most once, emptied in its
// frame without reading the file (a pinned, dirty frame, as from
// BufferPool::new_page); once none is left, the pool's spare index pages,
// then new pages.
// Owns its list; used by one rebuild at a time (not thread-safe). The pages
// must be in no live tree and no heap chain: the caller's promise.
#pragma once

#include <cstddef>
#include <vector>

#include "common/result.h"
#include "storage/buffer_pool.h"

namespace marlix::storage {

class IndexPageSupply {
 public:
  IndexPageSupply() = default;
  // Taken in ascending page order; repeats are dropped.
  explicit IndexPageSupply(std::vector<PageId> pages);

  // A page for a new node.
  Result<NewPage> take(BufferPool& pool);

  std::size_t left() const { return pages_.size(); }
  // The pages not given, leaving the supply empty.
  std::vector<PageId> take_rest();
  // How many pages take() gave from the list.
  std::size_t reused() const { return reused_; }

 private:
  std::vector<PageId> pages_;  // descending: the next is at the back
  std::size_t reused_ = 0;
};

// A page for a new index node outside a rebuild: one of the pool's spare
// index pages, else a new page.
Result<NewPage> new_index_page(BufferPool& pool);

}  // namespace marlix::storage
